// SPDX-License-Identifier: Apache-2.0
// The built zugripper tool as an engineer commissioning a gripper meets it, run as a process
// against the virtual gripper with an environment of the test's own: the scan, defaults from the
// environment and the configuration file, completion, the version text, the step response's
// figures and plot, and long commands beside the device's own status stream.
#include "candump.hpp"
#include "json_reader.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>

extern char** environ;

namespace fs = std::filesystem;

namespace {

// The tool's own JSON reader.
using zucli::Json;
using zucli::parseJson;

// A finished run: exit status, what it printed, how long it took.
struct Outcome {
    int status = -1;
    double seconds = 0;
    std::string out, err;
};

std::string readText(const fs::path& p) {
    std::ostringstream text;
    text << std::ifstream(p, std::ios::binary).rdbuf();
    return text.str();
}

void writeText(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
}

#define EXPECT_CONTAINS(haystack, needle) EXPECT_NE((haystack).find(needle), std::string::npos) << (haystack)

class Commissioning : public ::testing::Test {
protected:
    void SetUp() override {
#if defined(ZUCLI_UNDER_EMULATOR)
        GTEST_SKIP() << "these runs start the tool and bash directly, not under a target's emulator";
#endif
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        dir_ = fs::temp_directory_path() / ("zugripper-comm-" + std::to_string(::getpid()) + "-" + info->name());
        fs::create_directories(dir_);
    }
    void TearDown() override {
        if (!dir_.empty()) fs::remove_all(dir_);
    }
    fs::path file(const std::string& name) const { return dir_ / name; }

    // Runs program with args, the environment of this process without the tool's own variables
    // (and with no configuration file of the person running the tests), plus env.
    Outcome run(const std::string& program, const std::vector<std::string>& args, const std::map<std::string, std::string>& env = {}) {
        std::vector<std::string> envStrings;
        for (char** e = environ; *e; ++e) {
            const std::string kv = *e;
            const std::string name = kv.substr(0, kv.find('='));
            if (name.rfind("ZUGRIPPER_", 0) == 0 || name == "XDG_CONFIG_HOME" || name == "HOME" || env.count(name)) continue;
            envStrings.push_back(kv);
        }
        envStrings.push_back("HOME=" + file("home").string());
        for (const auto& [k, v] : env) envStrings.push_back(k + "=" + v);
        std::vector<char*> envp;
        for (auto& s : envStrings) envp.push_back(s.data());
        envp.push_back(nullptr);
        std::vector<std::string> argv{program};
        argv.insert(argv.end(), args.begin(), args.end());
        std::vector<char*> cargv;
        for (auto& a : argv) cargv.push_back(a.data());
        cargv.push_back(nullptr);
        // Nothing to read on standard input (no question can hold a run); the output into files.
        const fs::path out = file("stdout"), err = file("stderr");
        const std::pair<int, fs::path> streams[] = {{0, "/dev/null"}, {1, out}, {2, err}};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        for (const auto& [fd, path] : streams)
            posix_spawn_file_actions_addopen(&actions, fd, path.c_str(), fd == 0 ? O_RDONLY : O_WRONLY | O_CREAT | O_TRUNC, 0644);
        Outcome r;
        pid_t pid = -1;
        const auto start = std::chrono::steady_clock::now();
        const bool started = posix_spawnp(&pid, argv[0].c_str(), &actions, nullptr, cargv.data(), envp.data()) == 0;
        posix_spawn_file_actions_destroy(&actions);
        if (!started) {
            ADD_FAILURE() << "cannot start " << argv[0];
            return r;
        }
        int wstatus = 0;
        waitpid(pid, &wstatus, 0);
        r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        r.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
        r.out = readText(out);
        r.err = readText(err);
        return r;
    }
    Outcome zugripper(const std::vector<std::string>& args, const std::map<std::string, std::string>& env = {}) {
        return run(ZUGRIPPER_EXE, args, env);
    }

    static Json json(const Outcome& r, size_t line = 0) {
        std::istringstream lines(r.out);
        std::string text;
        for (size_t k = 0; std::getline(lines, text); ++k)
            if (k == line) {
                if (auto v = parseJson(text)) return *v;
                ADD_FAILURE() << "not JSON: " << text;
            }
        ADD_FAILURE() << "no JSON line " << line << " in: " << r.out << r.err;
        return {};
    }

