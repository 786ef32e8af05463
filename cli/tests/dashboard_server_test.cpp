// SPDX-License-Identifier: Apache-2.0
// The built dashboard as a process, talked to over HTTP as pages and other clients would, while
// they all talk at once (the sanitizer builds run it too): a page that watches, requests that are
// refused, a controlling page lost in the middle of its move, and Ctrl-C.
#include <gtest/gtest.h>

#include <httplib.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <regex>
#include <sstream>
#include <thread>

extern char** environ;

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

std::string readText(const fs::path& p) {
    std::ostringstream text;
    text << std::ifstream(p, std::ios::binary).rdbuf();
    return text.str();
}

// Waits up to a minute for check: a busy 2-core machine, or a sanitizer build, is slow.
template <class Check>
bool eventually(Check check) {
    for (auto end = std::chrono::steady_clock::now() + 60s; std::chrono::steady_clock::now() < end; std::this_thread::sleep_for(20ms))
        if (check()) return true;
    return false;
}

// A page's live connection: the events as they came, until the page goes away.
class Page {
public:
    Page(const std::string& host, int port, const std::string& token)
        : thread_([this, host, port, token] {
              httplib::Client client(host, port);
              client.set_read_timeout(60, 0);
              client.Get(("/api/events?token=" + token).c_str(), [this](const char* data, size_t n) {
                  std::lock_guard lock(mutex_);
                  events_.append(data, n);
                  return !gone_.load();
              });
          }) {}
    ~Page() {
        leave();
        thread_.join();
    }
    void leave() { gone_ = true; }
    std::string events() const {
        std::lock_guard lock(mutex_);
        return events_;
    }
    std::string id() const {
        std::smatch m;
        const std::string e = events();
        return std::regex_search(e, m, std::regex(R"re("page":"(p[0-9]+)")re")) ? m[1].str() : "";
    }
    // The state and position of the last status batch, "" when none came.
    std::pair<std::string, int> status() const {
        const std::string e = events();
        const size_t at = e.rfind("\"status\":{\"state\":\"");
        if (at == std::string::npos) return {"", -1};
        std::smatch m;
        const std::string tail = e.substr(at);
        if (!std::regex_search(tail, m, std::regex(R"re("state":"([a-z]+)".*?"position":(-?[0-9]+))re"))) return {"", -1};
        return {m[1].str(), std::stoi(m[2].str())};
    }

private:
    mutable std::mutex mutex_;
    std::string events_;
    std::atomic<bool> gone_{false};
    std::thread thread_;
};

