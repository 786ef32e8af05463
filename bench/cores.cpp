// SPDX-License-Identifier: Apache-2.0
#include "cores.hpp"

#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>
#include <vector>

namespace zubench {

namespace {

// Picks one core for the command thread and one for the responder, and pins threads to them. An
// explicit pair from the environment wins; otherwise the allowed cpus are ranked by how much their
// busy time grows over a short sleep. The choice is made once and shared, and it must happen
// before the calling thread is pinned, because pinning shrinks the affinity mask the choice reads.
std::vector<int> allowedCpus() {
    std::vector<int> cpus;
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
        for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
            if (CPU_ISSET(cpu, &set)) cpus.push_back(cpu);
        }
    }
    return cpus;
}

// Busy jiffies per cpu so far, from /proc/stat (empty where it cannot be read).
std::map<int, long long> busyJiffies() {
    std::map<int, long long> busy;
    std::ifstream stat("/proc/stat");
    std::string line;
    while (std::getline(stat, line)) {
        int cpu = -1;
        if (line.rfind("cpu", 0) != 0 || std::sscanf(line.c_str(), "cpu%d", &cpu) != 1) continue;
        std::istringstream fields(line.substr(line.find(' ')));
        long long value = 0, total = 0, idle = 0;
        for (int k = 0; fields >> value; ++k) {
            total += value;
            if (k == 3 || k == 4) idle += value;  // idle, iowait
        }
        busy[cpu] = total - idle;
    }
    return busy;
}

// The machine is shared: take the two cores that were least busy over a short look, so the two
// threads are less often switched out in favour of someone else's work.
Cores leastBusyPair(std::vector<int> cpus) {
    const auto before = busyJiffies();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const auto after = busyJiffies();
    auto load = [&](int cpu) {
        const auto a = before.find(cpu), b = after.find(cpu);
        // A cpu that went from 250 to 262 busy jiffies scores 12. One missing from either snapshot
        // scores 0, so if nothing could be read the stable sort keeps ascending cpu order.
        return a == before.end() || b == after.end() ? 0 : b->second - a->second;
    };
    std::stable_sort(cpus.begin(), cpus.end(), [&](int x, int y) { return load(x) < load(y); });
    // Needs at least two entries, which chooseCores checks first.
    return {cpus[0], cpus[1]};
}

Cores chooseCores() {
    if (const char* wanted = std::getenv("ZU_BENCH_CPUS")) {
        Cores cores;
        if (std::sscanf(wanted, "%d,%d", &cores.command, &cores.responder) == 2) return cores;
        std::fprintf(stderr, "ZU_BENCH_CPUS=\"%s\" is not \"a,b\"; choosing the cores myself\n", wanted);
    }
    const std::vector<int> cpus = allowedCpus();
    // Both cores stay -1, which pinThisThread refuses, so the run goes on unpinned.
    if (cpus.size() < 2) return {};
    return leastBusyPair(cpus);
}

}  // namespace

const Cores& benchCores() {
    static const Cores cores = chooseCores();
    return cores;
}

bool pinThisThread(int cpu) {
    // CPU_SET needs an index inside the fixed-size set; this also catches the -1 of an unchosen
    // core.
    if (cpu < 0 || cpu >= CPU_SETSIZE) return false;
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(cpu, &set);
    return pthread_setaffinity_np(pthread_self(), sizeof set, &set) == 0;
}

std::string describeCores(bool commandPinned) {
    const Cores& cores = benchCores();
    char text[112];
    std::snprintf(text, sizeof text, "command core %d, responder core %d, command thread %s", cores.command,
                  cores.responder, commandPinned ? "pinned" : "NOT pinned");
    return text;
}

}  // namespace zubench
