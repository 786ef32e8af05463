// SPDX-License-Identifier: Apache-2.0
// zugripper dashboard: the gripper live in a browser. A thin layer over the tool: the page sends
// the words of the tool's commands, which run through the same parser, checks and handlers as the
// command line, one at a time on the one thread that talks to the bus; between them that thread
// reads the device's status stream and hands it to the pages in batches. Frames on the bus reach
// the monitor's decoder through the trace.
#include "bus_decoder.hpp"
#include "commands/command.hpp"
#include "commands/live.hpp"
#include "context.hpp"
#include "dashboard/gate.hpp"
#include "dashboard/hub.hpp"
#include "dashboard/requests.hpp"
#include "interrupt.hpp"
#include "json_reader.hpp"
#include "progress.hpp"
#include "socketcan_link.hpp"
#include "sim_backend.hpp"
#include "status_text.hpp"
#include "step.hpp"
#include "trace.hpp"

#include <httplib.h>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <optional>
#include <sstream>
#include <thread>

extern char** environ;

#ifndef ZUCLI_DASHBOARD_PAGE_DIR
#define ZUCLI_DASHBOARD_PAGE_DIR ""
#endif
#ifndef ZUCLI_DASHBOARD_DYGRAPHS_DIR
#define ZUCLI_DASHBOARD_DYGRAPHS_DIR "/usr/share/javascript/dygraphs"
#endif

namespace zucli {

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

// ---- What the command line gave --------------------------------------------------------------

struct ListenAddress {
    std::string host = "127.0.0.1";
    uint16_t port = 0;
    bool loopback = true;
    bool given = false;
};

// The dashboard's checked values.
struct Serving {
    ListenAddress listen;
    uint16_t rate = 100;
    bool open = false;
    std::string pageDir;
    std::string can, simFaults, trace;  // empty: the virtual gripper, none, none
};

ListenAddress listenAddress(const Args& args) {
    ListenAddress a;
    if (!args.has("listen")) return a;
    a.given = true;
    const std::string text = args.get("listen");
    const size_t colon = text.rfind(':');
    int64_t port = -1;
    if (colon == std::string::npos || colon == 0 || !parseNumber(text.substr(colon + 1), port) || port < 0 || port > 65535)
        args.fail("invalid --listen '" + text + "': expected ADDRESS:PORT, such as 127.0.0.1:8080 or [::1]:0 (port 0: any free one)");
    a.host = text.substr(0, colon);
    if (a.host.size() > 2 && a.host.front() == '[' && a.host.back() == ']') a.host = a.host.substr(1, a.host.size() - 2);
    a.port = static_cast<uint16_t>(port);
    a.loopback = a.host == "localhost" || a.host == "::1" || a.host.rfind("127.", 0) == 0;
    return a;
}

bool ipLiteralHost(const std::string& host) {
    return host.find_first_not_of("0123456789.") == std::string::npos || host.find(':') != std::string::npos;
}

// ---- The bus thread's work ------------------------------------------------------------------------

struct Answer {
    int status = 200;
    std::string json;
};

// A file a page uploaded: where the server keeps it, and the name of the file the person chose,
// which the command's records, notes and failures show in place of the server's path.
struct Upload {
    std::string path;
    std::string fileName;
};

// What the page says the chosen file is called: its last path component, without control
// characters, at most 200 bytes; empty when it names none.
std::string chosenFileName(const std::string& given) {
    const size_t slash = given.find_last_of("/\\");
    std::string name;
    for (const char c : slash == std::string::npos ? given : given.substr(slash + 1))
        if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7F && name.size() < 200) name += c;
    return name;
}

// v with every occurrence of from in its texts replaced by to.
Value renamed(const Value& v, const std::string& from, const std::string& to) {
    switch (v.kind()) {
    case Value::Kind::String: {
        std::string text = v.asString();
        for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
            text.replace(at, from.size(), to);
        return text;
    }
    case Value::Kind::Array: {
        Value out = Value::array();
        for (const Value& e : v.elements()) out.push(renamed(e, from, to));
        return out;
    }
    case Value::Kind::Object: {
        Value out = Value::object();
        for (const auto& [key, member] : v.members()) out.set(key, renamed(member, from, to));
        return out;
    }
    default: return v;
    }
}

struct Job {
    dash::PageCommand command;
    std::optional<Upload> upload;  // the file an Upload command reads
    std::unique_ptr<Step> step;
    std::string page;  // who asked; empty for the dashboard's own stop
    std::optional<uint8_t> device;  // a switch of device instead of a command
    std::promise<Answer> answer;
};

std::string errorJson(int status, const std::string& message) {
    Value error = Value::object();
    error.set("message", message).set("http_status", status);
    Value v = Value::object();
    v.set("ok", false).set("error", error);
    return v.json();
}

// A failure the tool's own reporting did not take (an internal error), in the shape of its --json.
Value internalFailure(const std::string& attempted, const std::string& message) {
    Value error = Value::object();
    error.set("attempted", attempted).set("message", "internal error: " + message).set("exit_status", static_cast<int>(ExitInternal));
    return error;
}

std::string readFile(const std::string& path, bool& ok) {
    std::ifstream in(path, std::ios::binary);
    ok = static_cast<bool>(in);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// The samples of a step test from the CSV the step wrote: [ms, position, speed, current].
Value stepSamples(const std::string& path) {
    Value samples = Value::array();
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#' || line[0] == 'm') continue;
        Value row = Value::array();
        std::istringstream fields(line);
        std::string f;
        for (int i = 0; i < 4 && std::getline(fields, f, ','); ++i) row.push(std::strtod(f.c_str(), nullptr));
        samples.push(row);
    }
    return samples;
}