TEST(DashboardServer, PagesWatchRefusalsAnswerALostPageStopsItsMove) {
    const fs::path dir = fs::temp_directory_path() / ("zugripper-dashboard-test-" + std::to_string(getpid()));
    fs::create_directories(dir);
    const std::string out = (dir / "out").string(), err = (dir / "err").string();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::vector<std::string> args{ZUGRIPPER_EXE, "dashboard", "--listen", "127.0.0.1:0", "--rate", "500"};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    struct Reap {
        pid_t pid;
        ~Reap() {
            if (pid > 0 && ::kill(pid, SIGKILL) == 0) ::waitpid(pid, nullptr, 0);
        }
    } reap{pid};

    std::smatch url;
    std::string printed;  // what url's matches point into
    ASSERT_TRUE(eventually([&] {
        printed = readText(out);
        return std::regex_search(printed, url, std::regex(R"re(http://127\.0\.0\.1:([0-9]+)/\?token=([0-9a-f]{32}))re"));
    })) << readText(err);
    const int port = std::stoi(url[1].str());
    const std::string token = url[2].str();
    httplib::Client client("127.0.0.1", port);
    client.set_read_timeout(60, 0);
    auto post = [&](const std::string& body, const std::string& page, httplib::Headers extra = {}) {
        httplib::Headers h{{"X-Zu-Token", token}, {"X-Zu-Page", page}};
        for (auto& e : extra) h.insert(e);
        return client.Post("/api/command", h, body, "application/json");
    };

    auto first = std::make_unique<Page>("127.0.0.1", port, token);
    ASSERT_TRUE(eventually([&] { return first->id() == "p1"; }));
    Page second("127.0.0.1", port, token);
    ASSERT_TRUE(eventually([&] { return !second.id().empty(); }));
    ASSERT_TRUE(eventually([&] { return second.status().first == "idle"; })) << second.events().substr(0, 400);

    // Refusals from several clients at once, while the pages stream: each answered, none served.
    const std::vector<std::pair<std::string, httplib::Headers>> refused = {
        {"{\"words\":[\"enable\"]}", {{"X-Zu-Token", "0"}}},
        {"{\"words\":[\"enable\"]}", {{"Origin", "http://evil.example"}}},
        {"{\"words\":[\"enable\"]}", {{"X-Zu-Page", second.id()}}},  // the page that watches
        {"{\"words\":[\"move\",\"70000\"]}", {}},
        {"{\"words\":[\"serve\"]}", {}},
        {"{\"words\":[\"upgrade\",\"/etc/passwd\"]}", {}},
        {"{\"words\":", {}},
        {std::string("\0\xff\x01", 3), {}},
    };
    std::atomic<int> wrong{0};
    std::vector<std::thread> clients;
    for (int t = 0; t < 4; ++t)
        clients.emplace_back([&, t] {
            httplib::Client c("127.0.0.1", port);
            c.set_read_timeout(60, 0);
            for (int k = 0; k < 25; ++k) {
                const auto& [body, extra] = refused[static_cast<size_t>(t * 25 + k) % refused.size()];
                httplib::Headers h{{"X-Zu-Token", token}, {"X-Zu-Page", "p1"}};
                for (const auto& e : extra) h.erase(e.first), h.insert(e);
                const auto r = c.Post("/api/command", h, body, "application/json");
                if (!r || r->status < 400 || r->status >= 500) ++wrong;
            }
        });
    for (auto& c : clients) c.join();
    EXPECT_EQ(wrong, 0);

    // What the tool says about an uploaded file names the file the person chose, never the
    // server's own file: a failure of the tool's parser, and the record of an upgrade.
    const struct {
        const char* what;
        std::string image;
        int status;
        const char* shown;
    } uploads[] = {
        {"an empty image", "", 400, "reading the image gripper-fw.bin"},
        {"an image installed", std::string(100, '\x5A'), 200, "\"image\":\"gripper-fw.bin\""},
    };
    for (const auto& u : uploads) {
        SCOPED_TRACE(u.what);
        const httplib::Headers h{{"X-Zu-Token", token}, {"X-Zu-Page", "p1"}};
        const auto up = client.Post("/api/upload?name=C%3A%5Cimages%2Fgripper-fw.bin", h, u.image,  // C:\\images/gripper-fw.bin
                                    "application/octet-stream");
        ASSERT_TRUE(up && up->status == 200) << (up ? up->body : "no answer");
        std::smatch upload;
        ASSERT_TRUE(std::regex_search(up->body, upload, std::regex("\"(upload:[0-9]+)\""))) << up->body;
        const auto done = post("{\"words\":[\"upgrade\",\"" + upload[1].str() + "\"]}", "p1");
        ASSERT_TRUE(done) << "no answer";
        EXPECT_EQ(done->status, u.status) << done->body;
        EXPECT_NE(done->body.find(u.shown), std::string::npos) << done->body;
        EXPECT_EQ(done->body.find("upload-"), std::string::npos) << done->body;
    }

    // The controlling page starts a slow move and goes away in the middle of it.
    auto r = post("{\"words\":[\"enable\"]}", "p1");
    ASSERT_TRUE(r && r->status == 200 && r->body.find("\"ok\":true") != std::string::npos) << (r ? r->body : "no answer");
    r = post("{\"words\":[\"move\",\"9500\",\"--speed\",\"1000\"]}", "p1");
    ASSERT_TRUE(r && r->status == 200 && r->body.find("\"ok\":true") != std::string::npos) << (r ? r->body : "no answer");
    ASSERT_TRUE(eventually([&] { return second.status().first == "moving"; }));
    first->leave();
    first.reset();
    ASSERT_TRUE(eventually([&] { return second.status().first != "moving"; })) << "the device went on moving";
    const int stoppedAt = second.status().second;
    EXPECT_LT(stoppedAt, 9000);
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(second.status().second, stoppedAt);

    // Ctrl-C ends it as it ends the command line's live views.
    ASSERT_EQ(::kill(pid, SIGINT), 0);
    int status = 0;
    ASSERT_TRUE(eventually([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }));
    reap.pid = 0;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 130) << readText(err);
    fs::remove_all(dir);
}

}  // namespace
