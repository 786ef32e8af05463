// SPDX-License-Identifier: Apache-2.0
// The pages connected to the dashboard: each has a live connection (server-sent events) with a
// queue of events of its own; one of them controls the gripper, the others watch.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace zucli::dash {

class Hub {
public:
    struct Page {
        std::string id;
        std::deque<std::string> events;  // whole "event: ...\ndata: ...\n\n" texts
        bool gone = false;
    };

    // A page's live connection: it controls when no other page does. Null when too many pages
    // are connected already.
    std::shared_ptr<Page> join();
    // The page's connection ended; true when it was the one in control.
    bool leave(const std::string& id);
    // Control for id when no page has it; true when id controls now.
    bool take(const std::string& id);
    bool controls(const std::string& id) const;
    bool connected(const std::string& id) const;
    std::string controller() const;
    size_t pages() const;

    // An event for every page; droppable ones (status batches) give way when a page lags behind.
    void publish(const std::string& event, const std::string& json, bool droppable = false);
    // The events waiting for page, after up to wait for one to come; empty when none came. The
    // queue is left empty.
    std::string take(const std::shared_ptr<Page>& page, std::chrono::milliseconds wait);
    // Every waiting page returns at once, now and from now on.
    void close();
    bool closed() const;

    // The role event of a page, as the page reads it.
    std::string roleJson(const std::string& id) const;

    static constexpr size_t kMaxPages = 8;
    static constexpr size_t kMaxQueued = 400;

private:
    std::string roleJsonLocked(const std::string& id) const;
    void publishLocked(const std::string& text, bool droppable);

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::map<std::string, std::shared_ptr<Page>> pages_;
    std::string controller_;
    unsigned next_ = 1;
    bool closed_ = false;
};

// "event: name\ndata: json\n\n"
std::string eventText(const std::string& event, const std::string& json);

}  // namespace zucli::dash