class Dashboard {
public:
    Dashboard(Context& ctx, BusLink& link, std::string tempDir, dash::GateConfig gate, std::string pageDir, std::string dygraphsDir)
        : ctx_(ctx), link_(link), temp_(std::move(tempDir)), gate_(std::move(gate)), pageDir_(std::move(pageDir)),
          dygraphsDir_(std::move(dygraphsDir)) {}

    void routes(httplib::Server& server);
    // The bus thread: status stream and commands until an interrupt.
    void serveBus(uint16_t rate);
    // Frames of the bus as the trace writes them, through the decoder, to the pages.
    void decodeBus(int fd, std::FILE* trace);
    void close() {
        quit_ = true;
        hub_.close();
        jobsChanged_.notify_all();
    }

private:
    // The answers of the routes.
    void events(const httplib::Request& req, httplib::Response& res);
    void command(const httplib::Request& req, httplib::Response& res);
    void stop(const httplib::Request& req, httplib::Response& res);
    void cancel(const httplib::Request& req, httplib::Response& res);
    void control(const httplib::Request& req, httplib::Response& res);
    void device(const httplib::Request& req, httplib::Response& res);
    void upload(const httplib::Request& req, httplib::Response& res);
    void download(const httplib::Request& req, httplib::Response& res);
    void file(const std::string& dir, const std::string& name, httplib::Response& res);

    // The page in control, or an answer that says who is.
    bool inControl(const httplib::Request& req, httplib::Response& res);
    Answer submit(std::unique_ptr<Job> job, bool first = false);
    void pageGone(const std::string& id);
    std::unique_ptr<Job> stopJob();

    void runJob(Job& job);
    // The device's status stream at rate for as long as the dashboard serves it, put back when it
    // ends or the dashboard moves to another device. A device that does not answer leaves the
    // dashboard serving, with no status until it does.
    void streamAt(uint16_t rate);
    std::optional<UpdateRateScope> rateScope_;
    void publishStatus();
    std::string helloJson(const std::string& page);

    Context& ctx_;
    BusLink& link_;
    std::string temp_;
    dash::GateConfig gate_;
    std::string pageDir_, dygraphsDir_;
    dash::Hub hub_;
    std::atomic<bool> quit_{false};

    std::mutex jobsMutex_;
    std::condition_variable jobsChanged_;
    std::deque<std::unique_ptr<Job>> jobs_;
    static constexpr size_t kMaxJobs = 8;

    // What the bus thread does now and the last status seen, for the pages and for a lost page.
    mutable std::mutex stateMutex_;
    std::string running_;       // the command running, empty when none
    std::string runningPage_;
    bool runningMotion_ = false;
    std::string motionPage_;    // the page whose command started the motion the device makes
    std::optional<MotionStatus> last_;
    uint8_t device_ = 0;
    uint16_t rate_ = 0;

    // Files the pages uploaded and the files they may download, by number.
    std::mutex filesMutex_;
    std::map<std::string, Upload> uploads_;         // "upload:3" -> the file
    std::map<std::string, std::pair<std::string, std::string>> downloads_;  // "3" -> path, name
    unsigned nextFile_ = 1;

    // The dashboard's clock: sample times are milliseconds since it started, which the pages add
    // to the wall-clock time of the start to see how far behind the device they plot.
    const Clock::time_point start_ = Clock::now();
    const int64_t startWallMs_ = std::chrono::duration_cast<std::chrono::milliseconds>(
                                     std::chrono::system_clock::now().time_since_epoch()).count();
    double msOf(Clock::time_point at) const { return std::chrono::duration<double, std::milli>(at - start_).count(); }

    // Status frames since the last batch (the bus thread's alone).
    struct Sample {
        double ms;
        MotionStatus status;
    };
    std::vector<Sample> batch_;
    Clock::time_point nextBatch_{};
    double lastKeptMs_ = 0;
    uint64_t frames_ = 0;
    std::deque<Clock::time_point> recent_;  // arrivals within the last second
};


bool inMotion(const MotionStatus& s) {
    return s.statusHigh == static_cast<uint8_t>(MotionState::Moving) || s.statusHigh == static_cast<uint8_t>(MotionState::Homing);
}

// ---- The bus thread ---------------------------------------------------------------------------

void Dashboard::streamAt(uint16_t rate) {
    try {
        rateScope_.emplace(ctx_, rate);
    } catch (const CommandFailure& e) {
        const std::string line = e.attempted + " failed: " + e.what() + "; no status is shown until a rate is set (Live view)";
        std::fprintf(stderr, "zugripper: %s\n", line.c_str());
        Value v = Value::object();
        v.set("line", line);
        hub_.publish("note", v.json());
    }
}

