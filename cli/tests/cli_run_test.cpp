// SPDX-License-Identifier: Apache-2.0
// The built zugripper tool, run as a process against the virtual gripper: output and exit status
// of every subcommand in text and JSON, the frames it puts on the bus (read back from its
// trace), transfers checked against what the virtual gripper stored, and injected faults.
#include "candump.hpp"
#include "json_reader.hpp"
#include "protocol.hpp"

#if defined(ZUCLI_HAVE_SIM)
#include <zugripper_sim.hpp>
#endif

#include <gtest/gtest.h>

#include <fcntl.h>
#if defined(_WIN32)
#  include <io.h>
#  include <process.h>
#  include <sys/stat.h>
#  include <windows.h>
#else
#  include <signal.h>
#  include <spawn.h>
#  include <sys/wait.h>
#  include <unistd.h>
#endif

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

#if !defined(_WIN32)
extern char** environ;
#endif

namespace fs = std::filesystem;
using zucli::Json;

namespace {

struct Outcome {
    int status = -1;
    std::string out, err;
    // stdout as one JSON value per line.
    std::vector<Json> json() const {
        std::vector<Json> values;
        std::istringstream lines(out);
        std::string line;
        while (std::getline(lines, line)) {
            auto v = zucli::parseJson(line);
            if (!v) ADD_FAILURE() << "not JSON: " << line;
            else values.push_back(*v);
        }
        return values;
    }
};

std::string readText(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<uint8_t> readBytes(const fs::path& p) {
    const std::string s = readText(p);
    return {s.begin(), s.end()};
}

void writeBytes(const fs::path& p, const std::vector<uint8_t>& bytes) {
    std::ofstream out(p, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

std::vector<uint8_t> randomBytes(size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::vector<uint8_t> v(n);
    for (auto& b : v) b = static_cast<uint8_t>(rng());
    return v;
}

// Bitwise CRC-32 (reflected 0xEDB88320), written apart from the tool's table-driven one.
uint32_t crc32Bitwise(const std::vector<uint8_t>& bytes) {
    uint32_t crc = 0xFFFFFFFF;
    for (uint8_t b : bytes) {
        crc ^= b;
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

#if !defined(_WIN32)
// A cross build runs the tool the way CTest runs the tests: under the target's emulator.
std::vector<std::string> launcher() {
#  if defined(ZUGRIPPER_LAUNCHER)
    return {ZUGRIPPER_LAUNCHER};
#  else
    return {};
#  endif
}

std::string unixLines(std::string text) { return text; }
#else
std::vector<std::string> launcher() { return {}; }

// The built tool beside this test program (the build puts every program and the DLL in one folder).
fs::path toolPath() {
    wchar_t self[MAX_PATH];
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    return fs::path(self).parent_path() / fs::path(ZUGRIPPER_EXE).filename();
}

// One argument as the C runtime's command-line parser reads it back.
std::wstring quoted(const std::wstring& arg) {
    if (!arg.empty() && arg.find_first_of(L" \t\"") == std::wstring::npos) return arg;
    std::wstring q = L"\"";
    size_t backslashes = 0;
    for (wchar_t c : arg) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        q.append(c == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
        backslashes = 0;
        q += c;
    }
    q.append(2 * backslashes, L'\\');
    return q + L"\"";
}

// Text the tool wrote through a text-mode stream, with Windows line ends.
std::string unixLines(std::string text) {
    size_t w = 0;
    for (size_t r = 0; r < text.size(); ++r)
        if (!(text[r] == '\r' && r + 1 < text.size() && text[r + 1] == '\n')) text[w++] = text[r];
    text.resize(w);
    return text;
}
#endif

class Tool : public ::testing::Test {
protected:
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        dir_ = fs::temp_directory_path() /
               ("zugripper-cli-" + std::to_string(::getpid()) + "-" + info->test_suite_name() + "-" + info->name());
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }

    fs::path file(const std::string& name) const { return dir_ / name; }

    // Starts the tool with stdout and stderr going to files of the test's folder. On Windows it
    // runs to its end here (no test there signals or kills a running tool) and finish() gives
    // what it left.
#if defined(_WIN32)
    pid_t spawn(const std::vector<std::string>& args) {
        const fs::path out = file("stdout"), err = file("stderr");
        // The child inherits this process's standard handles: they point at the files while it runs.
        finished_ = Outcome{};
        std::fflush(stdout);
        std::fflush(stderr);
        const int savedOut = _dup(1), savedErr = _dup(2);
        const int outFd = _wopen(out.c_str(), _O_WRONLY | _O_CREAT | _O_TRUNC | _O_BINARY, _S_IREAD | _S_IWRITE);
        const int errFd = _wopen(err.c_str(), _O_WRONLY | _O_CREAT | _O_TRUNC | _O_BINARY, _S_IREAD | _S_IWRITE);
        _dup2(outFd, 1);
        _dup2(errFd, 2);
        _close(outFd);
        _close(errFd);
        const fs::path tool = toolPath();
        std::vector<std::wstring> argv{quoted(tool.wstring())};
        for (const auto& a : args) argv.push_back(quoted(fs::path(a).wstring()));
        std::vector<const wchar_t*> cargv;
        for (auto& a : argv) cargv.push_back(a.c_str());
        cargv.push_back(nullptr);
        const intptr_t status = _wspawnv(_P_WAIT, tool.c_str(), cargv.data());
        _dup2(savedOut, 1);
        _dup2(savedErr, 2);
        _close(savedOut);
        _close(savedErr);
        if (status < 0) {
            ADD_FAILURE() << "cannot start " << tool.string();
            return -1;
        }
        finished_.status = static_cast<int>(status);
        finished_.out = unixLines(readText(out));
        finished_.err = unixLines(readText(err));
        return 1;
    }

    Outcome finish(pid_t pid) { return pid < 0 ? Outcome{} : finished_; }

    Outcome finished_;
#else
    pid_t spawn(const std::vector<std::string>& args) {
        const fs::path out = file("stdout"), err = file("stderr");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        if (stdin_ >= 0) posix_spawn_file_actions_adddup2(&actions, stdin_, 0);
        else posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        // Under a target's emulator where the tool is built for another machine.
        std::vector<std::string> argv = launcher();
        argv.push_back(ZUGRIPPER_EXE);
        argv.insert(argv.end(), args.begin(), args.end());
        std::vector<char*> cargv;
        for (auto& a : argv) cargv.push_back(a.data());
        cargv.push_back(nullptr);
        pid_t pid = -1;
        if (posix_spawn(&pid, argv[0].c_str(), &actions, nullptr, cargv.data(), environ) != 0) {
            ADD_FAILURE() << "cannot start " << argv[0];
            pid = -1;
        }
        posix_spawn_file_actions_destroy(&actions);
        return pid;
    }

    Outcome finish(pid_t pid) {
        Outcome run;
        if (pid < 0) return run;
        int wstatus = 0;
        waitpid(pid, &wstatus, 0);
        run.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
        run.out = readText(file("stdout"));
        run.err = readText(file("stderr"));
        return run;
    }
#endif

    // Runs the tool to its end.
    Outcome zugripper(const std::vector<std::string>& args) { return finish(spawn(args)); }

    // Waits until the running tool has written text to its stdout or stderr (or to the file
    // given); false after 30 s.
    bool waitForOutput(const std::string& text, const fs::path& other = {}) {
        for (int i = 0; i < 3000; ++i) {
            if (readText(file("stderr")).find(text) != std::string::npos ||
                readText(file("stdout")).find(text) != std::string::npos ||
                (!other.empty() && readText(other).find(text) != std::string::npos))
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

    // Waits until the trace of the running tool holds n requests of code; false after 30 s.
    bool waitForRequests(const fs::path& log, uint8_t code, size_t n) {
        for (int i = 0; i < 3000; ++i) {
            size_t seen = 0;
            for (const auto& line : zutest::readCandumpFile(log.string()))
                if (line && line->frame.id == 5 && line->frame.data[0] == code) ++seen;
            if (seen >= n) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

#if !defined(_WIN32)
    // Waits until the trace of the running tool holds at least bytes; false after 30 s.
    bool waitForTrace(const fs::path& log, size_t bytes) {
        for (int i = 0; i < 3000; ++i) {
            std::error_code error;
            if (fs::file_size(log, error) >= bytes && !error) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

    // True once the tool has exited, without reaping it: finish() still gives what it left.
    static bool exited(pid_t pid) {
        siginfo_t info{};
        return waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid;
    }
#endif

    // The frames of a trace file; every line must parse.
    std::vector<zutest::LoggedFrame> trace(const fs::path& p) {
        std::vector<zutest::LoggedFrame> frames;
        size_t n = 0;
        for (const auto& line : zutest::readCandumpFile(p.string())) {
            ++n;
            if (!line) ADD_FAILURE() << "trace line " << n << " is not a candump CAN FD line";
            else frames.push_back(*line);
        }
        return frames;
    }

    fs::path dir_;
    int stdin_ = -1;  // the tool's standard input when not -1 (POSIX); /dev/null otherwise
};

#define EXPECT_CONTAINS(haystack, needle) EXPECT_NE((haystack).find(needle), std::string::npos) << (haystack)

// ---- Command line ----------------------------------------------------------------------------

TEST_F(Tool, HelpListsEveryCommandAndTheExitStatusTable) {
    const Outcome r = zugripper({"-h"});
    EXPECT_EQ(r.status, 0);
    for (const char* command : {"info", "status", "enable", "disable", "home", "move", "stop", "brake-release", "clear-fault",
                                "pid", "protection", "comm-mode", "calibrate", "log", "upgrade", "set-id", "set-rate",
                                "reset", "demo", "scan", "save", "decode", "monitor", "config"})
        EXPECT_CONTAINS(r.out, std::string("\n  ") + command + " ");
    for (const char* row : {"2   bad command line", "10  timeout", "11  refused", "12  null-argument", "13  malformed",
                            "14  send-failed", "15  busy"})
        EXPECT_CONTAINS(r.out, row);
}

TEST_F(Tool, EveryLevelHasItsHelp) {
    struct Row {
        std::vector<std::string> args;
        const char* usage;
    } rows[] = {
        {{"pid", "-h"}, "usage: zugripper pid get|set|step ..."},
        {{"calibrate", "points", "-h"}, "usage: zugripper calibrate points get|set ..."},
        {{"log", "dump", "--help"}, "usage: zugripper log dump [options] FILE"},
        {{"move", "-h"}, "usage: zugripper move [options] POSITION"},
        {{"-h", "upgrade"}, "usage: zugripper upgrade [options] FILE"},
    };
    for (const Row& row : rows) {
        const Outcome r = zugripper(row.args);
        EXPECT_EQ(r.status, 0) << row.usage;
        EXPECT_CONTAINS(r.out, row.usage);
        EXPECT_CONTAINS(r.out, "--timeout MS");
    }
}

TEST_F(Tool, BadCommandLinePrintsUsageAndExitsTwo) {
    struct Row {
        std::vector<std::string> args;
        const char* message;
    } rows[] = {
        {{}, "no command given"},
        {{"fly"}, "unknown command 'fly'"},
        {{"pid"}, "missing subcommand"},
        {{"move"}, "missing POSITION"},
        {{"move", "abc"}, "invalid POSITION 'abc'"},
        {{"move", "70000"}, "expected a number from 0 to 65535"},
        {{"--device", "300", "info"}, "invalid value '300' for --device"},
        {{"--timeout", "0", "info"}, "invalid value '0' for --timeout: expected a number from 1 to 59999"},
        {{"pid", "set", "torque", "1", "2", "3"}, "unknown loop 'torque'"},
        {{"info", "extra"}, "unexpected argument 'extra'"},
        {{"info", "--speed", "3"}, "unknown option '--speed'"},
        {{"--sim-faults", "drop=2", "info"}, "invalid --sim-faults"},
        {{"--can", "can0", "--sim", "info"}, "--can and --sim exclude each other"},
        {{"set-rate"}, "give --canfd, --rs485 or --update"},
        {{"upgrade", "--start-timeout", "0", "fw.bin"}, "invalid value '0' for --start-timeout: expected a number from 1 to"},
        // The range a message names is the range accepted, at both ends.
        {{"upgrade", "--chunk", "0", "fw.bin"}, "invalid value '0' for --chunk: expected a number from 1 to 60"},
        {{"upgrade", "--chunk", "61", "fw.bin"}, "invalid value '61' for --chunk: expected a number from 1 to 60"},
        {{"status", "--count", "3"}, "--count needs --watch"},
        {{"status", "--rate", "50"}, "--rate needs --watch"},
        {{"move", "100", "--wait-limit", "10"}, "--wait-limit needs --wait"},
        {{"scan", "--first", "9", "--last", "3"}, "--last 3 is below --first 9"},
        {{"decode", "x.log", "+", "info"}, "decode runs on its own"},
        {{"calibrate", "polynomial", "set", "0", "1", "nan", "0"}, "invalid COEFFICIENT 'nan'"},
        {{"calibrate", "polynomial", "set", "0", "1", "1e40", "0"}, "invalid COEFFICIENT '1e40'"},
        {{"enable", "+", "move"}, "missing POSITION"},  // nothing runs when a part lacks an argument
    };
    for (const Row& row : rows) {
        const Outcome r = zugripper(row.args);
        EXPECT_EQ(r.status, 2) << row.message;
        EXPECT_CONTAINS(r.err, row.message);
        EXPECT_CONTAINS(r.err, "usage: zugripper");
        EXPECT_EQ(r.out, "");
    }
}

// What a person gets wrong on the bench, and what the tool says before anything reaches the device:
// values the device does not take (their ranges from the protocol table), slips of typing, a '+'
// with nothing beside it, files that are no image or no log.
TEST_F(Tool, EveryValueAndFileIsCheckedBeforeAnythingIsSent) {
    fs::create_directories(file("images"));
    writeBytes(file("notes.txt"), {'h', 'e', 'l', 'l', 'o', '\n'});
    writeBytes(file("empty.log"), {});
    struct Row {
        std::vector<std::string> args;
        int status;
        const char* message;
    } rows[] = {
        {{"enable", "+", "home", "--value", "3"}, 2, "invalid value '3' for --value: expected 0 (towards open) or 1 (towards closed)"},
        {{"stop", "--value", "7"}, 2, "invalid value '7' for --value: expected 0 (stop) or 2 (stop and engage the brake)"},
        {{"stop", "--value", "1"}, 2, "expected 0 (stop) or 2"},  // 1 releases the brake: brake-release's value
        {{"brake-release", "--value", "2"}, 2, "expected 1 (release the brake)"},
        {{"set-rate", "--canfd", "123,456"}, 2, "invalid --canfd '123,456': 123 is not a nominal value the device takes: expected 125000, "
                                                "250000, 500000 or 1000000 bit/s"},
        {{"set-rate", "--canfd", "1000000,3000000"}, 2, "3000000 is not a data value"},
        {{"set-rate", "--rs485", "12345"}, 2, "expected 9600, 19200, 38400"},
        {{"set-rate", "--update", "5000"}, 2, "invalid value '5000' for --update: expected 0 to 1000 Hz"},
        {{"status", "--watch", "--rate", "1001"}, 2, "expected 0 to 1000 Hz"},
        {{"enable", "+", "move", "8000", "--mode", "9"}, 2, "invalid value '9' for --mode: expected 0 (query the status) or 1 (move)"},
        // The third part's value: the first two are not run.
        {{"enable", "+", "home", "+", "move", "8000", "--speed", "70000"}, 2,
         "invalid value '70000' for --speed: expected a number from 0 to 65535"},
        {{"set-id", "0"}, 2, "invalid NEW_ID '0': expected 1 to 255"},
        {{"calibrate", "points", "get", "8"}, 2, "invalid INDEX '8': expected 0 to 7"},
        {{"calibrate", "polynomial", "set", "8", "0", "1.5", "0"}, 2, "invalid FIRST '8': expected 0 to 7"},
#ifdef ZUCLI_DASHBOARD_LEFT_OUT  // a build without the dashboard says so, whatever follows the command
        {{"dashboard", "--listen", "127.0.0.1:0"}, 2, "this zugripper was built without the dashboard: "},
#endif
        {{"movee", "8000"}, 2, "unknown command 'movee'; did you mean move?"},
        {{"pid", "gte"}, 2, "unknown command 'gte'; did you mean get?"},
        {{"move", "8000", "--sped", "100"}, 2, "unknown option '--sped'; did you mean --speed?"},
        {{"+", "info"}, 2, "no command before the first '+': '+' joins two commands"},
        {{"info", "+"}, 2, "no command after the last '+'"},
        {{"info", "+", "+", "status"}, 2, "no command between two '+'"},
        {{"info", "+", "log", "dump", "-"}, 2, "'-' writes the log to standard output, which then carries nothing else"},
        {{"upgrade", file("images").string()}, 3, "is a directory, not a file"},
        {{"decode", file("notes.txt").string()}, 3, "its one line is no CAN frame; expected candump log lines"},
        {{"decode", file("empty.log").string()}, 3, "it holds no line"},
    };
    for (const Row& row : rows) {
        const fs::path log = file("trace.log");
        fs::remove(log);
        std::vector<std::string> args = row.args;
        if (args[0] != "decode" && args.back() != "+") args.insert(args.end(), {"--trace", log.string()});
        const Outcome r = zugripper(args);
        EXPECT_EQ(r.status, row.status) << row.message << "\n" << r.err;
        EXPECT_CONTAINS(r.err, row.message);
        EXPECT_EQ(r.out, "") << row.message;
        // Nothing reached the device: the trace is never opened, or holds no frame.
        EXPECT_TRUE(!fs::exists(log) || trace(log).empty()) << row.message;
    }
}

TEST_F(Tool, LogDumpToADashWritesTheLogToStandardOutput) {
    const Outcome r = zugripper({"--sim-save-log", file("held.bin").string(), "log", "dump", "-"});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<uint8_t> held = readBytes(file("held.bin"));
    ASSERT_FALSE(held.empty());
    EXPECT_EQ(std::vector<uint8_t>(r.out.begin(), r.out.end()), held);
    EXPECT_FALSE(fs::exists(fs::current_path() / "-"));
    EXPECT_CONTAINS(r.err, "verified: yes");  // the record goes to people on stderr
}

TEST_F(Tool, BadCommandLineInJsonIsAnErrorObject) {
    const Outcome r = zugripper({"--json", "move", "abc"});
    EXPECT_EQ(r.status, 2);
    const auto values = r.json();
    ASSERT_EQ(values.size(), 1u);
    EXPECT_FALSE(values[0]["ok"].boolean);
    EXPECT_EQ(values[0]["error"]["exit_status"].number, 2);
    EXPECT_CONTAINS(values[0]["error"]["message"].string, "invalid POSITION 'abc'");
}

// ---- Identity and status -----------------------------------------------------------------------

TEST_F(Tool, InfoReportsVersionSerialAndMotor) {
    const Outcome text = zugripper({"info"});
    EXPECT_EQ(text.status, 0) << text.err;
    EXPECT_CONTAINS(text.out, "firmware: ZuGripper FW 3.2.1 virtual\n");
    EXPECT_CONTAINS(text.out, "serial code: ZG-VIRTUAL-0000000000000000000000001\n");
    EXPECT_CONTAINS(text.out, "library: ZuCanServoLib-2026.09.09\n");
    EXPECT_CONTAINS(text.out, "motor:\n  state: idle\n");

    const Outcome json = zugripper({"info", "--json"});
    EXPECT_EQ(json.status, 0);
    const auto v = json.json();
    ASSERT_EQ(v.size(), 1u);
    EXPECT_TRUE(v[0]["ok"].boolean);
    EXPECT_EQ(v[0]["device"].number, 5);
    EXPECT_EQ(v[0]["firmware"].string, "ZuGripper FW 3.2.1 virtual");
    EXPECT_EQ(v[0]["motor"]["position"].number, 5000);
}

TEST_F(Tool, InfoAsksForVersionSerialPiecesAndMotorFrameForFrame) {
    const fs::path log = file("info.log");
    const Outcome r = zugripper({"--trace", log.string(), "info"});
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<std::string> requests;
    int repliesFromDevice = 0;
    for (const auto& f : trace(log)) {
        EXPECT_EQ(f.iface, "sim0");
        EXPECT_EQ(f.frame.flags, 1) << "bit-rate switch";
        if (f.frame.id == 0x005) requests.push_back(zucli::hexBytes(f.frame.data, f.frame.len));
        else if (f.frame.id == 0x105) ++repliesFromDevice;
        else ADD_FAILURE() << "frame from " << std::hex << f.frame.id;
    }
    const std::vector<std::string> expected = {"F0", "E600", "E601", "E602", "E603", "E604", "E605", "A0"};
    EXPECT_EQ(requests, expected);
    // The version comes in segments: more replies than requests.
    EXPECT_GT(repliesFromDevice, static_cast<int>(expected.size()));
}

TEST_F(Tool, StatusSnapshotInTextAndJson) {
    const Outcome text = zugripper({"status"});
    EXPECT_EQ(text.status, 0) << text.err;
    EXPECT_CONTAINS(text.out, "status:\n  state: idle\n");
    EXPECT_CONTAINS(text.out, "  position: 5000\n");

    const Outcome json = zugripper({"enable", "+", "status", "--json"});
    ASSERT_EQ(json.status, 0) << json.err;
    const auto v = json.json();
    ASSERT_EQ(v.size(), 2u);
    const Json& status = v[1]["status"];
    EXPECT_EQ(status["state"].string, "idle");
    EXPECT_EQ(status["position"].number, 5000);
    ASSERT_EQ(status["flags"].kind, Json::Kind::Array);
    EXPECT_EQ(status["flags"][0].string, "enabled");
}

TEST_F(Tool, WatchShowsPeriodicStatusFramesThroughAListener) {
    const fs::path log = file("watch.log");
    const Outcome r = zugripper({"--trace", log.string(), "--json", "status", "--watch", "--rate", "100", "--count", "4"});
    ASSERT_EQ(r.status, 0) << r.err;
    const auto v = r.json();
    ASSERT_EQ(v.size(), 4u);
    double previous = -1;
    for (const Json& line : v) {
        EXPECT_EQ(line["status"]["position"].number, 5000);
        EXPECT_GT(line["t"].number, previous);
        previous = line["t"].number;
    }
    // No request for them: after the rate is set, the frames come on their own.
    int requests = 0, statusFrames = 0;
    for (const auto& f : trace(log)) {
        if (f.frame.id == 0x005) ++requests;
        if (f.frame.id == 0x105 && f.frame.data[0] == 0xCF) ++statusFrames;
    }
    EXPECT_EQ(requests, 2);  // 0xEE, the update rate, and 0xEE again to put it back
    EXPECT_GE(statusFrames, 4);

    const Outcome text = zugripper({"status", "--watch", "--rate", "100", "--count", "2"});
    EXPECT_EQ(text.status, 0) << text.err;
    EXPECT_EQ(std::count(text.out.begin(), text.out.end(), '\n'), 2) << text.out;
    EXPECT_CONTAINS(text.out, "position   5000");
}

TEST_F(Tool, WatchWithoutStatusFramesEndsWithATimeout) {
    const Outcome r = zugripper({"status", "--watch"});
    EXPECT_EQ(r.status, 10);
    EXPECT_CONTAINS(r.err, "no status frame from device 5 within 1000 ms");
    // A rate the device refuses is named, with what to do.
    const Outcome fast = zugripper({"--sim-faults", "refuse=1,code=0xEE", "status", "--watch", "--rate", "500", "--count", "1"});
    EXPECT_EQ(fast.status, 11);
    EXPECT_CONTAINS(fast.err, "setting the update rate to 500 Hz failed: device 5 refused an update rate of 500 Hz; give a lower one");
}

// ---- Commands and the frames they send ---------------------------------------------------------

TEST_F(Tool, EachCommandSendsItsRequestAndReportsTheReply) {
    struct Row {
        std::vector<std::string> args;
        const char* request;  // data of the command's request frame, in hex
        const char* done;     // what the text output says
    } rows[] = {
        {{"enable"}, "C001", "done: motion enabled"},
        {{"disable"}, "C000", "done: motion disabled"},
        {{"enable", "+", "home"}, "C900", "done: homing started"},
        {{"stop"}, "CC00", "done: stopped"},
        {{"brake-release"}, "CC01", "done: brake released"},
        {{"clear-fault"}, "A7", "done: fault cleared"},
        {{"reset"}, "EB", "done: reset"},
        {{"log", "clear"}, "E3", "done: log erased"},
        {{"calibrate", "run"}, "B5", "done: calibration run started"},
        {{"protection", "set", "0x1234"}, "A93412", "protection: 0x1234"},
        {{"pid", "set", "speed", "1", "2", "0x103"}, "A5010002000301", "kd: 259"},
        {{"comm-mode", "set", "1", "2", "3", "4"}, "C101020304", "comm mode: 0x01 0x02 0x03 0x04"},
        {{"calibrate", "points", "set", "2", "100", "200", "7"}, "B0026400C80007", "done: calibration point 2 written"},
        {{"calibrate", "polynomial", "set", "1", "2", "1.5", "3"}, "B301020000C03F03", "written"},
        {{"set-id", "9"}, "E90900000000", "new device: 9"},
        {{"set-rate", "--update", "50"}, "EE3200", "update: 50"},
        {{"set-rate", "--rs485", "115200"}, "ED00C20100", "rs485: 115200"},
        {{"set-rate", "--canfd", "1000000,5000000"}, "EC40420F00404B4C00", "canfd data: 5000000"},
    };
    for (const Row& row : rows) {
        const std::string name = row.args.back() + " (" + row.request + ")";
        const fs::path log = file("cmd.log");
        std::vector<std::string> args = {"--trace", log.string()};
        args.insert(args.end(), row.args.begin(), row.args.end());
        const Outcome text = zugripper(args);
        EXPECT_EQ(text.status, 0) << name << ": " << text.err;
        EXPECT_CONTAINS(text.out, row.done);
        const auto frames = trace(log);
        ASSERT_FALSE(frames.empty()) << name;
        // The command's request is the last one sent; the device's answer with its code follows.
        size_t last = frames.size();
        for (size_t k = 0; k < frames.size(); ++k)
            if (frames[k].frame.id == 0x005) last = k;
        ASSERT_LT(last, frames.size()) << name;
        EXPECT_EQ(zucli::hexBytes(frames[last].frame.data, std::strlen(row.request) / 2), row.request) << name;
        bool answered = false;
        for (size_t k = last + 1; k < frames.size(); ++k)
            answered = answered || (frames[k].frame.data[0] == frames[last].frame.data[0] &&
                                    (frames[k].frame.id == 0x105 || frames[k].frame.id == 0x109));
        EXPECT_TRUE(answered) << name;

        args.push_back("--json");
        const Outcome json = zugripper(args);
        EXPECT_EQ(json.status, 0) << name;
        const auto v = json.json();
        ASSERT_FALSE(v.empty()) << name;
        EXPECT_TRUE(v.back()["ok"].boolean) << name;
        EXPECT_EQ(v.back()["device"].number, 5) << name;
    }
}

TEST_F(Tool, ReadersPrintLabelledLinesForPeople) {
    const Outcome r = zugripper({"pid", "get", "speed", "+", "protection", "get", "+", "comm-mode", "get", "+", "calibrate",
                                 "polynomial", "get", "0"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_CONTAINS(r.out, "device: 5\nspeed:\n  kp: 80\n  ki: 8\n  kd: 0\n");
    EXPECT_CONTAINS(r.out, "protection: 0x0003\n");
    EXPECT_CONTAINS(r.out, "comm mode: 0x00 0x01 0x00 0x00\n");
    EXPECT_CONTAINS(r.out, "coefficient bits: 0x");
}

TEST_F(Tool, ReadersReportTheDevicesValues) {
    const Outcome r = zugripper({"--json", "pid", "get", "+", "protection", "get", "+", "comm-mode", "get", "+", "calibrate",
                             "adc", "+", "calibrate", "points", "get", "0", "+", "calibrate", "polynomial", "get", "0"});
    ASSERT_EQ(r.status, 0) << r.err;
    const auto v = r.json();
    ASSERT_EQ(v.size(), 6u);
    EXPECT_EQ(v[0]["position"]["kp"].number, 100);
    EXPECT_EQ(v[0]["position"]["ki"].number, 10);
    EXPECT_EQ(v[0]["speed"]["kp"].number, 80);
    EXPECT_EQ(v[0]["current"]["ki"].number, 5);
    EXPECT_EQ(v[1]["protection"].number, 3);
    ASSERT_EQ(v[2]["comm_mode"].array.size(), 4u);
    EXPECT_EQ(v[2]["comm_mode"][1].number, 1);
    EXPECT_EQ(v[3]["adc"].kind, Json::Kind::Number);
    EXPECT_EQ(v[4]["point"]["index"].number, 0);
    EXPECT_EQ(v[5]["selector"].number, 0);
}

TEST_F(Tool, WrittenValuesReadBackInOneRun) {
    const Outcome r = zugripper({"--json", "pid", "set", "current", "7", "8", "9", "+", "pid", "get", "current", "+", "protection",
                             "set", "0x00F0", "+", "protection", "get", "+", "comm-mode", "set", "9", "8", "7", "6", "+",
                             "comm-mode", "get", "+", "calibrate", "polynomial", "set", "3", "4", "-2.5", "5", "+", "calibrate",
                             "polynomial", "get", "3"});
    ASSERT_EQ(r.status, 0) << r.err;
    const auto v = r.json();
    ASSERT_EQ(v.size(), 8u);
    EXPECT_EQ(v[1]["current"]["kp"].number, 7);
    EXPECT_EQ(v[1]["current"]["kd"].number, 9);
    EXPECT_FALSE(v[1].has("position"));
    EXPECT_EQ(v[3]["protection"].number, 0xF0);
    EXPECT_EQ(v[5]["comm_mode"][0].number, 9);
    EXPECT_EQ(v[5]["comm_mode"][3].number, 6);
    EXPECT_EQ(v[7]["second"].number, 4);
    EXPECT_EQ(v[7]["coefficient"].number, -2.5);
    EXPECT_EQ(v[7]["trailer"].number, 5);
}

// ---- Motion ------------------------------------------------------------------------------------

TEST_F(Tool, MoveAfterEnableAndHomeReachesItsTarget) {
    const fs::path log = file("move.log");
    const Outcome r = zugripper({"--trace", log.string(), "--json", "enable", "+", "home", "--wait", "+", "move", "8000", "--speed",
                             "20000", "--wait"});
    ASSERT_EQ(r.status, 0) << r.err;
    const auto v = r.json();
    ASSERT_EQ(v.size(), 3u);
    EXPECT_EQ(v[1]["done"].string, "homed");
    EXPECT_EQ(v[1]["status"]["position"].number, 0);
    const Json& status = v[2]["status"];
    EXPECT_EQ(status["position"].number, 8000);
    EXPECT_EQ(status["state"].string, "idle");
    std::vector<std::string> flags;
    for (const Json& f : status["flags"].array) flags.push_back(f.string);
    EXPECT_EQ(flags, (std::vector<std::string>{"enabled", "homed", "target-reached"}));
    // The motion command as it went on the bus: move mode, target 8000, speed 20000, force 0.
    bool sent = false;
    for (const auto& f : trace(log))
        sent = sent || (f.frame.id == 5 && zucli::hexBytes(f.frame.data, f.frame.len) == "CF01401F204E0000");
    EXPECT_TRUE(sent);
}

TEST_F(Tool, MoveTheDeviceCannotMakeSaysWhy) {
    struct Row {
        std::vector<std::string> args;
        const char* message;
    } rows[] = {
        {{"move", "3000"}, "device 5 has motion disabled"},
        {{"enable", "+", "move", "20000"}, "device 5 reports fault 0x02 (target outside the stroke)"},
        {{"enable", "+", "stop", "--value", "2", "+", "move", "3000"}, "device 5 has its brake engaged"},
    };
    for (const Row& row : rows) {
        const Outcome r = zugripper(row.args);
        EXPECT_EQ(r.status, 7) << row.message;
        EXPECT_CONTAINS(r.err, row.message);
        EXPECT_CONTAINS(r.err, "moving to position");
    }
}

// ---- Firmware upgrade --------------------------------------------------------------------------

TEST_F(Tool, UpgradeStoresTheImageAndTheDeviceAcceptsIt) {
    const auto image = randomBytes(5000, 1);
    writeBytes(file("fw.bin"), image);
    // No chunk goes again: a timeout far above a reply's time on a busy machine.
    const Outcome r = zugripper({"--json", "--timeout", "5000", "--sim-save-image", file("stored.bin").string(), "upgrade",
                                 file("fw.bin").string()});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(readBytes(file("stored.bin")), image);
    const auto v = r.json();
    ASSERT_EQ(v.size(), 1u);
    EXPECT_EQ(v[0]["verdict"].string, "accepted");
    EXPECT_EQ(v[0]["bytes"].number, 5000);
    EXPECT_EQ(static_cast<uint32_t>(v[0]["crc32"].number), crc32Bitwise(image));
    EXPECT_EQ(static_cast<uint32_t>(v[0]["device_value"].number), crc32Bitwise(image));
    EXPECT_EQ(v[0]["chunk_limit"].number, 48);  // the device's limit is below the proposed 60
    // A 48-byte chunk's frame (52 bytes) is no CAN FD length: 113 chunks of 44, then a tail of 28.
    EXPECT_EQ(v[0]["chunks"].number, 114);
    EXPECT_EQ(v[0]["chunk_bytes"].number, 44);
    EXPECT_EQ(v[0]["retries"].number, 0);
}

#if !defined(_WIN32)
// Each part of a line is read once, while the line is checked, and runs with what it read: an
// image that can be read only once (a pipe) is the image written.
TEST_F(Tool, AnImageFromAPipeIsReadOnceAndWrittenWhole) {
    const auto image = randomBytes(3000, 7);  // well within a pipe's buffer
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    ASSERT_EQ(::write(fds[1], image.data(), image.size()), static_cast<ssize_t>(image.size()));
    ::close(fds[1]);
    stdin_ = fds[0];
    const Outcome r = zugripper({"--json", "--timeout", "5000", "--sim-save-image", file("stored.bin").string(), "enable", "+",
                                 "upgrade", "/dev/stdin"});
    ::close(fds[0]);
    stdin_ = -1;
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(readBytes(file("stored.bin")), image);
}
#endif

TEST_F(Tool, UpgradeProgressIsPlainLinesWhenNotOnATerminal) {
    writeBytes(file("fw.bin"), randomBytes(20000, 2));
    const Outcome r = zugripper({"upgrade", file("fw.bin").string()});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err.find('\r'), std::string::npos);
    EXPECT_CONTAINS(r.err, "upgrade ");
    EXPECT_CONTAINS(r.err, "19.5 KiB / 19.5 KiB 100%");
    EXPECT_CONTAINS(r.err, "/s");
    EXPECT_CONTAINS(r.out, "verdict: accepted\n");
    // A tenth of the way at a time, then the final line.
    EXPECT_GE(std::count(r.err.begin(), r.err.end(), '\n'), 5);
    EXPECT_LE(std::count(r.err.begin(), r.err.end(), '\n'), 11);
}

// The virtual gripper's clock is the wall clock: a timeout that only a lost or late reply may run
// out is far above the time a reply takes on a busy machine, under an emulator too, so that no
// other chunk goes again.
TEST_F(Tool, UpgradeChunkThatTimedOutIsSentAgain) {
    const auto image = randomBytes(100000, 3);  // long enough for a late reply to land mid-transfer
    writeBytes(file("fw.bin"), image);
    struct Row {
        const char* name;
        const char* faults;
        double minRetries, maxRetries;
    } rows[] = {
        {"two replies lost", "drop=1,code=0xF2,skip=5,max=2", 2, 2},
        // The late reply lands in a later chunk's call, naming a position already done: that
        // chunk goes again as well (unless the reply comes between two calls and is dropped).
        {"one reply late", "late=1,late-ticks=1500,code=0xF2,skip=5,max=1", 1, 2},
    };
    for (const Row& row : rows) {
        fs::remove(file("stored.bin"));
        const Outcome r = zugripper({"--json", "--timeout", "1000", "--sim-faults", row.faults, "--sim-save-image",
                                     file("stored.bin").string(), "upgrade", file("fw.bin").string()});
        ASSERT_EQ(r.status, 0) << row.name << ": " << r.err;
        EXPECT_GE(r.json()[0]["retries"].number, row.minRetries) << row.name;
        EXPECT_LE(r.json()[0]["retries"].number, row.maxRetries) << row.name;
        EXPECT_EQ(readBytes(file("stored.bin")), image) << row.name;
    }
}

// On a bus that duplicates every frame, each chunk's second answer reaches the next chunk's call
// naming a position already done; the tool waits for the chunk's own answer instead of resending,
// which would only add answers to the queue.
TEST_F(Tool, UpgradeOverADuplicatingBusCompletes) {
    const auto image = randomBytes(100000, 5);
    writeBytes(file("fw.bin"), image);
    for (int run = 0; run < 3; ++run) {
        fs::remove(file("stored.bin"));
        const Outcome r = zugripper({"--json", "--sim-faults", "duplicate=1", "--sim-save-image", file("stored.bin").string(),
                                     "upgrade", file("fw.bin").string()});
        ASSERT_EQ(r.status, 0) << "run " << run << ": " << r.err;
        EXPECT_EQ(readBytes(file("stored.bin")), image) << "run " << run;
    }
}

TEST_F(Tool, UpgradeFailuresNameTheStepAndTheResult) {
    writeBytes(file("fw.bin"), randomBytes(3000, 4));
    writeBytes(file("empty.bin"), {});
    writeBytes(file("huge.bin"), std::vector<uint8_t>(1536 * 1024, 0x5A));
    writeBytes(file("beyond.bin"), {});
    fs::resize_file(file("beyond.bin"), 0x1000000);  // one byte more than a 24-bit position reaches
    struct Row {
        const char* name;
        std::vector<std::string> args;
        int status;
        std::vector<std::string> messages;
    } rows[] = {
        {"every chunk lost",
         {"--timeout", "30", "--sim-faults", "drop=1,code=0xF2", "upgrade", "--retries", "2", file("fw.bin").string()},
         10,
         {"zugripper: writing the chunk at position 0x000000 failed: no reply from device 5 within 30 ms",
          "result 250 (timeout): no reply within the timeout"}},
        {"finish refused",
         {"--sim-faults", "refuse=1,code=0xF3", "upgrade", file("fw.bin").string()},
         11,
         {"finishing the upgrade failed: device 5 rejected the image", "result 251 (refused)"}},
        {"chunk refused", {"--sim-faults", "refuse=1,code=0xF2", "upgrade", file("fw.bin").string()}, 11,
         {"device 5 rejected the chunk (position 0xFFFFFF)"}},
        // The device says only "start again", and never why: the message gives what came back.
        {"image too large for the device",
         {"upgrade", "--start-timeout", "200", file("huge.bin").string()},
         11,
         {"starting the upgrade failed: device 5 answered all 17 starts with upgrade state 0 (start again)",
          "transfer word 0x0400, chunk limit 48", "check that it can hold 1572864 bytes"}},
        {"start refused",
         {"--sim-faults", "refuse=1,code=0xF1", "upgrade", "--start-timeout", "200", file("fw.bin").string()},
         11,
         {"device 5 answered all 17 starts with upgrade state 0", "gives no reason"}},
        {"empty image", {"upgrade", file("empty.bin").string()}, 3, {"the file is empty"}},
        {"image beyond 24-bit positions", {"upgrade", file("beyond.bin").string()}, 3,
         {"the image holds more than 16777215 bytes"}},
        // A stream without end is refused once it passes the largest image, not read until memory runs out.
        {"endless stream", {"upgrade", "/dev/zero"}, 3, {"reading the image /dev/zero failed: the image holds more than"}},
        {"missing image", {"upgrade", file("none.bin").string()}, 3, {"No such file or directory"}},
    };
    for (const Row& row : rows) {
        const Outcome r = zugripper(row.args);
        EXPECT_EQ(r.status, row.status) << row.name << ": " << r.err;
        for (const auto& m : row.messages) EXPECT_CONTAINS(r.err, m);
    }
}

#if !defined(_WIN32)
// Killed while frames stream in, at whatever point of a line, the tool leaves a trace that ends
// on a whole line, every line of it a frame: each line reaches the file in one write of its own.
TEST_F(Tool, AKilledToolLeavesATraceOfWholeLines) {
    const fs::path log = file("killed.log");
    const pid_t pid = spawn({"--trace", log.string(), "status", "--watch", "--rate", "1000", "--duration", "20000"});
    // Killed once frames stream into the trace, however long the tool took to start.
    const bool streaming = waitForTrace(log, 2000);
    if (pid > 0) kill(pid, SIGKILL);
    const Outcome r = finish(pid);
    ASSERT_TRUE(streaming) << "the tool traced too little in 30 s";
    EXPECT_EQ(r.status, 128 + SIGKILL);
    const std::string text = readText(log);
    ASSERT_GT(text.size(), 1000u) << "too few frames were traced to show anything";
    EXPECT_EQ(text.back(), '\n');
    EXPECT_GT(trace(log).size(), 20u);
}

// ---- serve ---------------------------------------------------------------------------------------

// The command line is checked whole before any socket is opened; a serve that runs is tried in
// the guest test (tests/guest), where the kernel has CAN sockets.
TEST_F(Tool, ServeChecksItsCommandLineFirst) {
    struct Row {
        const char* name;
        std::vector<std::string> args;
        int status;
        const char* message;
    } rows[] = {
        {"no interface", {"serve"}, 2, "serve needs the interface to answer on: --can IFACE"},
        {"joined with +", {"serve", "--can", "vcan0", "+", "info"}, 2, "serve runs alone, not joined with '+'"},
        {"bad faults", {"serve", "--can", "vcan0", "--sim-faults", "drop=2"}, 2, "invalid --sim-faults"},
        {"rate too high", {"serve", "--can", "vcan0", "--status-rate", "1001"}, 2, "--status-rate"},
        {"no such interface", {"serve", "--can", "nosuchcan3"}, 4, "opening nosuchcan3 failed"},
    };
    for (const Row& row : rows) {
        const Outcome r = zugripper(row.args);
        EXPECT_EQ(r.status, row.status) << row.name << ": " << r.err;
        EXPECT_CONTAINS(r.err, row.message);
    }
}
#endif  // serve and SIGKILL are POSIX matters

// ---- Device log --------------------------------------------------------------------------------

TEST_F(Tool, LogDumpMatchesTheVirtualGrippersLog) {
    const Outcome r = zugripper({"--json", "--sim-save-log", file("held.log").string(), "enable", "+", "log", "dump",
                             file("dump.log").string()});
    ASSERT_EQ(r.status, 0) << r.err;
    const auto dumped = readBytes(file("dump.log"));
    EXPECT_FALSE(dumped.empty());
    EXPECT_EQ(dumped, readBytes(file("held.log")));
    const auto v = r.json();
    ASSERT_EQ(v.size(), 2u);
    EXPECT_EQ(v[1]["bytes"].number, static_cast<double>(dumped.size()));
    EXPECT_TRUE(v[1]["verified"].boolean);
    EXPECT_EQ(static_cast<uint32_t>(v[1]["crc32"].number), crc32Bitwise(dumped));
}

TEST_F(Tool, LogDumpReadsAPieceAgainAfterALateReply) {
    // The first read's reply comes after its timeout; the read is repeated and the late reply,
    // which echoes the same position, completes it or is told apart by its position. The reply is
    // far later than the timeout: a waiting thread that the scheduler holds up past the reply's
    // time finds it landed and takes it, as a wait takes a frame present at its deadline.
    const Outcome r = zugripper({"--json", "--timeout", "40", "--sim-faults", "late=1,late-ticks=1000,code=0xE1,max=1",
                             "--sim-save-log", file("held.log").string(), "log", "dump", file("dump.log").string()});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_GE(r.json()[0]["retries"].number, 1);
    EXPECT_EQ(readBytes(file("dump.log")), readBytes(file("held.log")));
}

TEST_F(Tool, LogDumpRefusedOrFailing) {
    struct Row {
        const char* name;
        std::vector<std::string> args;
        int status;
        const char* message;
    } rows[] = {
        {"upload refused", {"--sim-faults", "refuse=1,code=0xE0", "log", "dump", "DUMP"}, 11,
         "starting the log upload failed: device 5 refused the log upload (upload state 0)"},
        {"reads refused", {"--sim-faults", "refuse=1,code=0xE1", "log", "dump", "DUMP"}, 11,
         "reading the log at position 0x000000 failed: device 5 refused the command"},
        {"unwritable file", {"log", "dump", "/nonexistent-dir/dump.log"}, 3, "opening /nonexistent-dir/dump.log failed"},
    };
    for (const Row& row : rows) {
        std::vector<std::string> args = row.args;
        for (auto& a : args)
            if (a == "DUMP") a = file("dump.log").string();
        const Outcome r = zugripper(args);
        EXPECT_EQ(r.status, row.status) << row.name << ": " << r.err;
        EXPECT_CONTAINS(r.err, row.message);
    }
}

TEST_F(Tool, TraceThatCannotBeWrittenExitsThree) {
    const Outcome missing = zugripper({"--trace", "/nonexistent-dir/trace.log", "enable"});
    EXPECT_EQ(missing.status, 3);
    EXPECT_CONTAINS(missing.err, "opening the trace file /nonexistent-dir/trace.log failed");
    EXPECT_EQ(missing.out, "");  // nothing ran

    // A device with no room takes the open and fails the writes: the command runs, the trace is lost.
    if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full on this machine";
    const Outcome full = zugripper({"--trace", "/dev/full", "enable"});
    EXPECT_EQ(full.status, 3);
    EXPECT_CONTAINS(full.err, "zugripper: writing the trace file /dev/full failed: No space left on device");
    const Outcome json = zugripper({"--json", "--trace", "/dev/full", "enable"});
    EXPECT_EQ(json.status, 3);
    const auto v = json.json();
    ASSERT_EQ(v.size(), 2u);
    EXPECT_TRUE(v[0]["ok"].boolean);  // the command's own result came first
    EXPECT_FALSE(v[1]["ok"].boolean);
    EXPECT_EQ(v[1]["error"]["exit_status"].number, 3);
}

TEST_F(Tool, OutputThatCannotBeWrittenExitsThree) {
#if defined(_WIN32)
    GTEST_SKIP() << "no /dev/full on Windows";
#else
    if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full on this machine";
    std::string prefix;
    for (const auto& word : launcher()) prefix += "'" + word + "' ";
    for (const char* format : {"", "--json"}) {
        const std::string command = prefix + "'" + ZUGRIPPER_EXE + "' " + format + " info >/dev/full 2>'" +
                                    file("stderr").string() + "'";
        const int raw = std::system(command.c_str());
        ASSERT_TRUE(WIFEXITED(raw)) << format;
        EXPECT_EQ(WEXITSTATUS(raw), 3) << format;
        EXPECT_CONTAINS(readText(file("stderr")), "zugripper: writing the output failed");
    }
#endif
}

// ---- Injected faults ---------------------------------------------------------------------------

TEST_F(Tool, InjectedFaultsGiveTheirMessagesAndExitStatuses) {
    // A short timeout where no reply of the device's comes; a long one where a frame must arrive
    // in time to be judged (the virtual gripper's clock is the wall clock).
    struct Row {
        const char* faults;
        const char* timeout;
        int status;
        const char* message;
    } rows[] = {
        {"drop=1", "40", 10, "enabling motion failed: no reply from device 5 within 40 ms"},
        {"wrong-id=1", "40", 10, "no reply from device 5 within 40 ms"},
        // The help gives 13 for a wrong code: the damaged reply is told apart from silence.
        {"corrupt-code=1", "1000", 13, "device 5 answered with code 0x40, which no command uses"},
        {"refuse=1", "5000", 11, "enabling motion failed: device 5 refused the command"},
        {"corrupt-flag=1", "5000", 11, "device 5 refused the command"},
        {"foreign=1,foreign-count=300", "5000", 11, "device 5 refused the command"},  // crowded out: the hook aged
    };
    for (const Row& row : rows) {
        const Outcome text = zugripper({"--timeout", row.timeout, "--sim-faults", row.faults, "enable"});
        EXPECT_EQ(text.status, row.status) << row.faults;
        EXPECT_CONTAINS(text.err, row.message);
        EXPECT_EQ(text.out, "");

        const Outcome json = zugripper({"--timeout", row.timeout, "--sim-faults", row.faults, "--json", "enable"});
        EXPECT_EQ(json.status, row.status) << row.faults;
        const auto v = json.json();
        ASSERT_EQ(v.size(), 1u) << row.faults;
        EXPECT_FALSE(v[0]["ok"].boolean);
        EXPECT_EQ(v[0]["error"]["attempted"].string, "enabling motion");
        EXPECT_EQ(v[0]["error"]["result"].number, 240 + row.status);
        EXPECT_EQ(v[0]["error"]["exit_status"].number, row.status);
        EXPECT_FALSE(v[0]["error"]["result_text"].string.empty());
    }
}

TEST_F(Tool, ChainStopsAtTheFirstFailure) {
    // The enable's reply must come within the timeout; the lost one runs it out.
    const Outcome r = zugripper({"--json", "--timeout", "1000", "--sim-faults", "drop=1,code=0xC9", "enable", "+", "home", "+", "status"});
    EXPECT_EQ(r.status, 10);
    const auto v = r.json();
    ASSERT_EQ(v.size(), 2u);
    EXPECT_TRUE(v[0]["ok"].boolean);
    EXPECT_EQ(v[1]["error"]["attempted"].string, "homing");
}

// ---- Transports and devices ----------------------------------------------------------------------

TEST_F(Tool, OtherDeviceIdentifierIsAddressedAndAnswers) {
    const fs::path log = file("dev7.log");
    const Outcome r = zugripper({"--device", "7", "--trace", log.string(), "enable"});
    ASSERT_EQ(r.status, 0) << r.err;
    const auto frames = trace(log);
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[0].frame.id, 0x007u);
    EXPECT_EQ(frames[1].frame.id, 0x107u);
}

TEST_F(Tool, NewIdentifierIsAddressedByTheRestOfTheRun) {
    const fs::path log = file("setid.log");
    const Outcome r = zugripper({"--trace", log.string(), "set-id", "9", "+", "enable"});
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<uint32_t> ids;
    for (const auto& f : trace(log)) ids.push_back(f.frame.id);
    EXPECT_EQ(ids, (std::vector<uint32_t>{0x005, 0x109, 0x009, 0x109}));

    const Outcome wrongKey = zugripper({"set-id", "9", "--key", "77"});
    EXPECT_EQ(wrongKey.status, 11);
    EXPECT_CONTAINS(wrongKey.err, "(reason 0x00000002: wrong key; give the device's key with --key WORD)");
    const Outcome busy = zugripper({"--sim-faults", "refuse=1,code=0xE9", "set-id", "9"});
    EXPECT_EQ(busy.status, 11);
    EXPECT_CONTAINS(busy.err, "(reason 0x00000003: the device is busy");
    EXPECT_CONTAINS(busy.err, "it keeps identifier 5");
}

TEST_F(Tool, CanInterfaceThatCannotBeOpenedExitsFour) {
    const Outcome r = zugripper({"--can", "nosuchcan9", "info"});
    EXPECT_EQ(r.status, 4);
    EXPECT_CONTAINS(r.err, "zugripper: opening nosuchcan9 failed: ");
    const Outcome demo = zugripper({"--can", "nosuchcan9", "demo"});
    EXPECT_EQ(demo.status, 2);
    EXPECT_CONTAINS(demo.err, "demo runs against the virtual gripper only");
}

// ---- Demo ----------------------------------------------------------------------------------------

TEST_F(Tool, DemoTouresTheGripperAndExitsZero) {
    const Outcome text = zugripper({"demo"});
    ASSERT_EQ(text.status, 0) << text.err;
    for (const char* part : {"== device 5", "== enable and home", "== move to 8000", "== firmware upgrade", "verdict: accepted",
                             "== log dump", "verified: yes", "== summary"})
        EXPECT_CONTAINS(text.out, part);
    EXPECT_CONTAINS(text.err, "position   8000");  // the live status of a move

    const Outcome json = zugripper({"--json", "demo"});
    ASSERT_EQ(json.status, 0) << json.err;
    const auto v = json.json();
    ASSERT_EQ(v.size(), 1u);
    EXPECT_TRUE(v[0]["ok"].boolean);
    EXPECT_EQ(v[0]["upgrade"]["verdict"].string, "accepted");
    EXPECT_TRUE(v[0]["log"]["verified"].boolean);
    ASSERT_EQ(v[0]["moves"].array.size(), 3u);
    EXPECT_EQ(v[0]["moves"][2]["status"]["position"].number, 6000);
}


// ---- Safety: the whole command line first, interrupts that leave the device in a known state ------

TEST_F(Tool, CommandLineIsCheckedWholeBeforeAnythingIsSent) {
    writeBytes(file("fw.bin"), randomBytes(100, 9));
    struct Row {
        std::vector<std::string> args;
        int status;
        const char* message;
    } rows[] = {
        {{"enable", "+", "move", "70000"}, 2, "invalid POSITION '70000'"},
        {{"enable", "+", "home", "--wait", "+", "pid", "set", "speed", "1", "2", "70000"}, 2, "invalid KD '70000'"},
        {{"enable", "+", "upgrade", "--chunk", "0", "FW"}, 2, "expected a number from 1 to 60"},
        {{"enable", "+", "set-id", "300"}, 2, "invalid NEW_ID '300'"},
        {{"enable", "+", "set-rate", "--canfd", "1000000"}, 2, "invalid --canfd '1000000'"},
        {{"enable", "+", "status", "--duration", "5"}, 2, "--duration needs --watch"},
        {{"enable", "+", "calibrate", "polynomial", "set", "0", "1", "inf", "0"}, 2, "invalid COEFFICIENT 'inf'"},
        {{"enable", "+", "upgrade", "MISSING"}, 3, "reading the image"},
    };
    for (const Row& row : rows) {
        const fs::path log = file("nothing.log");
        std::vector<std::string> args = {"--trace", log.string()};
        for (std::string a : row.args) {
            if (a == "FW") a = file("fw.bin").string();
            if (a == "MISSING") a = file("missing.bin").string();
            args.push_back(a);
        }
        const Outcome r = zugripper(args);
        EXPECT_EQ(r.status, row.status) << row.message << ": " << r.err;
        EXPECT_CONTAINS(r.err, row.message);
        EXPECT_EQ(r.out, "") << row.message;
        // The trace is opened with the bus, after the check: no file means no frame went out.
        EXPECT_FALSE(fs::exists(log)) << row.message;
    }
}

#if !defined(_WIN32)  // signals sent to the running tool
TEST_F(Tool, InterruptedWaitSendsStopAndSaysSo) {
    struct Row {
        const char* name;
        std::vector<std::string> chain;
        const char* following;  // a line the wait prints while the motion goes on
        int signal;
        const char* attempted;
    } rows[] = {
        {"move, Ctrl-C", {"enable", "+", "move", "9000", "--speed", "500", "--wait", "+", "status"}, "moving", SIGINT,
         "moving to position 9000 interrupted"},
        {"home, SIGTERM", {"enable", "+", "home", "--wait", "+", "status"}, "homing", SIGTERM, "homing interrupted"},
    };
    for (const Row& row : rows) {
        const fs::path log = file("stop.log");
        std::vector<std::string> args = {"--trace", log.string()};
        args.insert(args.end(), row.chain.begin(), row.chain.end());
        const pid_t pid = spawn(args);
        ASSERT_TRUE(waitForOutput(row.following)) << row.name;
        kill(pid, row.signal);
        const Outcome r = finish(pid);
        EXPECT_EQ(r.status, 128 + row.signal) << row.name << ": " << r.err;
        EXPECT_CONTAINS(r.err, row.attempted);
        EXPECT_CONTAINS(r.err, "sent stop (0xCC 0) to device 5, which confirmed it; status now: idle");
        EXPECT_CONTAINS(r.err, "not run: 'status'");
        // On the bus: the stop went out after the motion began, and nothing of the rest followed.
        const auto frames = trace(log);
        ASSERT_FALSE(frames.empty()) << row.name;
        size_t stop = frames.size();
        for (size_t k = 0; k < frames.size(); ++k)
            if (frames[k].frame.id == 5 && zucli::hexBytes(frames[k].frame.data, 2) == "CC00") stop = k;
        ASSERT_LT(stop, frames.size()) << row.name << ": no stop request in the trace";
        for (size_t k = stop + 1; k < frames.size(); ++k)
            if (frames[k].frame.id == 5) EXPECT_EQ(frames[k].frame.data[0], 0xCF) << "only the status query follows the stop";
        const std::string text = readText(log);
        EXPECT_EQ(text.back(), '\n') << "the trace ends on a whole line";
    }
}

TEST_F(Tool, InterruptedUpgradeSaysWhereItStoppedAndHowToStartAgain) {
    writeBytes(file("fw.bin"), randomBytes(20000, 11));
    // Chunk answers stop coming after the twentieth: the upgrade waits there, retrying.
    const fs::path log = file("upgrade.log");
    const pid_t pid = spawn({"--trace", log.string(), "--timeout", "200", "--sim-faults", "drop=1,code=0xF2,skip=20", "upgrade",
                             "--retries", "100", file("fw.bin").string(), "+", "info"});
    ASSERT_TRUE(waitForRequests(log, 0xF2, 21)) << "the chunk whose answer is lost went out";
    kill(pid, SIGINT);
    const Outcome r = finish(pid);
    EXPECT_EQ(r.status, 130) << r.err;
    // The position of the chunk the upgrade waited on: the last one sent.
    uint32_t position = 0;
    for (const auto& f : trace(log))
        if (f.frame.id == 5 && f.frame.data[0] == 0xF2)
            position = f.frame.data[1] | uint32_t{f.frame.data[2]} << 8 | uint32_t{f.frame.data[3]} << 16;
    ASSERT_GT(position, 0u);
    char where[48];
    std::snprintf(where, sizeof where, "before the chunk at position 0x%06X", position);
    EXPECT_CONTAINS(r.err, "writing the firmware image " + file("fw.bin").string() + " interrupted: stopped after " +
                               std::to_string(position) + " of 20000 bytes");
    EXPECT_CONTAINS(r.err, where);
    EXPECT_CONTAINS(r.err, "in the middle of an upgrade with an incomplete image");
    EXPECT_CONTAINS(r.err, "Start again from the beginning with 'zugripper upgrade " + file("fw.bin").string() + "'");
    EXPECT_CONTAINS(r.err, "not run: 'info'");
    EXPECT_EQ(r.out, "");
}

TEST_F(Tool, SecondInterruptExitsAtOnce) {
    writeBytes(file("fw.bin"), randomBytes(20000, 12));
    // A long reply timeout: the first signal is seen only when the present wait ends.
    const fs::path log = file("upgrade.log");
    const pid_t pid = spawn({"--trace", log.string(), "--timeout", "5000", "--sim-faults", "drop=1,code=0xF2,skip=2", "upgrade",
                             "--retries", "100", file("fw.bin").string()});
    ASSERT_TRUE(waitForRequests(log, 0xF2, 3)) << "the chunk whose answer is lost went out";
    kill(pid, SIGINT);
    // Two signals that reach the tool before it runs again count as one (under an emulator on a
    // busy machine, 50 ms can pass without it running): the second goes again until it exits.
    for (int i = 0; i < 100 && !exited(pid); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        kill(pid, SIGINT);
    }
    const Outcome r = finish(pid);
    EXPECT_EQ(r.status, 130);
    EXPECT_CONTAINS(r.err, "zugripper: interrupted again: exiting at once");
    EXPECT_EQ(r.err.find("stopped after"), std::string::npos) << "the first signal had not been acted on: " << r.err;
}

TEST_F(Tool, InterruptedLogDumpClosesTheUpload) {
    const fs::path log = file("dump-trace.log");
    const pid_t pid = spawn({"--trace", log.string(), "--timeout", "200", "--sim-faults", "drop=1,code=0xE1,skip=8", "log", "dump",
                             "--retries", "100", file("dump.log").string()});
    // The last progress line before the reads stall at byte 32 (a tenth of the way at a time).
    ASSERT_TRUE(waitForOutput("log 28 B"));
    kill(pid, SIGINT);
    const Outcome r = finish(pid);
    EXPECT_EQ(r.status, 130) << r.err;
    unsigned stopped = 0;
    const size_t at = r.err.find("uploading the log of device 5 interrupted: stopped after ");
    ASSERT_NE(at, std::string::npos) << r.err;
    std::sscanf(r.err.c_str() + at, "uploading the log of device 5 interrupted: stopped after %u of ", &stopped);
    EXPECT_TRUE(stopped == 28 || stopped == 32) << r.err;
    EXPECT_CONTAINS(r.err, "the upload was closed (0xE2, confirmed by the device)");
    EXPECT_CONTAINS(r.err, "holds the first " + std::to_string(stopped) + " bytes only");
    EXPECT_EQ(readBytes(file("dump.log")).size(), stopped);
    const auto frames = trace(log);
    ASSERT_FALSE(frames.empty());
    size_t lastRequest = 0;
    for (size_t k = 0; k < frames.size(); ++k)
        if (frames[k].frame.id == 5) lastRequest = k;
    EXPECT_EQ(frames[lastRequest].frame.data[0], 0xE2) << "the upload's stop is the last request";
}

TEST_F(Tool, InterruptedWatchEndsTheChainAndPutsTheRateBack) {
    const fs::path log = file("watch.log");
    const pid_t pid = spawn({"--trace", log.string(), "status", "--watch", "--rate", "50", "+", "enable", "+", "move", "8000", "--wait"});
    ASSERT_TRUE(waitForOutput("position"));
    kill(pid, SIGINT);
    const Outcome r = finish(pid);
    EXPECT_EQ(r.status, 130) << r.err;
    EXPECT_CONTAINS(r.err, "watching the status interrupted");
    EXPECT_CONTAINS(r.err, "not run: 'enable', 'move'");
    EXPECT_CONTAINS(r.err, "update rate of device 5 set back to 0 Hz");  // the virtual gripper streamed nothing before
    std::vector<std::string> requests;
    for (const auto& f : trace(log))
        if (f.frame.id == 5) requests.push_back(zucli::hexBytes(f.frame.data, 3));
    EXPECT_EQ(requests, (std::vector<std::string>{"EE3200", "EE0000"})) << "no enable, no move";
}

#endif

TEST_F(Tool, WatchPutsBackARateThisRunSetAndASecondWatchWorks) {
    const fs::path log = file("watch2.log");
    const Outcome r = zugripper({"--trace", log.string(), "--json", "set-rate", "--update", "20", "+", "status", "--watch", "--rate",
                                 "100", "--count", "3", "+", "status", "--watch", "--count", "2"});
    ASSERT_EQ(r.status, 0) << r.err;
    const auto v = r.json();
    ASSERT_EQ(v.size(), 6u);  // set-rate, three frames, two frames
    std::vector<std::string> requests;
    for (const auto& f : trace(log))
        if (f.frame.id == 5) requests.push_back(zucli::hexBytes(f.frame.data, 3));
    EXPECT_EQ(requests, (std::vector<std::string>{"EE1400", "EE6400", "EE1400"}));
}

// ---- Messages: what was attempted, what came back, what to do ------------------------------------

TEST_F(Tool, HomeOnADisabledGripperSaysWhatMoveSays) {
    const Outcome home = zugripper({"home"});
    const Outcome move = zugripper({"move", "3000"});
    EXPECT_EQ(home.status, 7) << home.err;
    EXPECT_EQ(move.status, 7);
    const std::string why = "device 5 has motion disabled; enable it first";
    EXPECT_CONTAINS(home.err, "homing failed: " + why);
    EXPECT_CONTAINS(move.err, why);
    const Outcome braked = zugripper({"enable", "+", "stop", "--value", "2", "+", "home"});
    EXPECT_EQ(braked.status, 7);
    EXPECT_CONTAINS(braked.err, "has its brake engaged; release it with brake-release");
}

TEST_F(Tool, JsonCoversUsageErrorsHelpAndVersion) {
    const Outcome unknown = zugripper({"--json", "frobnicate"});
    EXPECT_EQ(unknown.status, 2);
    auto v = unknown.json();
    ASSERT_EQ(v.size(), 1u);
    EXPECT_EQ(v[0]["error"]["attempted"].string, "reading the command line");
    EXPECT_EQ(v[0]["error"]["message"].string, "unknown command 'frobnicate'");

    const Outcome help = zugripper({"--json", "move", "-h"});
    EXPECT_EQ(help.status, 0);
    v = help.json();
    ASSERT_EQ(v.size(), 1u);
    EXPECT_EQ(v[0]["usage"].string, "usage: zugripper move [options] POSITION");
    bool wait = false;
    for (const Json& o : v[0]["options"].array) wait = wait || o["name"].string == "--wait";
    EXPECT_TRUE(wait);

    const Outcome version = zugripper({"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_CONTAINS(version.out, "zugripper ");
    EXPECT_CONTAINS(version.out, "library: ZuCanServoLib-");
    EXPECT_CONTAINS(version.out, "package: ZuGripperLib ");
    v = zugripper({"--json", "--version"}).json();
    ASSERT_EQ(v.size(), 1u);
    EXPECT_EQ(v[0]["tool"].string.rfind("zugripper ", 0), 0u);
    EXPECT_EQ(v[0]["package"].string.substr(13), v[0]["tool"].string.substr(10)) << "one version for tool and package";
}


// ---- Commands people expect ----------------------------------------------------------------------

TEST_F(Tool, SaveKeepsTheSettingsOverAReset) {
    const std::vector<std::string> set = {"--json", "pid", "set", "speed", "11", "12", "13", "+"};
    std::vector<std::string> saved = set, unsaved = set;
    for (const char* w : {"save", "+", "reset", "+", "pid", "get", "speed"}) saved.push_back(w);
    for (const char* w : {"reset", "+", "pid", "get", "speed"}) unsaved.push_back(w);
    const Outcome kept = zugripper(saved);
    ASSERT_EQ(kept.status, 0) << kept.err;
    auto v = kept.json();
    ASSERT_EQ(v.size(), 4u);
    EXPECT_EQ(v[1]["done"].string, "settings saved");
    EXPECT_EQ(v[1]["device_word"].number, 1) << "the virtual gripper counts its saves";
    EXPECT_EQ(v[3]["speed"]["kp"].number, 11);
    const Outcome lost = zugripper(unsaved);
    ASSERT_EQ(lost.status, 0) << lost.err;
    EXPECT_EQ(lost.json()[2]["speed"]["kp"].number, 80) << "without save, a reset brings the saved gains back";

    const Outcome refused = zugripper({"--sim-faults", "refuse=1,code=0xBF", "save"});
    EXPECT_EQ(refused.status, 11);
    EXPECT_CONTAINS(refused.err, "saving the settings of device 5 failed: device 5 answered the save with flag 0");
}

TEST_F(Tool, ScanFindsTheDevicesThatAnswer) {
    const fs::path log = file("scan.log");
    const Outcome r = zugripper({"--json", "--device", "9", "--trace", log.string(), "scan", "--last", "12", "--probe-timeout", "10"});
    ASSERT_EQ(r.status, 0) << r.err;
    const auto v = r.json();
    ASSERT_EQ(v.size(), 1u);
    EXPECT_EQ(v[0]["found"].number, 1);
    ASSERT_EQ(v[0]["devices"].array.size(), 1u);
    EXPECT_EQ(v[0]["devices"][0]["device"].number, 9);
    EXPECT_EQ(v[0]["devices"][0]["firmware"].string, "ZuGripper FW 3.2.1 virtual");
    EXPECT_EQ(v[0]["devices"][0]["serial_code"].string, "ZG-VIRTUAL-0000000000000000000000001");
    // One probe per identifier in the range, none outside it.
    std::vector<uint32_t> probed;
    for (const auto& f : trace(log))
        if (f.frame.id < 0x100 && f.frame.data[0] == 0xA0) probed.push_back(f.frame.id);
    std::vector<uint32_t> expected;
    for (uint32_t id = 1; id <= 12; ++id) expected.push_back(id);
    EXPECT_EQ(probed, expected);

    const Outcome none = zugripper({"scan", "--first", "20", "--last", "22", "--probe-timeout", "5"});
    EXPECT_EQ(none.status, 0);
    EXPECT_CONTAINS(none.out, "found: 0");
    EXPECT_CONTAINS(none.err, "no device answered within 5 ms");
}

#if !defined(_WIN32)  // real interfaces, script(1) and wait statuses are POSIX matters
TEST_F(Tool, ChangesOfHowTheDeviceIsReachedAreConfirmedOnARealInterface) {
    writeBytes(file("fw.bin"), randomBytes(100, 13));
    ASSERT_EQ(zugripper({"config", "dump", file("settings.json").string()}).status, 0);
    struct Row {
        std::vector<std::string> args;
        const char* change;
    } rows[] = {
        {{"set-id", "9"}, "give device 5 the identifier 9"},
        {{"set-rate", "--canfd", "500000,2000000"}, "set the CAN FD rates of device 5 to 500000 and 2000000"},
        {{"enable", "+", "upgrade", "FW"}, "write the firmware image"},
        {{"config", "restore", "SETTINGS", "--save"}, "that differ from device 5's (loop gains, protection, modes, calibration), and save"},
    };
    for (const Row& row : rows) {
        std::vector<std::string> args = {"--can", "nosuchcan9"};
        for (std::string a : row.args)
            args.push_back(a == "FW" ? file("fw.bin").string() : a == "SETTINGS" ? file("settings.json").string() : a);
        // Standard input is not a terminal here: nobody can say yes.
        const Outcome asked = zugripper(args);
        EXPECT_EQ(asked.status, 2) << row.change << ": " << asked.err;
        EXPECT_CONTAINS(asked.err, row.change);
        EXPECT_CONTAINS(asked.err, "add --yes to go ahead");
        EXPECT_EQ(asked.err.find("opening nosuchcan9"), std::string::npos) << "asked before the interface is opened";
        args.push_back("--yes");
        const Outcome yes = zugripper(args);
        EXPECT_EQ(yes.status, 4) << row.change << ": --yes goes on to open the interface";
    }
    // The virtual gripper is no device a person can lose; the update rate changes no way of
    // reaching a device (the interface is then opened without a question: exit 4 here).
    EXPECT_EQ(zugripper({"set-id", "9"}).status, 0);
    EXPECT_EQ(zugripper({"--can", "nosuchcan9", "set-rate", "--update", "0"}).status, 4);

    // On a terminal (script(1) gives the tool one) the person is asked, and only a yes goes on.
    if (!launcher().empty()) GTEST_SKIP() << "script(1) cannot start a program built for another machine";
    if (std::system("command -v script >/dev/null 2>&1") != 0) GTEST_SKIP() << "no script(1) to give the tool a terminal";
    struct Answer {
        const char* typed;
        int status;
        const char* says;
    } answers[] = {{"n", 2, "not confirmed: nothing was sent"}, {"", 2, "not confirmed"}, {"y", 4, "opening nosuchcan9 failed"}};
    for (const Answer& a : answers) {
        const std::string command = std::string("printf '") + a.typed + "\n' | script -qec \"'" + ZUGRIPPER_EXE +
                                    "' --can nosuchcan9 set-id 9\" /dev/null >'" + file("tty").string() + "' 2>&1";
        const int raw = std::system(command.c_str());
        ASSERT_TRUE(WIFEXITED(raw));
        EXPECT_EQ(WEXITSTATUS(raw), a.status) << "answer '" << a.typed << "'";
        const std::string screen = readText(file("tty"));
        EXPECT_CONTAINS(screen, "On nosuchcan9 this run will:\r\n  - give device 5 the identifier 9");
        EXPECT_CONTAINS(screen, "Go ahead? [y/N]");
        EXPECT_CONTAINS(screen, a.says);
    }
}
#endif

// ---- Settings backup and restore ----------------------------------------------------------------

// What the settings file of a device with some settings changed from the defaults holds.
class Settings : public Tool {
protected:
    void SetUp() override {
        Tool::SetUp();
        saved_ = file("settings.json");
        const Outcome r = zugripper({"pid", "set", "position", "400", "10", "1", "+", "protection", "set", "0x0105", "+", "comm-mode", "set",
                                     "1", "2", "3", "4", "+", "calibrate", "points", "set", "2", "100", "200", "7", "+", "calibrate",
                                     "polynomial", "set", "3", "4", "-2.5", "5", "+", "config", "dump", saved_.string()});
        ASSERT_EQ(r.status, 0) << r.err;
    }
    // The codes of the requests in a trace that change a setting.
    std::vector<int> writes(const fs::path& log) {
        std::vector<int> codes;
        for (const auto& f : trace(log))
            if (f.frame.id == 5 && zucli::findCode(f.frame.data[0]) &&
                std::string(zucli::findCode(f.frame.data[0])->name).rfind("set-", 0) == 0)
                codes.push_back(f.frame.data[0]);
        return codes;
    }
    fs::path saved_;
};

TEST_F(Settings, DumpHoldsEverySettingTheDeviceReportsWithItsIdentity) {
    const auto doc = zucli::parseJson(readText(saved_));
    ASSERT_TRUE(doc) << readText(saved_);
    const Json& d = *doc;
    EXPECT_EQ(d["format"].string, "zugripper-config");
    EXPECT_EQ(d["schema_version"].number, 1);
    EXPECT_EQ(d["header"]["firmware"].string, "ZuGripper FW 3.2.1 virtual");
    EXPECT_EQ(d["header"]["serial_code"].string, "ZG-VIRTUAL-0000000000000000000000001");
    EXPECT_EQ(d["header"]["device"].number, 5);
    const Json& s = d["settings"];
    EXPECT_EQ(s["position_gains"]["kp"].number, 400);
    EXPECT_EQ(s["speed_gains"]["kp"].number, 80);
    EXPECT_EQ(s["protection"]["word"].number, 0x0105);
    EXPECT_EQ(s["comm_mode"]["bytes"][3].number, 4);
    EXPECT_EQ(s["motion_curve"]["curve"].number, 0);
    EXPECT_EQ(s["encoder_rated"]["value"].number, 4096);
    EXPECT_EQ(s["encoder_limit"]["counts"].number, 10000);
    EXPECT_TRUE(s.has("control_pair") && s.has("control_word"));
    ASSERT_EQ(s["calibration_points"].array.size(), 8u);
    EXPECT_EQ(s["calibration_points"][2]["word9"].number, 200);
    EXPECT_EQ(s["calibration_points"][2]["byte11"].number, 7);
    ASSERT_EQ(s["calibration_polynomial"].array.size(), 8u);
    EXPECT_EQ(s["calibration_polynomial"][3]["coefficient"].number, -2.5);
    // What the device takes but reports nowhere is named, so that nobody expects it back.
    std::string writeOnly;
    for (const Json& w : d["write_only"].array) writeOnly += w["setting"].string + ";";
    EXPECT_EQ(writeOnly, "pure current;CAN FD rates;RS-485 rate;status update rate;force report;log settings;");

    // "-" and no FILE: the same document on standard output.
    const Outcome out = zugripper({"config", "dump"});
    ASSERT_EQ(out.status, 0) << out.err;
    const auto fresh = zucli::parseJson(out.out);
    ASSERT_TRUE(fresh) << out.out;
    EXPECT_EQ((*fresh)["settings"]["position_gains"]["kp"].number, 100);
}

TEST_F(Settings, DiffShowsWhatDiffersFromTheDevice) {
    const Outcome text = zugripper({"config", "diff", saved_.string()});
    ASSERT_EQ(text.status, 0) << text.err;
    EXPECT_CONTAINS(text.out, "differences: 11\n");
    for (const char* line : {"  position_gains.kp: file 400, device 100\n", "  protection.word: file 261, device 3\n",
                             "  comm_mode.bytes: file [1,2,3,4], device [0,1,0,0]\n", "  calibration_points[2].word9: file 200, device 0\n",
                             "  calibration_points[2].word3: file 1000, device 0 (read-only)\n",
                             "  calibration_polynomial[3].coefficient: file -2.5, device 0\n"})
        EXPECT_CONTAINS(text.out, line);
    const Outcome json = zugripper({"--json", "config", "diff", saved_.string()});
    ASSERT_EQ(json.status, 0);
    const auto v = json.json();
    ASSERT_EQ(v.size(), 1u);
    EXPECT_EQ(v[0]["differences"].number, 11);
    EXPECT_EQ(v[0]["differing"][0]["setting"].string, "position_gains");
    EXPECT_EQ(v[0]["differing"][0]["file"].number, 400);
    EXPECT_TRUE(v[0]["differing"][0]["restorable"].boolean);
}

TEST_F(Settings, RestoreWritesOnlyWhatDiffersAndVerifiesIt) {
    const fs::path log = file("restore.log");
    const Outcome r = zugripper({"--json", "--trace", log.string(), "config", "restore", saved_.string(), "+", "config", "diff",
                                 saved_.string()});
    ASSERT_EQ(r.status, 0) << r.err;
    const auto v = r.json();
    ASSERT_EQ(v.size(), 2u);
    std::string written;
    for (const Json& w : v[0]["written"].array) written += w.string + " ";
    EXPECT_EQ(written, "position_gains protection comm_mode calibration_points[2] calibration_polynomial[3] ");
    EXPECT_EQ(v[0]["verified"].number, 5);
    EXPECT_TRUE(v[0]["failed"].array.empty());
    EXPECT_EQ(v[1]["differences"].number, 0) << r.out;
    // One write per entry that differed, nothing else.
    EXPECT_EQ(writes(log), (std::vector<int>{0xA4, 0xA9, 0xC1, 0xB0, 0xB3}));

    // A coefficient that is no number (a NaN the device holds) travels as its bits, and comes back as they were.
    std::string nan = readText(saved_);
    nan.replace(nan.find("\"coefficient\":-2.5"), 18, "\"coefficient\":\"0x7FC00001\"");
    std::ofstream(file("nan.json")) << nan;
    const Outcome n = zugripper({"--json", "config", "restore", file("nan.json").string(), "+", "calibrate", "polynomial", "get", "3", "+",
                                 "config", "dump", file("again.json").string()});
    ASSERT_EQ(n.status, 0) << n.err;
    EXPECT_EQ(n.json()[1]["coefficient_bits"].number, 0x7FC00001);
    EXPECT_CONTAINS(readText(file("again.json")), "{\"index\":3,\"second\":4,\"coefficient\":\"0x7FC00001\",\"trailer\":5}");

    // --save stores them: a reset brings them back.
    const Outcome saved = zugripper({"--json", "config", "restore", saved_.string(), "--save", "+", "reset", "+", "pid", "get", "position"});
    ASSERT_EQ(saved.status, 0) << saved.err;
    const auto s = saved.json();
    ASSERT_EQ(s.size(), 3u);
    EXPECT_TRUE(s[0]["saved"].boolean);
    EXPECT_EQ(s[2]["position"]["kp"].number, 400);
}

TEST_F(Settings, RestoreSaysWhatItCouldNotRestoreAndWhy) {
    const fs::path log = file("refused.log");
    const Outcome r = zugripper({"--json", "--trace", log.string(), "--sim-faults", "refuse=1,code=0xA9", "config", "restore",
                                 saved_.string(), "--save"});
    EXPECT_EQ(r.status, 11) << r.err;
    const auto v = r.json();
    ASSERT_EQ(v.size(), 2u);
    ASSERT_EQ(v[0]["failed"].array.size(), 1u);
    EXPECT_EQ(v[0]["failed"][0]["setting"].string, "protection");
    EXPECT_CONTAINS(v[0]["failed"][0]["why"].string, "writing the protection word: device 5 refused the command");
    EXPECT_EQ(v[0]["verified"].number, 4);  // the others are restored all the same
    EXPECT_FALSE(v[0]["saved"].boolean) << "nothing is saved while a setting is missing";
    std::string notRestored;
    for (const Json& n : v[0]["not_restored"].array) notRestored += n["setting"].string + ": " + n["why"].string + "\n";
    EXPECT_CONTAINS(notRestored, "CAN FD rates: write-only");
    EXPECT_EQ(v[1]["error"]["message"].string, "1 setting entry could not be restored (listed under 'failed')");
    const std::vector<int> codes = writes(log);
    EXPECT_EQ(std::count(codes.begin(), codes.end(), 0xBF), 0) << "no save";

    // A file from another gripper restores its settings, not its identity or its stroke.
    std::string other = readText(saved_);
    other.replace(other.find("ZG-VIRTUAL-0000000000000000000000001"), 36, "ZG-OTHER-000000000000000000000000007");
    other.replace(other.find("\"counts\":10000"), 14, "\"counts\":12000");
    std::ofstream(file("other.json")) << other;
    const Outcome o = zugripper({"--json", "config", "restore", file("other.json").string()});
    ASSERT_EQ(o.status, 0) << o.err;
    const auto ov = o.json();
    ASSERT_EQ(ov.size(), 1u);
    EXPECT_CONTAINS(ov[0]["not_restored"][0]["setting"].string, "encoder_limit.counts");
    EXPECT_CONTAINS(ov[0]["not_restored"][0]["why"].string, "read-only");
    EXPECT_CONTAINS(ov[0]["notes"][0].string, "serial code 'ZG-OTHER-000000000000000000000000007'");
}

TEST_F(Settings, DamagedOrForeignFileIsRefusedWithNothingSent) {
    const std::string good = readText(saved_);
    auto edited = [&](const std::string& from, const std::string& to) {
        std::string t = good;
        const size_t at = t.find(from);
        EXPECT_NE(at, std::string::npos) << from;
        return at == std::string::npos ? t : t.replace(at, from.size(), to);
    };
    fs::create_directories(file("adir"));
    struct Row {
        std::string content;  // empty: the path is a directory
        const char* message;
    } rows[] = {
        {good.substr(0, good.size() / 2), "it is not valid JSON (line "},
        {std::string(100000, '['), "it is not valid JSON (line 1"},  // nesting without end is no settings file either
        {edited("\"schema_version\": 1", "\"schema_version\": 2"), "its schema version is 2; this tool reads version 1 only"},
        {edited("\"format\": \"zugripper-config\"", "\"format\": \"other\""), "it is no zugripper settings file"},
        {edited("\"kp\":400", "\"kp\":\"400\""), "settings.position_gains.kp must be a whole number from 0 to 65535"},
        {edited("\"kp\":400", "\"kp\":70000"), "settings.position_gains.kp must be a whole number from 0 to 65535"},
        {edited("\"kp\":400,", ""), "settings.position_gains.kp is missing"},
        {edited("\"curve\":0", "\"curve\":9"), "settings.motion_curve.curve is 9, which the device does not take: expected 0 to 3"},
        {edited("\"value\":4096", "\"value\":0"), "settings.encoder_rated.value is 0, which the device does not take"},
        {edited("\"position_gains\"", "\"torque_gains\""), "settings.torque_gains is no setting this tool knows"},
        {edited("{\"index\":3,", "{\"index\":4,"), "settings.calibration_points[3].index must be 3: the entries stand in order"},
        {edited("\"bytes\":[1,2,3,4]", "\"bytes\":[1,2,3]"), "settings.comm_mode.bytes must be an array of 4 bytes"},
        {edited("\"coefficient\":-2.5", "\"coefficient\":1e39"), "must be a finite number within the float range"},
        {edited("\"coefficient\":-2.5", "\"coefficient\":\"0x7FC0\""), "or its bits as \"0x\" and 8 hex digits"},
        {"", "is a directory, not a settings file"},
    };
    for (const Row& row : rows) {
        const fs::path path = row.content.empty() ? file("adir") : file("edited.json");
        if (!row.content.empty()) std::ofstream(path, std::ios::binary) << row.content;
        for (const char* command : {"restore", "diff"}) {
            const fs::path log = file("nothing.log");
            fs::remove(log);
            const Outcome r = zugripper({"--trace", log.string(), "config", command, path.string()});
            EXPECT_EQ(r.status, 3) << row.message << "\n" << r.err;
            EXPECT_CONTAINS(r.err, "reading the settings file " + path.string() + " failed: ");
            EXPECT_CONTAINS(r.err, row.message);
            EXPECT_CONTAINS(r.err, "nothing was sent");
            EXPECT_FALSE(fs::exists(log)) << "the transport was opened: " << row.message;
        }
    }
}

TEST_F(Tool, BashCompletionOffersCommandsAndOptions) {
#if defined(_WIN32)
    GTEST_SKIP() << "bash completion runs under bash on POSIX systems";
#else
    if (!launcher().empty()) GTEST_SKIP() << "bash cannot start a program built for another machine";
#endif
    struct Row {
        std::vector<std::string> words;
        const char* expected;
    } rows[] = {
        {{"pi"}, "pid\n"},
        {{"pid", "s"}, "set\nstep\n"},
        {{"enable", "+", "calibrate", "po"}, "points\npolynomial\n"},
        {{"move", "100", "--wa"}, "--wait\n--wait-limit\n"},
        {{"--trace", ""}, "@files\n"},  // a file name: the shell completes it
    };
    for (const Row& row : rows) {
        std::vector<std::string> args = {"__complete"};
        args.insert(args.end(), row.words.begin(), row.words.end());
        const Outcome r = zugripper(args);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, row.expected) << row.words.back();
    }
    // The installed script asks the tool.
    const std::string command = std::string("bash -c 'source ") + ZUGRIPPER_COMPLETION + "; COMP_WORDS=(" + ZUGRIPPER_EXE +
                                " log d); COMP_CWORD=2; _zugripper; echo \"${COMPREPLY[@]}\"' >'" + file("stdout").string() + "'";
    ASSERT_EQ(std::system(command.c_str()), 0);
    EXPECT_EQ(readText(file("stdout")), "dump\n");
}


// ---- Seeing the bus -------------------------------------------------------------------------------

TEST_F(Tool, DecodeShowsWhatTheToolSentAndWhatCameBack) {
    writeBytes(file("fw.bin"), randomBytes(3000, 14));
    struct Row {
        const char* name;
        std::vector<std::string> run;
        std::vector<std::string> lines;   // parts of the decoded text
        const char* stat;                 // a figure of --stats
        double atLeast;
    } rows[] = {
        {"commands and a refusal",
         {"enable", "+", "protection", "get", "+", "set-id", "9", "--key", "77"},
         {"-> 5   0xC0 motion-enable              value=1", "<- 5   0xC0 motion-enable              flag=1  (",
          "0xA8 get-protection", "word=0x0003", "new_id=9 key=0x0000004D", "REFUSED (reason 2: wrong key)"},
         "refusals", 1},
        {"a lost reply", {"--timeout", "30", "--sim-faults", "drop=1,code=0xC0", "enable"}, {"NO REPLY before the end"},
         "unanswered", 1},
        {"chunks sent again", {"--timeout", "30", "--sim-faults", "drop=1,code=0xF2,skip=3,max=2", "upgrade", "FW"},
         {"0xF1 upgrade-start", "state=", "0xF2 upgrade-data", "RETRY 1", "NO REPLY", "0xF3 upgrade-finish"}, "retries", 2},
        {"status frames", {"status", "--watch", "--rate", "100", "--count", "3"},
         {"0xCF motion", "idle     position   5000", "(sent unasked)", "0xEE set-update-rate"}, "periodic", 3},
        {"other nodes", {"--sim-faults", "foreign=1,foreign-count=2,max=1", "enable"}, {"7E0  other node  00"}, "other_nodes", 2},
        {"a damaged reply", {"--timeout", "1000", "--sim-faults", "corrupt-code=1,max=1", "enable"},
         {"0x40 ?", "UNKNOWN CODE (a damaged reply?)"}, "unknown_codes", 1},
    };
    for (const Row& row : rows) {
        const fs::path log = file("bus.log");
        std::vector<std::string> args = {"--trace", log.string()};
        for (const auto& a : row.run) args.push_back(a == "FW" ? file("fw.bin").string() : a);
        zugripper(args);
        const Outcome text = zugripper({"decode", log.string(), "--stats"});
        EXPECT_EQ(text.status, 0) << row.name << ": " << text.err;
        for (const auto& l : row.lines) EXPECT_CONTAINS(text.out, l);
        EXPECT_CONTAINS(text.out, "frames per identifier:");
        if (trace(log).size() > 1) EXPECT_CONTAINS(text.out, "bus load: ");  // a load needs a span of time

        const Outcome json = zugripper({"--json", "decode", log.string(), "--stats"});
        ASSERT_EQ(json.status, 0) << row.name;
        const auto v = json.json();
        ASSERT_FALSE(v.empty()) << row.name;
        // One object per frame of the trace, then the figures.
        EXPECT_EQ(v.back()["stats"]["frames"].number, static_cast<double>(trace(log).size())) << row.name;
        EXPECT_GE(v.back()["stats"][row.stat].number, row.atLeast) << row.name << ": " << row.stat;
        EXPECT_EQ(v.front()["frame"]["kind"].string, "request") << row.name;
    }

    const Outcome missing = zugripper({"decode", file("none.log").string()});
    EXPECT_EQ(missing.status, 3);
    EXPECT_CONTAINS(missing.err, "reading the log " + file("none.log").string() + " failed");
}

// candump -L on vcan0 in the real-bus guest test, while the tool ran info, a motion chain and
// status queries against the virtual gripper serving there, and another program put three frames
// of other kinds (classic, CAN FD with and without the bit-rate switch) on the reply identifier.
TEST_F(Tool, DecodeReadsACandumpLogOfTheRealBus) {
    const std::string log = std::string(ZUGRIPPER_TEST_DATA) + "/vcan0-candump.log";
    const Outcome text = zugripper({"decode", log, "--stats"});
    ASSERT_EQ(text.status, 0) << text.err;
    EXPECT_EQ(text.err, "") << "every line is a frame";
    for (const char* part : {"0xF0 get-version                segment=0x00 text=\"ZuGrip\"  (", "(reply frame 5)",
                             "0x01 ?                          data=0102  UNKNOWN CODE", "idle     position   9000",
                             "round trip: 77 replies", "requests 77, replies 81, unanswered 0"})
        EXPECT_CONTAINS(text.out, part);
    const auto v = zugripper({"--json", "decode", log, "--stats"}).json();
    ASSERT_EQ(v.size(), 162u);
#if !defined(_WIN32)  // through a POSIX shell
    // The same from standard input, as from a pipe out of candump.
    std::string runner;
    for (const auto& word : launcher()) runner += "'" + word + "' ";
    const std::string piped = runner + "'" + ZUGRIPPER_EXE + "' decode - <'" + log + "' >'" + file("piped").string() + "'";
    ASSERT_EQ(std::system(piped.c_str()), 0);
    EXPECT_EQ(readText(file("piped")), zugripper({"decode", log}).out);
#endif
    EXPECT_EQ(v.back()["stats"]["unknown_codes"].number, 3);
    EXPECT_GT(v.back()["stats"]["bus_load_percent"].number, 0);
}

TEST_F(Tool, MonitorNeedsARealInterfaceAndSendsNothing) {
#if defined(_WIN32)
    GTEST_SKIP() << "monitor listens on SocketCAN, which exists on Linux only";
#endif
    const Outcome sim = zugripper({"monitor"});
    EXPECT_EQ(sim.status, 2);
    EXPECT_CONTAINS(sim.err, "monitor listens on a real interface: give --can IFACE");
    const Outcome missing = zugripper({"--can", "nosuchcan9", "monitor", "--duration", "10"});
    EXPECT_EQ(missing.status, 4);
    EXPECT_CONTAINS(missing.err, "opening nosuchcan9 failed");

    // On a virtual CAN interface, where the kernel has one or can make one: frames another program
    // puts on the bus are decoded and paired.
    const std::string iface = "zgmon" + std::to_string(::getpid() % 10000);
    if (std::system(("ip link add dev " + iface + " type vcan >/dev/null 2>&1 && ip link set " + iface + " mtu 72 up").c_str()) != 0)
        GTEST_SKIP() << "no vcan interface can be made here (needs root and the vcan module)";
    const pid_t pid = spawn({"--can", iface, "monitor", "--count", "3", "--duration", "20000", "--stats"});
    ASSERT_TRUE(waitForOutput("listening on " + iface));
    std::system(("cansend " + iface + " 005##1C001 && cansend " + iface + " 105##1C001 && cansend " + iface + " 7E0##100").c_str());
    const Outcome r = finish(pid);
    std::system(("ip link del " + iface).c_str());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_CONTAINS(r.out, "-> 5   0xC0 motion-enable");
    EXPECT_CONTAINS(r.out, "<- 5   0xC0 motion-enable              flag=1  (");
    EXPECT_CONTAINS(r.out, "other node");
    EXPECT_CONTAINS(r.out, "requests 1, replies 1, unanswered 0");
}


// ---- Tuning with a picture -------------------------------------------------------------------------

// Renders an SVG with a real renderer; false (with the reason) when none is installed.
bool renderSvg(const fs::path& svg, const fs::path& png, std::string& why) {
    if (std::system("command -v rsvg-convert >/dev/null 2>&1") != 0) {
        why = "rsvg-convert (librsvg2-bin) is not installed";
        return false;
    }
    const std::string command = "rsvg-convert '" + svg.string() + "' -o '" + png.string() + "' 2>/dev/null";
    why = "rsvg-convert failed on the plot";
    return std::system(command.c_str()) == 0 && fs::file_size(png) > 1000;
}

TEST_F(Tool, PidStepMeasuresTheStepWritesSamplesAndAPlot) {
    const fs::path log = file("step.log");
    const Outcome r = zugripper({"--trace", log.string(), "enable", "+", "pid", "step", "8000", "--csv", file("step.csv").string(),
                                 "--plot", file("step.svg").string()});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_CONTAINS(r.out, "rise time: ");
    EXPECT_CONTAINS(r.out, "overshoot");
    EXPECT_CONTAINS(r.out, "settling time: ");
    EXPECT_CONTAINS(r.out, "clock: device");
    // The samples: a header, then one line per status, position moving from 5000 to 8000.
    std::istringstream csv(unixLines(readText(file("step.csv"))));
    std::string line;
    while (std::getline(csv, line) && line.rfind("# ", 0) == 0) {}  // the figures, as comments
    EXPECT_EQ(line, "ms,position,speed,current,target");
    int rows = 0, first = -1, last = -1;
    double previous = -1;
    while (std::getline(csv, line)) {
        ++rows;
        double ms;
        int position, speed, current, target;
        ASSERT_EQ(std::sscanf(line.c_str(), "%lf,%d,%d,%d,%d", &ms, &position, &speed, &current, &target), 5) << line;
        EXPECT_GE(ms, previous);
        previous = ms;
        EXPECT_EQ(target, 8000);
        if (first < 0) first = position;
        last = position;
    }
    EXPECT_GT(rows, 200) << "status at a high rate";
    EXPECT_EQ(first, 5000);
    EXPECT_EQ(last, 8000);
    // The rate went up for the step and back down after it.
    std::vector<std::string> rates;
    for (const auto& f : trace(log))
        if (f.frame.id == 5 && f.frame.data[0] == 0xEE) rates.push_back(zucli::hexBytes(f.frame.data, 3));
    EXPECT_EQ(rates, (std::vector<std::string>{"EEE803", "EE0000"}));

    const std::string svg = readText(file("step.svg"));
    EXPECT_CONTAINS(svg, "<svg ");
    EXPECT_CONTAINS(svg, "target 8000");
    std::string why;
    if (!renderSvg(file("step.svg"), file("step.png"), why)) {
        if (why.find("not installed") != std::string::npos) GTEST_SKIP() << why;
        ADD_FAILURE() << why;
    }
}

#if defined(ZUCLI_HAVE_SIM)
// The virtual gripper's drive runs the loops with the gains that pid set wrote; its model alone
// (zusim::simulateStep) gives the step response those gains make. The tool, timing the samples by
// the device's clock, must find the model's figures: rise and settling time to within two samples
// (2 ms), the overshoot to within half a percent of the step. And the gains must show in them.
TEST_F(Tool, PidStepFiguresMatchTheDriveModelAndFollowTheGains) {
    struct Row {
        unsigned kp;
        unsigned speed;
    } rows[] = {{100, 20000}, {400, 20000}, {20, 20000}, {100, 5000}};
    std::vector<double> rise;
    for (const Row& row : rows) {
        const std::string name = "position kp " + std::to_string(row.kp) + " at " + std::to_string(row.speed);
        const Outcome r = zugripper({"--json", "pid", "set", "position", std::to_string(row.kp), "10", "1", "+", "enable", "+", "pid",
                                     "step", "6000", "--speed", std::to_string(row.speed), "--duration", "1500"});
        ASSERT_EQ(r.status, 0) << name << ": " << r.err;
        const auto v = r.json();
        ASSERT_EQ(v.size(), 3u) << name;
        const Json& step = v[2];
        ASSERT_EQ(step["clock"].string, "device") << name;

        zusim::StepRun run;
        run.gains.position = PidGains{static_cast<uint16_t>(row.kp), 10, 1};
        run.from = 5000;
        run.to = 6000;
        run.speedLimit = row.speed;
        run.currentLimit = 500;  // the device's own force limit: the move gives none
        run.duration = 1.5;
        const zusim::StepFigures model = zusim::stepFigures(zusim::simulateStep(run), 5000, 6000, 0.02);
        ASSERT_GT(model.riseSeconds, 0) << name;
        ASSERT_GT(model.settlingSeconds, 0) << name;
        // Under a target's emulator the tool takes stream frames late by however far the
        // emulation falls behind the device's clock: there only the shape of the figures counts.
        if (launcher().empty()) {
            EXPECT_NEAR(step["rise_time_ms"].number, model.riseSeconds * 1000, 2) << name;
            EXPECT_NEAR(step["settling_time_ms"].number, model.settlingSeconds * 1000, 2) << name;
        }
        EXPECT_NEAR(step["overshoot_percent"].number, model.overshootPercent, 0.5) << name;
        rise.push_back(step["rise_time_ms"].number);
        if (row.kp == 400) EXPECT_GT(step["overshoot_percent"].number, 3) << "a stiff position loop overshoots";
    }
    ASSERT_EQ(rise.size(), 4u);
    EXPECT_LT(rise[1], rise[0]) << "a stiffer position loop rises faster";
    EXPECT_GT(rise[2], 2 * rise[0]) << "a weak one much slower";
    EXPECT_GT(rise[3], rise[0]) << "a lower speed limit rises slower";

    const Outcome disabled = zugripper({"pid", "step", "8000"});
    EXPECT_EQ(disabled.status, 7);
    EXPECT_CONTAINS(disabled.err, "stepping to position 8000 failed: device 5 has motion disabled");
}
#endif

}  // namespace
