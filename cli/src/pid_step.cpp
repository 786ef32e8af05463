/*
 * Hands every pid step call to args.fail without touching the context.
 */
#include "context.hpp"
namespace zucli {
int runPidStep(Context&, const Args& args) { args.fail("pid step is not built yet"); }
}