void Dashboard::serveBus(uint16_t rate) {
    streamAt(rate);
    {
        std::lock_guard lock(stateMutex_);
        device_ = ctx_.device;
        rate_ = ctx_.updateRate.value_or(0);
    }
    std::optional<StatusStream> stream(std::in_place, ctx_);
    nextBatch_ = Clock::now();
    // A real signal ends the dashboard; a cancel from a page only the command it was meant for.
    while (!quit_ && interruptSignal() == 0) {
        std::unique_ptr<Job> job;
        {
            std::lock_guard lock(jobsMutex_);
            if (!jobs_.empty()) {
                job = std::move(jobs_.front());
                jobs_.pop_front();
            }
        }
        if (job) {
            publishStatus();
            // One status stream at a time: the commands that watch the stream (a step, a homing
            // that pauses a fast one) open their own.
            stream.reset();
            runJob(*job);
            stream.emplace(ctx_);
            continue;
        }
        // The frames that came since the last batch (each timed as it arrived), then sleep until
        // the next batch is due or a command comes: a wake-up per batch, not one per frame.
        MotionStatus s{};
        Clock::time_point at;
        bool any = false;
        while (stream->next(s, at, 0)) {
            batch_.push_back({msOf(at), s});
            ++frames_;
            recent_.push_back(at);
            any = true;
        }
        if (any) {
            std::lock_guard lock(stateMutex_);
            last_ = s;
        }
        if (Clock::now() >= nextBatch_) publishStatus();
        std::unique_lock lock(jobsMutex_);
        jobsChanged_.wait_until(lock, nextBatch_, [&] { return quit_ || !jobs_.empty(); });
    }
    stream.reset();
    {
        std::lock_guard lock(jobsMutex_);
        quit_ = true;
        for (auto& job : jobs_) job->answer.set_value({503, errorJson(503, "the dashboard is ending")});
        jobs_.clear();
    }
    // Ended while the device moves on a page's command: it stops, as the command line's would.
    std::optional<MotionStatus> last;
    {
        std::lock_guard lock(stateMutex_);
        last = last_;
    }
    if (last && inMotion(*last)) {
        clearCancel();
        ctx_.note("the dashboard ends while device " + std::to_string(ctx_.device) + " moves: stopping it");
        runStep(ctx_, *parseStep({"stop"}));
    }
    rateScope_.reset();
}

// At most this many status samples a second reach the pages; the present values go with every batch.
constexpr double kSampleSpacingMs = 4.0;
constexpr auto kBatchEvery = 25ms;

void Dashboard::publishStatus() {
    nextBatch_ = Clock::now() + kBatchEvery;
    const auto now = Clock::now();
    while (!recent_.empty() && now - recent_.front() > 1s) recent_.pop_front();
    if (batch_.empty()) return;
    Value samples = Value::array();
    for (size_t i = 0; i < batch_.size(); ++i) {
        const Sample& s = batch_[i];
        if (i + 1 != batch_.size() && s.ms - lastKeptMs_ < kSampleSpacingMs) continue;
        lastKeptMs_ = s.ms;
        Value row = Value::array();
        row.push(std::round(s.ms * 10) / 10).push(s.status.value1).push(s.status.value2).push(s.status.value3)
            .push(static_cast<unsigned>(s.status.statusHigh)).push(static_cast<unsigned>(s.status.statusLow));
        samples.push(row);
    }
    const MotionStatus& latest = batch_.back().status;
    Value v = Value::object();
    v.set("samples", samples)
        .set("status", statusValue(latest))
        .set("stroke", extra16(latest, 10))
        .set("frames", static_cast<unsigned long long>(frames_))
        .set("measured_hz", static_cast<unsigned>(recent_.size()));
    batch_.clear();
    hub_.publish("status", v.json(), true);
}

void Dashboard::runJob(Job& job) {
    if (job.device) {
        // The stream of the device left is put back; the new one streams at the rate of the page.
        const uint16_t rate = ctx_.updateRate.value_or(0);
        rateScope_.reset();
        ctx_.device = *job.device;
        ctx_.updateRate.reset();
        streamAt(rate);
        {
            std::lock_guard lock(stateMutex_);
            device_ = *job.device;
            last_.reset();
        }
        Value v = Value::object();
        v.set("ok", true).set("device", static_cast<unsigned>(*job.device));
        hub_.publish("hello", helloJson(""));
        job.answer.set_value({200, v.json()});
        return;
    }
    Value records = Value::array(), notes = Value::array();
    const std::string name = job.command.name;
    ctx_.sink = [&](const Value& record) { records.push(record); };
    // Texts name an upload by the file the person chose, not by the server's file.
    const auto shown = [&job](const Value& v) {
        return job.upload ? renamed(v, job.upload->path, job.upload->fileName) : v;
    };
    ctx_.noteSink = [&](const std::string& text) {
        const Value line = shown(Value(text));
        notes.push(line);
        Value n = Value::object();
        n.set("command", name).set("line", line);
        hub_.publish("note", n.json());
    };
    auto lastProgress = Clock::time_point{};
    Progress::observeThisThread([&](const std::string& label, uint64_t done, uint64_t total) {
        const auto now = Clock::now();
        if (done != 0 && done < total && now - lastProgress < 50ms) return;
        lastProgress = now;
        Value p = Value::object();
        p.set("command", name).set("label", label).set("done", static_cast<unsigned long long>(done))
            .set("total", static_cast<unsigned long long>(total));
        hub_.publish("progress", p.json());
    });
    {
        std::lock_guard lock(stateMutex_);
        running_ = name;
        runningPage_ = job.page;
        runningMotion_ = job.command.motion;
        if (job.command.motion) motionPage_ = job.page;
    }
    {
        Value started = Value::object();
        started.set("command", name).set("page", job.page.empty() ? Value() : Value(job.page));
        hub_.publish("running", started.json());
    }
    clearCancel();
    int exit = ExitOk;
    Value error;
    try {
        // A failure comes back as the command line reports it: a record holding "error".
        exit = runStep(ctx_, *job.step);
    } catch (const std::exception& e) {
        exit = ExitInternal;
        error = internalFailure(name, e.what());
    }
    if (exit != ExitOk && error.kind() == Value::Kind::Null) {
        Value kept = Value::array();
        for (const Value& r : records.elements()) {
            if (const Value* e = r.find("error")) error = *e;
            else kept.push(r);
        }
        records = kept;
    }
    clearCancel();
    Progress::observeThisThread(nullptr);
    ctx_.sink = nullptr;
    ctx_.noteSink = nullptr;
    {
        std::lock_guard lock(stateMutex_);
        running_.clear();
        runningPage_.clear();
        runningMotion_ = false;
        rate_ = ctx_.updateRate.value_or(0);
        device_ = ctx_.device;
    }
    records = shown(records);
    error = shown(error);
    Value v = Value::object();
    v.set("ok", exit == ExitOk).set("command", name).set("exit_status", exit).set("records", records).set("notes", notes);
    if (exit != ExitOk) v.set("error", error);
    if (exit == ExitOk && job.command.file == dash::FileUse::Output) {
        std::lock_guard lock(filesMutex_);
        const std::string id = std::to_string(nextFile_++);
        const std::string base = "device-" + std::to_string(ctx_.device) + (name == "log dump" ? "-log.bin" : "-config.json");
        downloads_[id] = {job.command.path, base};
        v.set("download", "/api/download/" + id).set("file_name", base);
    }
    if (exit == ExitOk && job.command.file == dash::FileUse::StepSamples) {
        v.set("samples", stepSamples(job.command.path));
        std::remove(job.command.path.c_str());
    }
    Value done = Value::object();
    done.set("command", name).set("ok", exit == ExitOk).set("exit_status", exit);
    if (exit != ExitOk) done.set("message", error.find("message") ? error.find("message")->asString() : "");
    hub_.publish("done", done.json());
    hub_.publish("hello", helloJson(""));
    job.answer.set_value({200, v.json()});
}

