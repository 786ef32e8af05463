// SPDX-License-Identifier: Apache-2.0
// The dashboard's gate, its reading of the page's requests and its pages' roles, without a server.
#include "dashboard/gate.hpp"
#include "dashboard/hub.hpp"
#include "dashboard/requests.hpp"

#include <gtest/gtest.h>

#include <random>

using namespace zucli::dash;

namespace {

// Thirty-two lower-case hex digits, the form TokensAreFreshAndLong demands of newToken().
// Configuration and requests share it, so a refused row fails only through the one thing it
// changes.
const std::string kToken = "0123456789abcdef0123456789abcdef";

// The rows spell the same port out again in Host, Origin and cookie name. Changing it here alone
// would turn the rows that expect 200 into refusals.
GateConfig gate(std::string name = {}) {
    GateConfig c;
    c.token = kToken;
    c.port = 41234;
    c.listenName = std::move(name);
    return c;
}

// The request is filled by position: Host, optional Origin, then the token from header and query,
// then the cookie line. listenName comes last with a default so that rows without a --listen name
// can leave it out.
struct GateCase {
    const char* name;
    RequestView request;
    int status;
    std::string listenName = {};
};

// A token in one of the three places is enough for 200. The 401 rows have a fitting Host and lack
// the right token; the 403 rows carry the right token with an unfitting Host or Origin. No row
// gets both wrong, so the order of the two checks is not pinned here.
TEST(DashboardGate, TokenHostAndOriginDecide) {
    const std::string port = ":41234";
    // The wrong token differs from the right one in its last digit alone and the partial one is
    // its first 16 digits, so a comparison that stops early or accepts a prefix fails here. The
    // cookie's name carries the port, which keeps apart dashboards on the same host.
    const std::vector<GateCase> cases = {
        {"token in the header", {"127.0.0.1" + port, std::nullopt, kToken, "", ""}, 200},
        {"token in the query", {"localhost" + port, std::nullopt, "", kToken, ""}, 200},
        {"token in the page's cookie", {"[::1]" + port, std::nullopt, "", "", "a=b; zugripper-41234=" + kToken}, 200},
        {"the page's own origin", {"127.0.0.1" + port, "http://127.0.0.1" + port, kToken, "", ""}, 200},
        {"the name --listen gave", {"bench-pc" + port, "http://bench-pc" + port, kToken, "", ""}, 200, "bench-pc"},
        {"no token", {"127.0.0.1" + port, std::nullopt, "", "", ""}, 401},
        {"a wrong token", {"127.0.0.1" + port, std::nullopt, "0123456789abcdef0123456789abcdee", "", ""}, 401},
        {"part of the token", {"127.0.0.1" + port, std::nullopt, kToken.substr(0, 16), "", ""}, 401},
        {"the cookie of another dashboard", {"127.0.0.1" + port, std::nullopt, "", "", "zugripper-41235=" + kToken}, 401},
        {"a foreign origin", {"127.0.0.1" + port, "http://evil.example", kToken, "", ""}, 403},
        {"an opaque origin", {"127.0.0.1" + port, "null", kToken, "", ""}, 403},
        {"another scheme", {"127.0.0.1" + port, "https://127.0.0.1" + port, kToken, "", ""}, 403},
        {"the origin of another port", {"127.0.0.1" + port, "http://127.0.0.1:8080", kToken, "", ""}, 403},
        {"a name pointed at 127.0.0.1 (DNS rebinding)", {"evil.example" + port, "http://evil.example" + port, kToken, "", ""}, 403},
        {"a rebinding name without its origin", {"evil.example" + port, std::nullopt, kToken, "", ""}, 403},
        {"another port in Host", {"127.0.0.1:41235", std::nullopt, kToken, "", ""}, 403},
        {"no Host", {"", std::nullopt, kToken, "", ""}, 403},
        {"a Host without a port", {"127.0.0.1", std::nullopt, kToken, "", ""}, 403},
        {"a name that only starts like localhost", {"localhost.evil.example" + port, std::nullopt, kToken, "", ""}, 403},
    };
    for (const auto& c : cases) EXPECT_EQ(admit(c.request, gate(c.listenName)).status, c.status) << c.name;
}

TEST(DashboardGate, TokensAreFreshAndLong) {
    // Thirty-two hex digits hold 128 bits, so two random tokens do not come out equal by chance in
    // practice.
    const std::string a = newToken(), b = newToken();
    EXPECT_EQ(a.size(), 32u);
    EXPECT_EQ(a.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_NE(a, b);
}

// Plays the store of uploads with a single known entry. The empty string means the name is
// unknown, and pageCommand must turn that into a refusal, as the row with upload:2 checks.
std::string uploads(const std::string& name) { return name == "upload:1" ? "/srv/upload-1" : ""; }
// Gives the same path on each call so that the expected words can spell it out.
std::string fresh(const std::string&) { return "/srv/out-7"; }

struct CommandCase {
    const char* name;
    std::vector<std::string> words;
    std::vector<std::string> expected;  // empty: refused
    bool motion = false;
};

// Accepted rows show the three rewrites: upload:1 becomes its stored path, a dump gets the
// server's path as its third word, and pid step gets --csv with that path at the end. Refused rows
// name a file, transport, device or command that is not the page's to choose.
TEST(DashboardRequests, PageWordsBecomeToolWordsOrAreRefused) {
    const std::vector<CommandCase> cases = {
        {"a move", {"move", "8000", "--speed", "2000"}, {"move", "8000", "--speed", "2000"}, true},
        {"a step keeps its samples", {"pid", "step", "6000"}, {"pid", "step", "6000", "--csv", "/srv/out-7"}, true},
        {"an uploaded image", {"upgrade", "upload:1", "--chunk", "48"}, {"upgrade", "/srv/upload-1", "--chunk", "48"}},
        {"a restore of an uploaded file", {"config", "restore", "upload:1", "--save"}, {"config", "restore", "/srv/upload-1", "--save"}},
        {"a log dump into the server's file", {"log", "dump", "--retries", "5"}, {"log", "dump", "/srv/out-7", "--retries", "5"}},
        {"a settings dump into the server's file", {"config", "dump"}, {"config", "dump", "/srv/out-7"}},
        {"a path of the server's machine", {"upgrade", "/etc/passwd"}, {}},
        {"an upload nobody made", {"upgrade", "upload:2"}, {}},
        {"an upload where no file goes", {"move", "upload:1"}, {}},
        {"an upgrade without its file", {"upgrade"}, {}},
        {"a dump into a file of the page's choice", {"log", "dump", "/home/me/.bashrc"}, {}},
        {"a trace file", {"move", "8000", "--trace", "/tmp/x"}, {}},
        {"a trace file given at once", {"move", "8000", "--trace=/tmp/x"}, {}},
        {"step samples into a file of the page's choice", {"pid", "step", "6000", "--csv", "/tmp/x"}, {}},
        {"another transport", {"status", "--can", "can1"}, {}},
        {"another device on the quiet", {"move", "1", "--device", "7"}, {}},
        {"a chain", {"enable", "+", "reset"}, {}},
        {"a command the page does not offer", {"serve"}, {}},
        {"the dashboard itself", {"dashboard"}, {}},
        {"a watch of the command line's own", {"status", "--watch"}, {}},
        {"an unknown command", {"movee"}, {}},
    };
    for (const auto& c : cases) {
        try {
            const PageCommand p = pageCommand(c.words, uploads, fresh);
            // This also catches a row that should have been refused: the words returned would not
            // equal its empty list.
            EXPECT_EQ(p.words, c.expected) << c.name;
            EXPECT_EQ(p.motion, c.motion) << c.name;
        } catch (const RequestError& e) {
            // A refusal is right only for a row without expected words; for the others the reason
            // given is printed.
            EXPECT_TRUE(c.expected.empty()) << c.name << ": " << e.what();
            EXPECT_EQ(e.status, 400) << c.name;
        }
    }
}

TEST(DashboardRequests, MalformedBodiesAreRefusedWithAReason) {
    // The NUL row holds the six characters of a JSON escape, not a zero byte, so the reader has to
    // check the word after decoding it. The rows for depth, word count and length must stay beyond
    // the reader's limits if those are raised.
    const std::vector<std::pair<const char*, std::string>> bodies = {
        {"empty", ""},
        {"not JSON", "move 8000"},
        {"cut short", "{\"words\":[\"move\""},
        {"a list", "[\"move\"]"},
        {"no words", "{}"},
        {"no word", "{\"words\":[]}"},
        {"a number as a word", "{\"words\":[\"move\",8000]}"},
        {"words as one string", "{\"words\":\"move 8000\"}"},
        {"an empty word", "{\"words\":[\"\"]}"},
        {"a NUL in a word", std::string("{\"words\":[\"mo\\u0000ve\"]}")},
        {"an unknown member", "{\"words\":[\"stop\"],\"as\":\"root\"}"},
        {"confirmed as text", "{\"words\":[\"stop\"],\"confirmed\":\"yes\"}"},
        {"too deep", std::string(200, '[') + std::string(200, ']')},
        {"too many words", "{\"words\":[" + [] {
             std::string w;
             // The comma goes before each word but the first, giving a well-formed list of 33
             // words that can be refused for its count alone.
             for (int i = 0; i < 33; ++i) w += std::string(i ? "," : "") + "\"1\"";
             return w;
         }() + "]}"},
        {"too long", "{\"words\":[\"" + std::string(20000, 'a') + "\"]}"},
    };
    for (const auto& [name, body] : bodies) {
        try {
            readCommandRequest(body);
            ADD_FAILURE() << name << " was taken";
        } catch (const RequestError& e) {
            // The reader may choose its status from 400 up, while the page's rules above must give
            // exactly 400.
            EXPECT_GE(e.status, 400) << name;
            EXPECT_FALSE(std::string(e.what()).empty()) << name;
        }
    }
    // Without a body that is accepted, a reader that refuses everything would pass this test.
    const CommandRequest ok = readCommandRequest("{\"words\":[\"move\",\"8000\"],\"confirmed\":true}");
    EXPECT_EQ(ok.words, (std::vector<std::string>{"move", "8000"}));
    EXPECT_TRUE(ok.confirmed);
}

// Bodies damaged at random, byte by byte from valid ones and wholly random: each is read or refused
// with a RequestError, and what is read is then taken or refused by the page's rules; nothing else
// may come out of the handler.
TEST(DashboardRequests, DamagedBodiesNeverEscapeAsAnythingButARefusal) {
    const std::vector<std::string> seeds = {"{\"words\":[\"move\",\"8000\",\"--speed\",\"2000\"]}",
                                            "{\"words\":[\"upgrade\",\"upload:1\"],\"confirmed\":false}",
                                            "{\"words\":[\"pid\",\"set\",\"position\",\"400\",\"10\",\"1\"]}"};
    // The fixed seed makes each run try the same bodies, so a failure can be repeated.
    std::mt19937 random(27);
    size_t read = 0, refused = 0;
    for (int round = 0; round < 20000; ++round) {
        std::string body = seeds[static_cast<size_t>(round) % seeds.size()];
        // One round in ten drops the seed body for 0 to 63 random bytes; the empty body is among
        // them.
        if (round % 10 == 9) {
            body.assign(random() % 64, '\0');
            for (char& c : body) c = static_cast<char>(random());
        } else {
            // n is drawn once, before the loop, so each body gets one to four edits.
            for (unsigned k = 0, n = 1 + random() % 4; k < n; ++k) {
                const size_t at = random() % body.size();
                switch (random() % 3) {
                case 0: body[at] = static_cast<char>(random()); break;
                case 1: body.erase(at, 1 + random() % 3); break;
                // The literal has eleven characters, and index 11 is its terminating NUL, so zero
                // bytes are inserted too.
                default: body.insert(at, 1, "{}[]\",:\\0a-"[random() % 12]); break;
                }
                // An erase can remove the last byte, and the next edit would then take a remainder
                // by zero.
                if (body.empty()) body = "{";
            }
        }
        try {
            const CommandRequest r = readCommandRequest(body);
            pageCommand(r.words, uploads, fresh);
            // Reached only when both calls accept the body. A refusal by either one counts below,
            // so the two counters add up to the number of rounds.
            ++read;
        } catch (const RequestError&) {
            ++refused;
        }
    }
    // Both ways out were taken: the damage reached the page's rules as well as the reader.
    EXPECT_GT(read, 0u);
    EXPECT_GT(refused, 0u);
}

TEST(DashboardHub, OnePageControlsTheOthersWatch) {
    Hub hub;
    // The order matters: the page that joins first gets control.
    const auto first = hub.join(), second = hub.join();
    ASSERT_TRUE(first && second);
    EXPECT_TRUE(hub.controls(first->id));
    EXPECT_FALSE(hub.controls(second->id));
    EXPECT_FALSE(hub.take(second->id));  // control is not taken from a page that has it
    EXPECT_TRUE(hub.leave(first->id));
    // Control falls to nobody when its page leaves; the page still there has to take it.
    EXPECT_EQ(hub.controller(), "");
    EXPECT_FALSE(hub.controls(first->id));
    EXPECT_TRUE(hub.take(second->id));
    EXPECT_FALSE(hub.take(first->id));  // a page gone does not come back in control
    EXPECT_FALSE(hub.leave(first->id));
}

TEST(DashboardHub, APageThatLagsLosesStatusBatchesNotCommands) {
    Hub hub;
    const auto page = hub.join();
    // Empties the queue first, as the role event would otherwise use a place and upset the count
    // below. Zero milliseconds means no waiting.
    hub.take(page, std::chrono::milliseconds(0));  // its role event
    // The last argument marks an event that may be dropped when the queue is full; the done event
    // below goes without it.
    for (size_t i = 0; i < Hub::kMaxQueued + 50; ++i) hub.publish("status", "{}", true);
    hub.publish("done", "{\"command\":\"move\"}");
    const std::string events = hub.take(page, std::chrono::milliseconds(0));
    EXPECT_NE(events.find("event: done"), std::string::npos);
    size_t batches = 0;
    // Stepping one past each hit keeps find from returning the same one for ever.
    for (size_t at = 0; (at = events.find("event: status", at)) != std::string::npos; ++at) ++batches;
    // The done event takes one place. With room for 10, say, 60 batches would be published and 9
    // would remain beside it.
    EXPECT_EQ(batches, Hub::kMaxQueued - 1);
    EXPECT_EQ(hub.take(page, std::chrono::milliseconds(0)), "");
}

}  // namespace