    // The requests (id below 0x100) and replies of a trace, as (id, code) in the order they went.
    std::vector<std::pair<uint32_t, uint8_t>> frames(const fs::path& log) {
        std::vector<std::pair<uint32_t, uint8_t>> out;
        for (const auto& line : zutest::readCandumpFile(log.string())) {
            if (!line) {
                ADD_FAILURE() << "a trace line is not a candump line";
                continue;
            }
            out.emplace_back(line->frame.id, line->frame.data[0]);
        }
        return out;
    }

    fs::path dir_;
};

// ---- scan ---------------------------------------------------------------------------------------

TEST_F(Commissioning, ScanOfTheWholeRangeSendsEveryRequestFirstAndFindsTheGripper) {
    const fs::path log = file("scan.log");
    const Outcome r = zugripper({"--json", "--device", "9", "--trace", log.string(), "scan", "--probe-timeout", "200"});
    ASSERT_EQ(r.status, 0) << r.err;
    const Json v = json(r);
    EXPECT_EQ(v["scanned"].string, "1..255");
    EXPECT_EQ(v["found"].number, 1);
    ASSERT_EQ(v["devices"].array.size(), 1u);
    EXPECT_EQ(v["devices"][0]["device"].number, 9);
    EXPECT_EQ(v["devices"][0]["firmware"].string, "ZuGripper FW 3.2.1 virtual");
    EXPECT_EQ(v["devices"][0]["serial_code"].string, "ZG-VIRTUAL-0000000000000000000000001");
    // Every identifier asked once, all of them before the found device is read.
    std::vector<uint32_t> probed;
    size_t lastProbe = 0, firstRead = SIZE_MAX;
    const auto trace = frames(log);
    for (size_t k = 0; k < trace.size(); ++k) {
        if (trace[k].first < 0x100 && trace[k].second == 0xA0) {
            probed.push_back(trace[k].first);
            lastProbe = k;
        }
        if (trace[k].first < 0x100 && trace[k].second == 0xF0) firstRead = std::min(firstRead, k);
    }
    std::vector<uint32_t> expected;
    for (uint32_t id = 1; id <= 255; ++id) expected.push_back(id);
    EXPECT_EQ(probed, expected);
    EXPECT_LT(lastProbe, firstRead) << "the requests go out together, the reads of the devices found after them";
    // One after another, 255 waits of 200 ms would take 51 s; together about one.
    EXPECT_LT(r.seconds, 20) << "the scan waited per identifier";
}

TEST_F(Commissioning, ScanRangesAreCheckedAndKeptTo) {
    struct Row {
        std::vector<std::string> args;
        int status;
        const char* text;  // in the output or the error
    } rows[] = {
        {{"--range", "8-10"}, 0, "found: 1"},
        {{"--range", "10-12"}, 0, "found: 0"},
        {{"--range", "0x9-0x9"}, 0, "found: 1"},
        {{"--range", "12-10"}, 2, "invalid --range '12-10': expected FIRST-LAST within 1..255"},
        {{"--range", "0-4"}, 2, "invalid --range '0-4'"},
        {{"--range", "1-256"}, 2, "invalid --range '1-256'"},
        {{"--range", "5"}, 2, "invalid --range '5'"},
        {{"--range", "1-3", "--first", "2"}, 2, "--range and --first/--last exclude each other"},
    };
    for (const Row& row : rows) {
        std::vector<std::string> args{"--device", "9", "scan", "--probe-timeout", "20"};
        args.insert(args.end(), row.args.begin(), row.args.end());
        const Outcome r = zugripper(args);
        EXPECT_EQ(r.status, row.status) << row.args[1] << ": " << r.err;
        EXPECT_CONTAINS(r.out + r.err, row.text);
    }
}

// ---- defaults from outside the command line -------------------------------------------------------

TEST_F(Commissioning, DefaultsComeFromTheEnvironmentAndTheConfigFileAndTheCommandLineWins) {
    const fs::path config = file("config/zugripper/config");
    const std::string configPath = config.string();
    struct Row {
        const char* name;
        std::map<std::string, std::string> env;
        const char* file;  // the config file's text, or null for none
        std::vector<std::string> args;
        int status;
        const char* text;
    } rows[] = {
        {"device from the environment", {{"ZUGRIPPER_DEVICE", "9"}}, nullptr, {"status"}, 0, "\"device\":9"},
        {"the command line wins", {{"ZUGRIPPER_DEVICE", "9"}}, nullptr, {"--device", "7", "status"}, 0, "\"device\":7"},
        {"device from the file", {}, "# the bench gripper\ndevice = 8\n", {"status"}, 0, "\"device\":8"},
        {"the environment wins over the file", {{"ZUGRIPPER_DEVICE", "0x9"}}, "device = 8\n", {"status"}, 0, "\"device\":9"},
        {"timeout from the file", {}, "  timeout = 250  \n", {"--sim-faults", "drop=1", "status"}, 10, "within 250 ms"},
        {"device out of range", {{"ZUGRIPPER_DEVICE", "300"}}, nullptr, {"status"}, 2,
         "invalid device '300' from ZUGRIPPER_DEVICE: expected a device identifier 0..255"},
        {"unknown key", {}, "\ndevise = 8\n", {"status"}, 2, " line 2: unknown key 'devise'"},
        {"bad value in the file", {}, "device = eight\n", {"status"}, 2, "invalid device 'eight' from "},
        {"interface from the environment", {{"ZUGRIPPER_CAN", "zuno0"}}, nullptr, {"status"}, 4, "opening zuno0"},
        {"interface from the file", {}, "can = zuno1\n", {"status"}, 4, "opening zuno1"},
        {"--sim wins over the environment", {{"ZUGRIPPER_CAN", "zuno0"}}, nullptr, {"--sim", "status"}, 0, "\"ok\":true"},
        {"a --sim- option chooses the virtual gripper", {{"ZUGRIPPER_CAN", "zuno0"}}, nullptr, {"--sim-faults", "seed=2", "status"}, 0,
         "\"ok\":true"},
        {"a bad interface name", {{"ZUGRIPPER_CAN", "can/0"}}, nullptr, {"status"}, 2, "invalid can 'can/0' from ZUGRIPPER_CAN"},
    };
    for (const Row& row : rows) {
        fs::remove_all(file("config"));
        if (row.file) writeText(config, row.file);
        auto env = row.env;
        env["XDG_CONFIG_HOME"] = file("config").string();
        std::vector<std::string> args{"--json"};
        args.insert(args.end(), row.args.begin(), row.args.end());
        const Outcome r = zugripper(args, env);
        EXPECT_EQ(r.status, row.status) << row.name << ": " << r.out << r.err;
        EXPECT_CONTAINS(r.out + r.err, row.text);
        if (std::string(row.name) == "bad value in the file") EXPECT_CONTAINS(r.out, configPath + " line 1");
    }
    // Without --json the run says where it goes when the interface did not come from its command line.
    const Outcome said = zugripper({"status"}, {{"ZUGRIPPER_CAN", "zuno0"}});
    EXPECT_EQ(said.status, 4);
    EXPECT_CONTAINS(said.err, "zugripper: on zuno0 (ZUGRIPPER_CAN)");
    // Without XDG_CONFIG_HOME the file is ~/.config/zugripper/config.
    writeText(file("home/.config/zugripper/config"), "device = 6\n");
    EXPECT_CONTAINS(zugripper({"--json", "status"}).out, "\"device\":6");

    // The help and the manual page name them.
    const Outcome help = zugripper({"-h"});
    EXPECT_CONTAINS(help.out, "ZUGRIPPER_CAN=IFACE");
    EXPECT_CONTAINS(help.out, "ZUGRIPPER_DEVICE=ID");
    const Outcome man = zugripper({"__man"});
    for (const char* part : {".SH ENVIRONMENT", "ZUGRIPPER_CAN", ".SH FILES", "zugripper/config", ".SH EXAMPLES",
                             "/usr/share/doc/zugripperlib/"})
        EXPECT_CONTAINS(man.out, part);
    EXPECT_EQ(man.out.find("docs/"), std::string::npos) << "a source path in the manual page";
}

// ---- completion -------------------------------------------------------------------------------

TEST_F(Commissioning, CompletionOffersValuesAndNeedsNoToolOnThePath) {
    // A /sys/class/net of the test's own: two CAN interfaces (type 280) and an Ethernet one.
    for (const auto& [name, type] : {std::pair{"can0", "280"}, std::pair{"eth0", "1"}, std::pair{"vcan7", "280"}})
        writeText(file("net") / name / "type", std::string(type) + "\n");
    const std::map<std::string, std::string> env{{"ZUCLI_SYS_CLASS_NET", file("net").string()}};
    struct Row {
        std::vector<std::string> words;
        const char* expected;
    } rows[] = {
        {{"pid", "get", ""}, "position\nspeed\ncurrent\n"},
        {{"pid", "set", "s"}, "speed\n"},
        {{"pid", "set", "speed", ""}, ""},  // KP: a number
        {{"--can", ""}, "can0\nvcan7\n"},
        {{"--can", "v"}, "vcan7\n"},
        {{"status", "+", "calibrate", ""}, "run\nadc\npoints\npolynomial\n"},
        {{"log", ""}, "dump\nclear\n"},
        {{"config", ""}, "dump\ndiff\nrestore\n"},
        {{"config", "restore", ""}, "@files\n"},
        {{"config", "dump", ""}, "@files\n"},
        {{"upgrade", ""}, "@files\n"},
        {{"log", "dump", ""}, "@files\n"},
        {{"--trace", ""}, "@files\n"},
        {{"move", "100", "--speed", ""}, ""},
    };
    for (const Row& row : rows) {
        std::vector<std::string> args{"__complete"};
        args.insert(args.end(), row.words.begin(), row.words.end());
        const Outcome r = zugripper(args, env);
        EXPECT_EQ(r.status, 0);
        std::string typed;
        for (const auto& w : row.words) typed += w + " ";
        EXPECT_EQ(r.out, row.expected) << typed;
    }

    // The script as installed (PREFIX/share/bash-completion/completions, the tool in PREFIX/bin),
    // with a PATH that holds no zugripper, and with the tool typed as a path.
    const fs::path prefix = file("prefix");
    fs::create_directories(prefix / "bin");
    fs::create_directories(prefix / "share/bash-completion/completions");
    fs::create_symlink(ZUGRIPPER_EXE, prefix / "bin/zugripper");
    fs::copy_file(ZUGRIPPER_COMPLETION, prefix / "share/bash-completion/completions/zugripper");
    writeText(file("work/firmware-3.2.bin"), "x");
    struct Typed {
        std::string words;
        const char* expected;
    } typed[] = {
        {"zugripper pid get ''", "position speed current"},
        {"'" + std::string(ZUGRIPPER_EXE) + "' log d", "dump"},
        {"zugripper upgrade '" + file("work/firm").string() + "'", ""},  // filled in below
        {"zugripper --can ''", "can0 vcan7"},
    };
    for (Typed& t : typed) {
        const std::string script = "source '" + (prefix / "share/bash-completion/completions/zugripper").string() +
                                   "'; COMP_WORDS=(" + t.words + "); COMP_CWORD=$((${#COMP_WORDS[@]} - 1)); _zugripper; "
                                   "echo \"${COMPREPLY[*]}\"";
        auto bashEnv = env;
        bashEnv["PATH"] = "/usr/bin:/bin";
        const Outcome r = run("/bin/bash", {"--norc", "-c", script}, bashEnv);
        EXPECT_EQ(r.status, 0) << r.err;
        const std::string expected = t.expected[0] ? t.expected : file("work/firmware-3.2.bin").string();
        EXPECT_EQ(r.out, expected + "\n") << t.words << ": " << r.err;
    }
}

// ---- version -------------------------------------------------------------------------------------

TEST_F(Commissioning, VersionSaysWhatTheLibraryTextIs) {
    const Outcome r = zugripper({"--version"});
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(std::regex_search(r.out, std::regex("^zugripper [0-9]+\\.[0-9]+\\.[0-9]+\npackage: ZuGripperLib [0-9.]+ \\(the release")))
        << r.out;
    EXPECT_CONTAINS(r.out, "library: ZuCanServoLib-");
    EXPECT_CONTAINS(r.out, "version text that GetZuCanServoLibVersion returns");
    const Json v = json(zugripper({"--json", "--version"}));
    EXPECT_CONTAINS(v["library_note"].string, "GetZuCanServoLibVersion");
}

// ---- pid step: figures and plot ------------------------------------------------------------------

// The elements of an SVG document: each tag's name, attributes and the text right after it.
struct Element {
    std::string name, text;
    std::map<std::string, std::string> attributes;
    std::vector<std::string> groups;  // ids of the enclosing <g> elements, outermost first
};

std::vector<Element> parseSvg(const std::string& svg) {
    std::vector<Element> out;
    std::vector<std::string> open;
    size_t at = 0;
    while ((at = svg.find('<', at)) != std::string::npos) {
        const size_t end = svg.find('>', at);
        if (end == std::string::npos) break;
        const std::string tag = svg.substr(at + 1, end - at - 1);
        at = end + 1;
        if (tag.empty() || tag[0] == '?' || tag[0] == '!') continue;
        if (tag[0] == '/') {
            if (tag == "/g" && !open.empty()) open.pop_back();
            continue;
        }
        Element e;
        e.name = tag.substr(0, tag.find_first_of(" /"));
        // name="value" pairs (a trace's points run to tens of kilobytes: no regular expression).
        for (size_t eq = tag.find("=\""); eq != std::string::npos; eq = tag.find("=\"", eq + 1)) {
            const size_t name = tag.find_last_of(' ', eq) + 1, close = tag.find('"', eq + 2);
            if (close == std::string::npos) break;
            e.attributes[tag.substr(name, eq - name)] = tag.substr(eq + 2, close - eq - 2);
            eq = close;
        }
        e.groups = open;
        e.text = svg.substr(at, svg.find('<', at) - at);
        if (e.name == "g" && tag.back() != '/') open.push_back(e.attributes.count("id") ? e.attributes["id"] : "");
        out.push_back(e);
    }
    return out;
}

bool in(const Element& e, const std::string& group) { return std::find(e.groups.begin(), e.groups.end(), group) != e.groups.end(); }

// The tick values of one axis, in order; each a whole multiple of one round step (1, 2, 2.5 or 5
// times a power of ten).
void expectRoundTicks(const std::vector<Element>& svg, const std::string& axis) {
    std::vector<double> ticks;
    for (const auto& e : svg)
        if (e.name == "text" && e.attributes.count("data-axis") && e.attributes.at("data-axis") == axis) ticks.push_back(std::stod(e.text));
    ASSERT_GE(ticks.size(), 5u) << axis;
    const double step = ticks[1] - ticks[0];
    const double mantissa = step / std::pow(10.0, std::floor(std::log10(step)));
    EXPECT_TRUE(std::fabs(mantissa - 1) < 1e-9 || std::fabs(mantissa - 2) < 1e-9 || std::fabs(mantissa - 2.5) < 1e-9 ||
                std::fabs(mantissa - 5) < 1e-9)
        << axis << " step " << step;
    for (size_t k = 0; k < ticks.size(); ++k) {
        EXPECT_NEAR(ticks[k] - ticks[0], step * static_cast<double>(k), 1e-6) << axis;
        EXPECT_NEAR(std::remainder(ticks[k], step), 0, 1e-6) << axis << " tick " << ticks[k];
    }
}

TEST_F(Commissioning, StepResponseCarriesItsFiguresIntoTheCsvAndAPlotToReadAtAGlance) {
    // A stiff position loop overshoots: every mark has something to show.
    const Outcome r = zugripper({"--json", "pid", "set", "position", "400", "10", "1", "+", "enable", "+", "pid", "step", "6000",
                                 "--csv", file("step.csv").string(), "--plot", file("step.svg").string(), "--plot-speed"});
    ASSERT_EQ(r.status, 0) << r.err;
    const Json step = json(r, 2);
    ASSERT_GT(step["rise_time_ms"].number, 0);
    ASSERT_GT(step["overshoot_percent"].number, 0);
    ASSERT_GT(step["settling_time_ms"].number, 0);

    // The CSV: the figures as comment lines, then the columns, then one row per sample, one at 0.
    std::istringstream csv(readText(file("step.csv")));
    std::string line, comments;
    while (std::getline(csv, line) && line.rfind("# ", 0) == 0) comments += line + "\n";
    EXPECT_EQ(line, "ms,position,speed,current,target");
    char rise[64];
    std::snprintf(rise, sizeof rise, "# rise time: %.1f ms (10 %% at ", step["rise_time_ms"].number);
    EXPECT_CONTAINS(comments, rise);
    char settling[64];
    std::snprintf(settling, sizeof settling, "# settling time: %.1f ms", step["settling_time_ms"].number);
    EXPECT_CONTAINS(comments, settling);
    EXPECT_CONTAINS(comments, "# peak current: " + std::to_string(static_cast<int>(step["peak_current_ma"].number)) + " mA\n");
    EXPECT_CONTAINS(comments, "# overshoot: ");
    std::vector<double> times;
    while (std::getline(csv, line)) times.push_back(std::stod(line.substr(0, line.find(','))));
    ASSERT_GT(times.size(), 100u);
    EXPECT_EQ(times[0], 0);
    EXPECT_GT(times[1], 0) << "two rows at time 0";
    EXPECT_EQ(static_cast<double>(times.size()), step["samples"].number);

    // The plot, read as elements.
    const auto svg = parseSvg(readText(file("step.svg")));
    size_t gridLines = 0, legendSamples = 0;
    std::vector<std::string> legendNames, traces, marks;
    std::map<std::string, double> markX;
    for (const auto& e : svg) {
        if (e.name == "line" && in(e, "grid")) ++gridLines;
        if (in(e, "legend") && e.attributes.count("class") && e.attributes.at("class") == "sample") ++legendSamples;
        if (in(e, "legend") && e.name == "text") legendNames.push_back(e.text);
        if (e.name == "polyline") traces.push_back(e.attributes.at("id"));
        if (e.attributes.count("data-mark")) {
            marks.push_back(e.attributes.at("data-mark"));
            markX[e.attributes.at("data-mark")] = std::stod(e.attributes.count("cx") ? e.attributes.at("cx") : e.attributes.at("x1"));
        }
    }
    EXPECT_GE(gridLines, 10u);
    EXPECT_EQ(legendSamples, legendNames.size());
    for (const char* name : {"position", "target 6000", "current", "speed", "settling instant"})
        EXPECT_NE(std::find(legendNames.begin(), legendNames.end(), name), legendNames.end()) << name;
    EXPECT_EQ(traces, (std::vector<std::string>{"current", "speed", "position"}));
    EXPECT_EQ(marks, (std::vector<std::string>{"rise-10", "rise-90", "peak", "settling"}));
    EXPECT_LT(markX["rise-10"], markX["rise-90"]);
    EXPECT_LT(markX["rise-90"], markX["peak"]);
    for (const char* axis : {"time", "position", "current", "speed"}) expectRoundTicks(svg, axis);
    // Labels say what the marks are, with their times.
    bool labelled = false;
    for (const auto& e : svg)
        if (e.attributes.count("data-label") && e.attributes.at("data-label") == "rise-90") labelled = e.text.rfind("90 % at ", 0) == 0;
    EXPECT_TRUE(labelled);

    // The text output gives each unit once, and the virtual gripper's rate is known: no warning.
    const Outcome text = zugripper({"enable", "+", "pid", "step", "6000"});
    ASSERT_EQ(text.status, 0) << text.err;
    EXPECT_TRUE(std::regex_search(text.out, std::regex("\nrise time: [0-9.]+ ms\n"))) << text.out;
    EXPECT_TRUE(std::regex_search(text.out, std::regex("\npeak current: [0-9]+ mA\n"))) << text.out;
    EXPECT_EQ(text.out.find(" ms: "), std::string::npos) << text.out;
    EXPECT_CONTAINS(text.err, "update rate of device 5 set back to 0 Hz");
    EXPECT_EQ(text.err.find("does not report"), std::string::npos) << text.err;
}

TEST_F(Commissioning, APlotShowsTheLimitATraceRunsAt) {
    // A force limit of 120 mA holds the current there for most of a long step.
    const Outcome r = zugripper({"--quiet", "enable", "+", "pid", "step", "9000", "--force", "120", "--plot", file("s.svg").string()});
    ASSERT_EQ(r.status, 0) << r.err;
    const auto svg = parseSvg(readText(file("s.svg")));
    std::vector<std::string> limits;
    double limitY = 0, frameBottom = 0, frameTop = 0;
    for (const auto& e : svg) {
        if (e.attributes.count("class") && e.attributes.at("class") == "limit") {
            limits.push_back(e.attributes.at("data-trace"));
            limitY = std::stod(e.attributes.at("y1"));
        }
        if (e.name == "rect" && in(e, "axes")) {
            frameTop = std::stod(e.attributes.at("y"));
            frameBottom = frameTop + std::stod(e.attributes.at("height"));
        }
    }
    EXPECT_EQ(limits, (std::vector<std::string>{"current"}));
    EXPECT_GT(limitY, frameTop + 10) << "the current at its limit runs along the frame";
    EXPECT_LT(limitY, frameBottom);
}

// ---- long commands beside the device's status stream ---------------------------------------------

TEST_F(Commissioning, SlowRepliesSurviveTheDevicesStatusStream) {
    writeText(file("image.bin"), std::string(3000, '\x5A'));
    struct Row {
        const char* name;
        std::vector<std::string> args;
        int status;
        bool paused;  // the stream was paused (update rate 0) and put back (1000 Hz)
    } rows[] = {
        // The start's first reply comes 600 ms late: 600 status frames before it.
        {"upgrade start late", {"--sim-status-rate", "1000", "--sim-faults", "late=1,late-ticks=600,code=0xF1", "upgrade", file("image.bin").string()},
         0, true},
        {"homing late", {"--sim-status-rate", "1000", "--sim-faults", "late=1,late-ticks=400,code=0xC9", "--timeout", "1000", "enable", "+", "home"},
         0, true},
        // A slow stream cannot crowd the reply out: left alone.
        {"slow stream", {"--sim-status-rate", "50", "--sim-faults", "late=1,late-ticks=600,code=0xF1", "upgrade", file("image.bin").string()},
         0, false},
        // What the pause spares them: a command that waits as long without it is crowded out.
        {"unguarded read", {"--sim-status-rate", "1000", "--sim-faults", "late=1,late-ticks=400", "--timeout", "1000", "protection", "get"},
         11, false},
    };
    for (const Row& row : rows) {
        const fs::path log = file("stream.log");
        std::vector<std::string> args{"--quiet", "--trace", log.string()};
        args.insert(args.end(), row.args.begin(), row.args.end());
        const Outcome r = zugripper(args);
        EXPECT_EQ(r.status, row.status) << row.name << ": " << r.err;
        std::vector<std::string> rates;
        for (const auto& line : zutest::readCandumpFile(log.string()))
            if (line && line->frame.id == 5 && line->frame.data[0] == 0xEE)
                rates.push_back(std::to_string(line->frame.data[1] | line->frame.data[2] << 8));
        EXPECT_EQ(rates, row.paused ? (std::vector<std::string>{"0", "1000"}) : std::vector<std::string>{}) << row.name;
    }
}

// Ctrl-C in the middle of the transfer: the upgrade says where it stopped, and the stream it paused
// is put back before the tool ends.
TEST_F(Commissioning, AnInterruptedUpgradePutsThePausedStreamBack) {
    writeText(file("big.bin"), std::string(900000, '\x3C'));
    const fs::path log = file("int.log");
    // The signal goes once the trace shows chunks on their way; a bounded wait that fails loudly.
    const std::string script = "'" + std::string(ZUGRIPPER_EXE) + "' --sim-status-rate 1000 --trace '" + log.string() +
                               "' upgrade '" + file("big.bin").string() + "' & p=$!; "
                               "n=0; until grep -q '##.F2' '" + log.string() + "' 2>/dev/null; do "
                               "n=$((n + 1)); [ $n -gt 3000 ] && { echo 'no chunk within 30 s' >&2; kill $p; exit 99; }; sleep 0.01; done; "
                               "kill -INT $p; wait $p";
    const Outcome r = run("/bin/sh", {"-c", script});
    ASSERT_NE(r.status, 99) << r.err;
    EXPECT_EQ(r.status, 130) << r.err;
    EXPECT_CONTAINS(r.err, "interrupted: stopped after ");
    EXPECT_CONTAINS(r.err, "update rate of device 5 set back to 1000 Hz");
    std::vector<int> rates;
    for (const auto& line : zutest::readCandumpFile(log.string()))
        if (line && line->frame.id == 5 && line->frame.data[0] == 0xEE) rates.push_back(line->frame.data[1] | line->frame.data[2] << 8);
    EXPECT_EQ(rates, (std::vector<int>{0, 1000}));
}

}  // namespace