std::string Dashboard::helloJson(const std::string& page) {
    Value v = Value::object();
    std::lock_guard lock(stateMutex_);
    if (!page.empty()) v.set("page", page);
    v.set("device", static_cast<unsigned>(device_))
        .set("transport", ctx_.transport)
        .set("virtual", ctx_.sim != nullptr)
        .set("rate", static_cast<unsigned>(rate_))
        .set("clock_wall_ms", static_cast<long long>(startWallMs_))
        .set("running", running_.empty() ? Value() : Value(running_))
        .set("controller", hub_.controller().empty() ? Value() : Value(hub_.controller()));
    return v.json();
}

// ---- Bus traffic ------------------------------------------------------------------------------

void Dashboard::decodeBus(int fd, std::FILE* trace) {
    BusDecoder decoder(BusDecoder::Options{});
    std::string pending;
    Value lines = Value::array();
    size_t kept = 0, dropped = 0;
    constexpr size_t kLinesPerBatch = 100;
    auto nextBatch = Clock::now() + 100ms, nextStats = Clock::now() + 1s;
    char buf[16384];
    // One decoded line per event, up to a batch's worth; the rest only counted.
    auto decode = [&](const std::string& line) {
        if (trace) std::fprintf(trace, "%s\n", line.c_str());
        const auto frame = parseCandumpLine(line);
        if (!frame) return;
        for (const Value& event : decoder.feed(*frame)) {
            if (kept < kLinesPerBatch) {
                lines.push(BusDecoder::line(event));
                ++kept;
            } else {
                ++dropped;
            }
        }
    };
    // Until the writer closes its end (the bus is gone) and every line is read.
    bool open = true;
    while (open) {
        pollfd p{fd, POLLIN, 0};
        const int ready = ::poll(&p, 1, 100);
        if (ready < 0 && errno != EINTR) break;
        if (ready > 0) {
            // Everything the pipe holds, then a pause: the frames wait in the pipe (it holds a
            // megabyte, seconds of a busy bus) rather than wake this thread one by one.
            ssize_t n;
            while ((n = ::read(fd, buf, sizeof buf)) > 0) {
                pending.append(buf, static_cast<size_t>(n));
                size_t start = 0, end;
                while ((end = pending.find('\n', start)) != std::string::npos) {
                    decode(pending.substr(start, end - start));
                    start = end + 1;
                }
                pending.erase(0, start);
            }
            if (n == 0) open = false;
            std::this_thread::sleep_for(50ms);
        }
        const auto now = Clock::now();
        if (now >= nextBatch) {
            nextBatch = now + 100ms;
            if (kept || dropped) {
                Value v = Value::object();
                v.set("lines", lines).set("dropped", static_cast<unsigned long long>(dropped));
                hub_.publish("bus", v.json(), true);
                lines = Value::array();
                kept = dropped = 0;
            }
        }
        if (now >= nextStats) {
            nextStats = now + 1s;
            const Value stats = decoder.stats();
            Value v = Value::object();
            v.set("text", BusDecoder::statsText(stats)).set("stats", stats);
            hub_.publish("bus_stats", v.json(), true);
        }
    }
    if (trace) std::fflush(trace);
}

// ---- The routes ---------------------------------------------------------------------------------

std::string pageOf(const httplib::Request& req) { return req.get_header_value("X-Zu-Page"); }

bool Dashboard::inControl(const httplib::Request& req, httplib::Response& res) {
    const std::string page = pageOf(req);
    if (hub_.controls(page)) return true;
    const std::string controller = hub_.controller();
    res.status = 403;
    res.set_content(errorJson(403, controller.empty() ? "no page controls the gripper: take control first"
                                                      : "another page (" + controller + ") controls the gripper; this one watches"),
                    "application/json");
    return false;
}

