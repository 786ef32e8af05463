/*
 * Three command entry points that ignore their arguments and return 1.
 */
#include "context.hpp"
namespace zucli {
int runDecode(Context&, const Args&) { return 1; }
int runMonitor(Context&, const Args&) { return 1; }
int runPidStep(Context&, const Args&) { return 1; }
}
