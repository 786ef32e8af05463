// SPDX-License-Identifier: Apache-2.0
#include "dashboard/hub.hpp"

#include "value.hpp"

namespace zucli::dash {

// The blank line ends a server-sent event, so json must be a single line: a line break in it would
// cut the data field short.
std::string eventText(const std::string& event, const std::string& json) { return "event: " + event + "\ndata: " + json + "\n\n"; }

std::shared_ptr<Hub::Page> Hub::join() {
    std::lock_guard lock(mutex_);
    // Null also after close(), so no page can join a hub that is shutting down.
    if (closed_ || pages_.size() >= kMaxPages) return nullptr;
    auto page = std::make_shared<Page>();
    page->id = "p" + std::to_string(next_++);
    pages_[page->id] = page;
    // Control left vacant goes to the next page that joins, even when older pages are still
    // watching.
    if (controller_.empty()) controller_ = page->id;
    // Published after the page is in the map, so the newcomer's own queue gets the role event too.
    // The empty id leaves out "page", as one text goes to all pages.
    publishLocked(eventText("role", roleJsonLocked("")), false);
    return page;
}

bool Hub::leave(const std::string& id) {
    std::lock_guard lock(mutex_);
    auto it = pages_.find(id);
    if (it == pages_.end()) return false;
    // A thread waiting in take() holds its own shared_ptr, so the Page outlives the erase; gone,
    // with the notification from publishLocked, ends that wait.
    it->second->gone = true;
    pages_.erase(it);
    const bool wasController = controller_ == id;
    // Control is not handed to another page here: it stays vacant until a page calls take() or a
    // new one joins.
    if (wasController) controller_.clear();
    publishLocked(eventText("role", roleJsonLocked("")), false);
    return wasController;
}

bool Hub::take(const std::string& id) {
    std::lock_guard lock(mutex_);
    if (!pages_.count(id)) return false;
    if (controller_.empty()) {
        controller_ = id;
        publishLocked(eventText("role", roleJsonLocked("")), false);
    }
    return controller_ == id;
}

bool Hub::controls(const std::string& id) const {
    std::lock_guard lock(mutex_);
    // A vacant controller_ is the empty string, so without the first test an empty id would seem
    // to be in control.
    return !id.empty() && controller_ == id;
}

bool Hub::connected(const std::string& id) const {
    std::lock_guard lock(mutex_);
    return pages_.count(id) != 0;
}

std::string Hub::controller() const {
    std::lock_guard lock(mutex_);
    return controller_;
}

size_t Hub::pages() const {
    std::lock_guard lock(mutex_);
    return pages_.size();
}

std::string Hub::roleJson(const std::string& id) const {
    std::lock_guard lock(mutex_);
    return roleJsonLocked(id);
}

std::string Hub::roleJsonLocked(const std::string& id) const {
    Value v = Value::object();
    if (!id.empty()) v.set("page", id);
    v.set("controller", controller_.empty() ? Value() : Value(controller_)).set("pages", static_cast<unsigned>(pages_.size()));
    return v.json();
}

void Hub::publish(const std::string& event, const std::string& json, bool droppable) {
    std::lock_guard lock(mutex_);
    publishLocked(eventText(event, json), droppable);
}

// The caller must hold mutex_, which is not recursive. A queue at 400 skips a droppable event and
// trades its oldest for any other, so it never grows past 400.
void Hub::publishLocked(const std::string& text, bool droppable) {
    for (auto& [id, page] : pages_) {
        // A page that does not keep up loses the oldest events first; the status batches are
        // what it can best do without.
        if (page->events.size() >= kMaxQueued) {
            if (droppable) continue;
            page->events.pop_front();
        }
        page->events.push_back(text);
    }
    changed_.notify_all();
}

std::string Hub::take(const std::shared_ptr<Page>& page, std::chrono::milliseconds wait) {
    std::unique_lock lock(mutex_);
    // The predicate returns at once for events already queued and sleeps on when the wake-up was
    // for another page, as all pages share changed_.
    changed_.wait_for(lock, wait, [&] { return closed_ || page->gone || !page->events.empty(); });
    std::string out;
    for (const auto& e : page->events) out += e;
    page->events.clear();
    return out;
}

void Hub::close() {
    std::lock_guard lock(mutex_);
    closed_ = true;
    changed_.notify_all();
}

bool Hub::closed() const {
    std::lock_guard lock(mutex_);
    return closed_;
}

}  // namespace zucli::dash