Answer Dashboard::submit(std::unique_ptr<Job> job, bool first) {
    std::future<Answer> answer = job->answer.get_future();
    {
        std::lock_guard lock(jobsMutex_);
        if (quit_) return {503, errorJson(503, "the dashboard is ending")};
        if (!first && jobs_.size() >= kMaxJobs) return {503, errorJson(503, "too many commands are waiting; try again")};
        if (first) jobs_.push_front(std::move(job));
        else jobs_.push_back(std::move(job));
    }
    jobsChanged_.notify_all();
    // Every job ends: the bus thread answers each one before it leaves.
    return answer.get();
}

std::unique_ptr<Job> Dashboard::stopJob() {
    auto job = std::make_unique<Job>();
    job->command = dash::pageCommand({"stop"}, [](const std::string&) { return std::string(); },
                                     [](const std::string&) { return std::string(); });
    job->step = parseStep(job->command.words);
    return job;
}

void Dashboard::pageGone(const std::string& id) {
    const bool wasController = hub_.leave(id);
    if (!wasController) return;
    bool stop = false;
    {
        std::lock_guard lock(stateMutex_);
        // The page that started the motion can no longer stop it: the tool does.
        if (runningMotion_ && runningPage_ == id) {
            requestCancel();
            stop = true;
        }
        if (motionPage_ == id && last_ && inMotion(*last_)) stop = true;
    }
    if (!stop) return;
    Value v = Value::object();
    v.set("page", id).set("line", "the controlling page went away while its motion ran: stopping it");
    hub_.publish("note", v.json());
    // Answered on the bus thread; nobody waits for it here.
    auto job = stopJob();
    std::future<Answer> answer = job->answer.get_future();
    std::lock_guard lock(jobsMutex_);
    jobs_.push_front(std::move(job));
    jobsChanged_.notify_all();
}

void Dashboard::events(const httplib::Request&, httplib::Response& res) {
    std::shared_ptr<dash::Hub::Page> page = hub_.join();
    if (!page) {
        res.status = 503;
        res.set_content(errorJson(503, "too many pages are connected"), "application/json");
        return;
    }
    const std::string first = dash::eventText("hello", helloJson(page->id));
    res.set_header("Cache-Control", "no-store");
    res.set_chunked_content_provider(
        "text/event-stream",
        [this, page, first, sent = false](size_t, httplib::DataSink& sink) mutable {
            std::string out;
            if (!sent) {
                out = first;
                sent = true;
            } else {
                out = hub_.take(page, 250ms);
                if (hub_.closed()) return false;
                // Written also when nothing happens, so that a page that went away is noticed.
                if (out.empty()) out = ": keep-alive\n\n";
            }
            return sink.write(out.data(), out.size());
        },
        [this, id = page->id](bool) { pageGone(id); });
}

void Dashboard::command(const httplib::Request& req, httplib::Response& res) {
    if (!inControl(req, res)) return;
    auto job = std::make_unique<Job>();
    job->page = pageOf(req);
    try {
        const dash::CommandRequest request = dash::readCommandRequest(req.body);
        job->command = dash::pageCommand(
            request.words,
            [this](const std::string& name) {
                std::lock_guard lock(filesMutex_);
                auto it = uploads_.find(name);
                return it == uploads_.end() ? std::string() : it->second.path;
            },
            [this](const std::string&) {
                std::lock_guard lock(filesMutex_);
                return temp_ + "/out-" + std::to_string(nextFile_++);
            });
        if (!job->command.upload.empty()) {
            std::lock_guard lock(filesMutex_);
            const auto it = uploads_.find(job->command.upload);
            if (it != uploads_.end()) job->upload = it->second;
        }
        // Texts name an upload by the file the person chose, not by the server's file.
        const auto shown = [&job](const Value& v) {
            return job->upload ? renamed(v, job->upload->path, job->upload->fileName) : v;
        };
        // Read and checked by the tool's own parser; its failure is the one the command line
        // reports (--json's error object), with its exit status.
        Value failure;
        Context reporter;
        reporter.sink = [&](const Value& record) {
            if (const Value* e = record.find("error")) failure = *e;
        };
        const int checked = reportingFailures(reporter, [&] {
            job->step = parseStep(job->command.words);
            return static_cast<int>(ExitOk);
        });
        if (checked != ExitOk) {
            Value v = Value::object();
            v.set("ok", false).set("exit_status", checked).set("error", shown(failure));
            res.status = 400;
            res.set_content(v.json(), "application/json");
            return;
        }
        // On a real interface a change of how the device is reached waits for the person's yes.
        if (!ctx_.sim && !request.confirmed) {
            Preflight line;
            {
                std::lock_guard lock(stateMutex_);
                line.device = device_;
            }
            job->step->prepare(line);
            const std::vector<std::string>& changes = line.confirmations;
            if (!changes.empty()) {
                Value list = Value::array();
                for (const auto& c : changes) list.push(c);
                Value v = Value::object();
                v.set("ok", false).set("confirm", list);
                res.status = 409;
                res.set_content(v.json(), "application/json");
                return;
            }
        }
    } catch (const dash::RequestError& e) {
        res.status = e.status;
        res.set_content(errorJson(e.status, e.what()), "application/json");
        return;
    }
    const Answer a = submit(std::move(job));
    res.status = a.status;
    res.set_content(a.json, "application/json");
}

