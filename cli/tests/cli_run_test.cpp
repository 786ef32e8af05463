// The built zugripper tool, run as a process against the virtual gripper: output and exit status
// of every subcommand in text and JSON, the frames it puts on the bus (read back from its
// trace), transfers checked against what the virtual gripper stored, and injected faults.
#include "candump.hpp"
#include "json_reader.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#if defined(_WIN32)
#  include <io.h>
#  include <process.h>
#  include <sys/stat.h>
#  include <windows.h>
#else
#  include <spawn.h>
#  include <sys/wait.h>
#  include <unistd.h>
#endif

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#if !defined(_WIN32)
extern char** environ;
#endif

namespace fs = std::filesystem;
using zutest::Json;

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
            auto v = zutest::parseJson(line);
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

std::string hexOf(const uint8_t* data, size_t n) {
    std::string s;
    char buf[4];
    for (size_t i = 0; i < n; ++i) {
        std::snprintf(buf, sizeof buf, "%02X", data[i]);
        s += buf;
    }
    return s;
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
#else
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

    Outcome zugripper(const std::vector<std::string>& args) {
        const fs::path out = file("stdout"), err = file("stderr");
#if defined(_WIN32)
        // The child inherits this process's standard handles: they point at the files while it runs.
        Outcome run;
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
            return run;
        }
        run.status = static_cast<int>(status);
        run.out = unixLines(readText(out));
        run.err = unixLines(readText(err));
        return run;
#else
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        std::vector<std::string> argv = launcher();
        argv.push_back(ZUGRIPPER_EXE);
        argv.insert(argv.end(), args.begin(), args.end());
        std::vector<char*> cargv;
        for (auto& a : argv) cargv.push_back(a.data());
        cargv.push_back(nullptr);
        pid_t pid;
        Outcome run;
        if (posix_spawn(&pid, argv[0].c_str(), &actions, nullptr, cargv.data(), environ) != 0) {
            ADD_FAILURE() << "cannot start " << argv[0];
            return run;
        }
        posix_spawn_file_actions_destroy(&actions);
        int wstatus = 0;
        waitpid(pid, &wstatus, 0);
        run.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
        run.out = readText(out);
        run.err = readText(err);
        return run;
#endif
    }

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
};

#define EXPECT_CONTAINS(haystack, needle) EXPECT_NE((haystack).find(needle), std::string::npos) << (haystack)

// ---- Command line ----------------------------------------------------------------------------

TEST_F(Tool, HelpListsEveryCommandAndTheExitStatusTable) {
    const Outcome r = zugripper({"-h"});
    EXPECT_EQ(r.status, 0);
    for (const char* command : {"info", "status", "enable", "disable", "home", "move", "stop", "brake-release", "clear-fault",
                                "pid", "protection", "comm-mode", "calibrate", "log", "upgrade", "set-id", "set-rate",
                                "reset", "demo"})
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
        {{"pid", "-h"}, "usage: zugripper pid get|set ..."},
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
        {{"--timeout", "0", "info"}, "--timeout must be at least 1 ms"},
        {{"pid", "set", "torque", "1", "2", "3"}, "unknown loop 'torque'"},
        {{"info", "extra"}, "unexpected argument 'extra'"},
        {{"info", "--speed", "3"}, "unknown option '--speed'"},
        {{"--sim-faults", "drop=2", "info"}, "invalid --sim-faults"},
        {{"--can", "can0", "--sim", "info"}, "--can and --sim exclude each other"},
        {{"set-rate"}, "give --canfd, --rs485 or --update"},
        {{"upgrade", "--start-timeout", "0", "fw.bin"}, "--start-timeout must be at least 1 ms"},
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
        if (f.frame.id == 0x005) requests.push_back(hexOf(f.frame.data, f.frame.len));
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
    EXPECT_EQ(requests, 1);  // 0xEE, the update rate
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
        EXPECT_EQ(hexOf(frames[last].frame.data, std::strlen(row.request) / 2), row.request) << name;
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
        sent = sent || (f.frame.id == 5 && hexOf(f.frame.data, f.frame.len) == "CF01401F204E0000");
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
    const Outcome r = zugripper({"--json", "--sim-save-image", file("stored.bin").string(), "upgrade", file("fw.bin").string()});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(readBytes(file("stored.bin")), image);
    const auto v = r.json();
    ASSERT_EQ(v.size(), 1u);
    EXPECT_EQ(v[0]["verdict"].string, "accepted");
    EXPECT_EQ(v[0]["bytes"].number, 5000);
    EXPECT_EQ(static_cast<uint32_t>(v[0]["crc32"].number), crc32Bitwise(image));
    EXPECT_EQ(static_cast<uint32_t>(v[0]["device_value"].number), crc32Bitwise(image));
    EXPECT_EQ(v[0]["chunk_limit"].number, 48);  // the device's limit is below the proposed 60
    EXPECT_EQ(v[0]["chunks"].number, (5000 + 47) / 48);
    EXPECT_EQ(v[0]["retries"].number, 0);
}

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
        {"one reply late", "late=1,late-ticks=60,code=0xF2,skip=5,max=1", 1, 2},
    };
    for (const Row& row : rows) {
        fs::remove(file("stored.bin"));
        const Outcome r = zugripper({"--json", "--timeout", "40", "--sim-faults", row.faults, "--sim-save-image",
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
        {"image too large for the device",
         {"upgrade", "--start-timeout", "200", file("huge.bin").string()},
         11,
         {"starting the upgrade failed: device 5 cannot take an image of 1572864 bytes"}},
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
    // which echoes the same position, completes it or is told apart by its position.
    const Outcome r = zugripper({"--json", "--timeout", "40", "--sim-faults", "late=1,late-ticks=60,code=0xE1,max=1",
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
    struct Row {
        const char* faults;
        int status;
        const char* message;
    } rows[] = {
        {"drop=1", 10, "enabling motion failed: no reply from device 5 within 40 ms"},
        {"wrong-id=1", 10, "no reply from device 5 within 40 ms"},
        {"corrupt-code=1", 10, "no reply from device 5 within 40 ms"},
        {"refuse=1", 11, "enabling motion failed: device 5 refused the command"},
        {"corrupt-flag=1", 11, "device 5 refused the command"},
        {"foreign=1,foreign-count=300", 11, "device 5 refused the command"},  // crowded out: the hook aged
    };
    for (const Row& row : rows) {
        const Outcome text = zugripper({"--timeout", "40", "--sim-faults", row.faults, "enable"});
        EXPECT_EQ(text.status, row.status) << row.faults;
        EXPECT_CONTAINS(text.err, row.message);
        EXPECT_EQ(text.out, "");

        const Outcome json = zugripper({"--timeout", "40", "--sim-faults", row.faults, "--json", "enable"});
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
    const Outcome r = zugripper({"--json", "--timeout", "40", "--sim-faults", "drop=1,code=0xC9", "enable", "+", "home", "+", "status"});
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

    const Outcome refused = zugripper({"set-id", "0"});
    EXPECT_EQ(refused.status, 11);
    EXPECT_CONTAINS(refused.err, "device 5 refused the new identifier (reason 0x00000001)");
    const Outcome wrongKey = zugripper({"set-id", "9", "--key", "77"});
    EXPECT_EQ(wrongKey.status, 11);
    EXPECT_CONTAINS(wrongKey.err, "(reason 0x00000002)");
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

}  // namespace