void Dashboard::stop(const httplib::Request&, httplib::Response& res) {
    // Any page may stop the gripper, whether it controls it or watches.
    {
        std::lock_guard lock(stateMutex_);
        if (runningMotion_) requestCancel();
    }
    const Answer a = submit(stopJob(), true);
    res.status = a.status;
    res.set_content(a.json, "application/json");
}

void Dashboard::cancel(const httplib::Request& req, httplib::Response& res) {
    if (!inControl(req, res)) return;
    std::string running;
    {
        std::lock_guard lock(stateMutex_);
        running = running_;
        if (!running.empty()) requestCancel();
    }
    Value v = Value::object();
    v.set("ok", true).set("cancelled", running.empty() ? Value() : Value(running));
    res.set_content(v.json(), "application/json");
}

void Dashboard::control(const httplib::Request& req, httplib::Response& res) {
    const std::string page = pageOf(req);
    if (!hub_.take(page)) {
        inControl(req, res);
        return;
    }
    res.set_content(hub_.roleJson(page), "application/json");
}

void Dashboard::device(const httplib::Request& req, httplib::Response& res) {
    if (!inControl(req, res)) return;
    const std::optional<Json> body = parseJson(req.body);
    int64_t id = -1;
    const Json* given = body && body->has("device") ? &(*body)["device"] : nullptr;
    if (given && given->kind == Json::Kind::Number && given->number == std::floor(given->number)) id = static_cast<int64_t>(given->number);
    if (given && given->kind == Json::Kind::String && !parseNumber(given->string, id)) id = -1;
    if (id < 0 || id > 255) {
        res.status = 400;
        res.set_content(errorJson(400, "expected {\"device\": ID} with a device identifier 0..255"), "application/json");
        return;
    }
    auto job = std::make_unique<Job>();
    job->page = pageOf(req);
    job->device = static_cast<uint8_t>(id);
    const Answer a = submit(std::move(job));
    res.status = a.status;
    res.set_content(a.json, "application/json");
}

void Dashboard::upload(const httplib::Request& req, httplib::Response& res) {
    if (!inControl(req, res)) return;
    std::string name, path;
    {
        std::lock_guard lock(filesMutex_);
        const std::string n = std::to_string(nextFile_++);
        name = "upload:" + n;
        path = temp_ + "/upload-" + n;
    }
    // The page names the file the person chose (?name=); without a name, the upload's own.
    std::string fileName = chosenFileName(req.has_param("name") ? req.get_param_value("name") : "");
    if (fileName.empty()) fileName = name;
    std::ofstream out(path, std::ios::binary);
    out.write(req.body.data(), static_cast<std::streamsize>(req.body.size()));
    out.close();
    if (!out) {
        res.status = 500;
        res.set_content(errorJson(500, "the dashboard could not keep the file"), "application/json");
        return;
    }
    {
        std::lock_guard lock(filesMutex_);
        uploads_[name] = {path, fileName};
    }
    Value v = Value::object();
    v.set("ok", true).set("upload", name).set("bytes", static_cast<unsigned long long>(req.body.size()));
    res.set_content(v.json(), "application/json");
}

void Dashboard::download(const httplib::Request& req, httplib::Response& res) {
    std::pair<std::string, std::string> file;
    {
        std::lock_guard lock(filesMutex_);
        auto it = downloads_.find(req.matches[1]);
        if (it == downloads_.end()) {
            res.status = 404;
            res.set_content(errorJson(404, "no such download"), "application/json");
            return;
        }
        file = it->second;
    }
    bool ok = false;
    const std::string content = readFile(file.first, ok);
    if (!ok) {
        res.status = 404;
        res.set_content(errorJson(404, "the file is gone"), "application/json");
        return;
    }
    res.set_header("Content-Disposition", "attachment; filename=\"" + file.second + "\"");
    res.set_content(content, file.second.size() > 5 && file.second.compare(file.second.size() - 5, 5, ".json") == 0
                                 ? "application/json"
                                 : "application/octet-stream");
}

const char* contentType(const std::string& name) {
    auto ends = [&](const char* e) { return name.size() >= std::strlen(e) && name.compare(name.size() - std::strlen(e), std::string::npos, e) == 0; };
    if (ends(".html")) return "text/html; charset=utf-8";
    if (ends(".js")) return "text/javascript; charset=utf-8";
    if (ends(".css")) return "text/css; charset=utf-8";
    if (ends(".svg")) return "image/svg+xml";
    if (ends(".png")) return "image/png";
    return "application/octet-stream";
}

void Dashboard::file(const std::string& dir, const std::string& name, httplib::Response& res) {
    bool ok = false;
    const std::string content = readFile(dir + "/" + name, ok);
    if (!ok || dir.empty()) {
        res.status = 404;
        res.set_content(errorJson(404, "no such file: " + name), "application/json");
        return;
    }
    res.set_content(content, contentType(name));
}

void Dashboard::routes(httplib::Server& server) {
    // Every request passes the gate first; static files and the API alike.
    server.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
        dash::RequestView view;
        view.host = req.get_header_value("Host");
        if (req.has_header("Origin")) view.origin = req.get_header_value("Origin");
        view.headerToken = req.get_header_value("X-Zu-Token");
        view.queryToken = req.get_param_value("token");
        view.cookieHeader = req.get_header_value("Cookie");
        res.set_header("X-Content-Type-Options", "nosniff");
        res.set_header("Referrer-Policy", "no-referrer");
        res.set_header("Content-Security-Policy", "default-src 'self'; style-src 'self' 'unsafe-inline'; frame-ancestors 'none'");
        const dash::Verdict verdict = dash::admit(view, gate_);
        if (verdict.status != 200) {
            res.status = verdict.status;
            res.set_content(errorJson(verdict.status, verdict.reason), "application/json");
            return httplib::Server::HandlerResponse::Handled;
        }
        // The page's own requests (its scripts, styles) carry the token as a cookie of this port.
        if (!view.queryToken.empty())
            res.set_header("Set-Cookie", dash::cookieName(gate_.port) + "=" + gate_.token + "; Path=/; HttpOnly; SameSite=Strict");
        return httplib::Server::HandlerResponse::Unhandled;
    });
    server.Get("/", [this](const httplib::Request&, httplib::Response& res) { file(pageDir_, "index.html", res); });
    server.Get(R"(/([a-z0-9_-]+\.(js|css|svg|png|html)))",
               [this](const httplib::Request& req, httplib::Response& res) { file(pageDir_, req.matches[1], res); });
    server.Get(R"(/dygraphs/(dygraph\.min\.(js|css)))",
               [this](const httplib::Request& req, httplib::Response& res) { file(dygraphsDir_, req.matches[1], res); });
    server.Get("/api/events", [this](const httplib::Request& req, httplib::Response& res) { events(req, res); });
    server.Post("/api/command", [this](const httplib::Request& req, httplib::Response& res) { command(req, res); });
    server.Post("/api/stop", [this](const httplib::Request& req, httplib::Response& res) { stop(req, res); });
    server.Post("/api/cancel", [this](const httplib::Request& req, httplib::Response& res) { cancel(req, res); });
    server.Post("/api/control", [this](const httplib::Request& req, httplib::Response& res) { control(req, res); });
    server.Post("/api/device", [this](const httplib::Request& req, httplib::Response& res) { device(req, res); });
    server.Post("/api/upload", [this](const httplib::Request& req, httplib::Response& res) { upload(req, res); });
    server.Get(R"(/api/download/([0-9]+))", [this](const httplib::Request& req, httplib::Response& res) { download(req, res); });
    server.set_error_handler([](const httplib::Request&, httplib::Response& res) {
        if (res.body.empty()) res.set_content(errorJson(res.status, "no such request"), "application/json");
    });
    server.set_exception_handler([](const httplib::Request&, httplib::Response& res, std::exception_ptr) {
        res.status = 500;
        res.set_content(errorJson(500, "the dashboard failed to answer this request"), "application/json");
    });
}

// The page's files: the build's or installed copy beside the tool, unless --page-dir names others.
std::string pageDirectory(const Args& args) {
    if (args.has("page-dir")) return args.get("page-dir");
    std::error_code ec;
    const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (!ec) {
        const fs::path installed = exe.parent_path().parent_path() / "share/zugripper/dashboard";
        if (fs::exists(installed / "index.html", ec)) return installed.string();
    }
    return ZUCLI_DASHBOARD_PAGE_DIR;
}

std::string dygraphsDirectory(const std::string& pageDir) {
    std::error_code ec;
    if (fs::exists(fs::path(pageDir) / "dygraphs/dygraph.min.js", ec)) return pageDir + "/dygraphs";
    return ZUCLI_DASHBOARD_DYGRAPHS_DIR;
}

void openBrowser(const std::string& url, const Context& ctx) {
    pid_t pid = 0;
    const char* argv[] = {"xdg-open", url.c_str(), nullptr};
    if (posix_spawnp(&pid, "xdg-open", nullptr, nullptr, const_cast<char* const*>(argv), environ) != 0)
        ctx.note("could not start xdg-open: open the URL above by hand");
}

}  // namespace

Serving parseDashboard(const Args& args) {
    Serving v;
    v.listen = listenAddress(args);
    v.rate = static_cast<uint16_t>(args.number("rate"));
    v.open = args.has("open");
    v.pageDir = pageDirectory(args);
    v.can = args.get("can");
    v.simFaults = args.get("sim-faults");
    v.trace = args.get("trace");
    if (args.has("can") && args.has("sim")) args.fail("--can and --sim exclude each other");
    if (v.pageDir.empty() || !fs::exists(fs::path(v.pageDir) / "index.html"))
        args.fail("the dashboard's page is not in '" + v.pageDir + "' (give its folder with --page-dir)");
    return v;
}

int runDashboard(Context& ctx, const Serving& serving) {
    const ListenAddress& listen = serving.listen;
    const uint16_t rate = serving.rate;
    std::signal(SIGPIPE, SIG_IGN);  // a page that went away is a failed write, not the end of the tool
    // Files of this run: uploads, dumps for download, the step samples, the bus tap.
    std::string tmpl = (std::getenv("TMPDIR") ? std::string(std::getenv("TMPDIR")) : std::string("/tmp")) + "/zugripper-dashboard-XXXXXX";
    if (!::mkdtemp(tmpl.data())) throw ToolFailure(ExitFile, "making the dashboard's folder", std::strerror(errno));
    const std::string temp = tmpl;
    struct RemoveTemp {
        std::string dir;
        ~RemoveTemp() {
            std::error_code ec;
            fs::remove_all(dir, ec);
        }
    } removeTemp{temp};

    // The bus's frames, as the trace writes them, go through a pipe to the decoder of the bus view.
    const std::string fifo = temp + "/bus";
    if (::mkfifo(fifo.c_str(), 0600) != 0) throw ToolFailure(ExitFile, "making the bus view's pipe", std::strerror(errno));
    const int tapRead = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (tapRead < 0) throw ToolFailure(ExitFile, "opening the bus view's pipe", std::strerror(errno));
    ::fcntl(tapRead, F_SETPIPE_SZ, 1 << 20);
    std::FILE* traceFile = nullptr;
    if (!serving.trace.empty()) {
        traceFile = std::fopen(serving.trace.c_str(), "w");
        if (!traceFile) throw ToolFailure(ExitFile, "opening the trace file " + serving.trace, std::strerror(errno));
    }

    std::string error;
    TraceWriter tap;
    std::unique_ptr<SimBackend> sim;
    std::unique_ptr<BusLink> link;
    if (!serving.can.empty()) {
        if (!tap.open(fifo, serving.can, error)) throw ToolFailure(ExitFile, "opening the bus view's pipe", error);
        // The whole bus: the bus view shows every node, and a scan finds them.
        link = std::make_unique<SocketCanLink>(serving.can, ctx.device, ctx.timeout, &tap, std::vector<uint8_t>{}, true);
        if (!link->start(error)) throw ToolFailure(ExitTransport, "opening " + serving.can, error);
    } else {
        sim = SimBackend::create(serving.simFaults, ctx.device, error, 0);
        if (!sim) {
            if (!serving.simFaults.empty()) throw UsageError("invalid --sim-faults: " + error, {});
            throw ToolFailure(ExitTransport, "starting the virtual gripper", error);
        }
        ctx.updateRate = 0;
        if (!tap.open(fifo, SimBackend::kInterface, error)) throw ToolFailure(ExitFile, "opening the bus view's pipe", error);
        link = sim->link(&tap, true);
        ctx.sim = sim.get();
        if (!link->start(error)) throw ToolFailure(ExitTransport, "starting the bus", error);
    }
    ctx.transport = link->name();
    ctx.link = link.get();
    ctx.bus = link->bus();

    dash::GateConfig gate;
    gate.token = dash::newToken();
    if (!listen.loopback && !ipLiteralHost(listen.host)) gate.listenName = listen.host;
    httplib::Server server;
    // A live connection holds a thread for as long as its page is open.
    server.new_task_queue = [] { return new httplib::ThreadPool(2 * dash::Hub::kMaxPages + 8); };
    server.set_keep_alive_timeout(2);
    server.set_payload_max_length(17u << 20);  // an upgrade image holds at most 16 MiB - 1 byte
    int port = listen.port;
    if (port == 0) port = server.bind_to_any_port(listen.host);
    else if (!server.bind_to_port(listen.host, port)) port = -1;
    if (port <= 0) throw ToolFailure(ExitTransport, "listening on " + listen.host + ":" + std::to_string(listen.port), std::strerror(errno));
    gate.port = static_cast<uint16_t>(port);
    const std::string& pageDir = serving.pageDir;
    Dashboard dashboard(ctx, *link, temp, gate, pageDir, dygraphsDirectory(pageDir));
    dashboard.routes(server);

    std::thread http([&] { server.listen_after_bind(); });
    std::thread decoder([&] { dashboard.decodeBus(tapRead, traceFile); });
    struct Joined {
        std::function<void()> end;
        ~Joined() { end(); }
    } joined{[&] {
        dashboard.close();
        server.stop();
        if (http.joinable()) http.join();
        link->stop();
        tap.close();
        if (decoder.joinable()) decoder.join();
        ::close(tapRead);
        if (traceFile) std::fclose(traceFile);
    }};

    const std::string host = listen.host.find(':') != std::string::npos ? "[" + listen.host + "]" : listen.host;
    const std::string url = "http://" + (host == "0.0.0.0" || host == "[::]" ? std::string("127.0.0.1") : host) + ":" +
                            std::to_string(port) + "/?token=" + gate.token;
    if (!listen.loopback)
        std::fprintf(stderr,
                     "zugripper: warning: the dashboard listens on %s, beyond this machine: anyone who can reach it and learns the "
                     "URL's token can move the gripper\n",
                     listen.host.c_str());
    if (ctx.json) {
        Value v = Value::object();
        v.set("ok", true).set("url", url).set("device", static_cast<unsigned>(ctx.device)).set("transport", ctx.transport);
        std::printf("%s\n", v.json().c_str());
    } else {
        std::printf("dashboard: %s\n", url.c_str());
    }
    std::fflush(stdout);
    ctx.note("device " + std::to_string(ctx.device) + " on " + ctx.transport + "; Ctrl-C ends the dashboard");
    if (serving.open) openBrowser(url, ctx);

    // The status stream at the rate asked for, put back when the dashboard ends.
    dashboard.serveBus(rate);
    throw Interruption("serving the dashboard", "the dashboard ended; the update rate was put back (above)");
}

std::vector<CommandSpec> dashboardCommands() {
    OptionSpec pageDir{"page-dir", "DIR", "", true};  // the page's files from another folder (a page in the making)
    return {CommandSpec{
        "dashboard", "", "the gripper live in a browser: status plots, jog and stop, tuning, upgrade, the bus",
        {{"listen", "ADDRESS:PORT", "where to serve the page (default 127.0.0.1 and a free port); another address than "
                                    "this machine's own is warned about"},
         {"open", "", "open the page in the desktop's browser (xdg-open)"},
         fieldOption("rate", "HZ", "status frames per second to plot at the start, ", ZU_CODE_UPDATE_RATE, "rate", Default{100}),
         pageDir},
        {}, stepOf<parseDashboard, runDashboard>,
        "Prints the page's URL, which carries a random token that every request needs; Ctrl-C ends the dashboard\n"
        "(a motion a page started is stopped, the status rate put back).\n",
        true}};
}

}  // namespace zucli
