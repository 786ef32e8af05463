// SPDX-License-Identifier: Apache-2.0
#include "dashboard/requests.hpp"

#include "json_reader.hpp"

#include <algorithm>
#include <array>

namespace zucli::dash {

namespace {

// Words are measured in bytes, not characters, so a word in UTF-8 may reach the limit with fewer
// than 200 letters.
constexpr size_t kMaxWords = 32, kMaxWordBytes = 200, kMaxBody = 16 * 1024;

struct Offered {
    std::vector<std::string> path;
    bool motion = false;
    FileUse file = FileUse::None;
};

// The commands of the tool that the page offers.
const std::vector<Offered>& offered() {
    static const std::vector<Offered> rows = {
        {{"info"}},
        {{"scan"}},
        {{"status"}},
        {{"enable"}},
        {{"disable"}},
        {{"home"}, true},
        {{"move"}, true},
        {{"stop"}},
        {{"brake-release"}},
        {{"clear-fault"}},
        {{"pid", "get"}},
        {{"pid", "set"}},
        {{"pid", "step"}, true, FileUse::StepSamples},
        {{"protection", "get"}},
        {{"protection", "set"}},
        {{"comm-mode", "get"}},
        {{"comm-mode", "set"}},
        {{"save"}},
        {{"reset"}},
        {{"set-id"}},
        {{"set-rate"}},
        {{"upgrade"}, false, FileUse::Upload},
        {{"log", "dump"}, false, FileUse::Output},
        {{"log", "clear"}},
        {{"config", "dump"}, false, FileUse::Output},
        {{"config", "diff"}, false, FileUse::Upload},
        {{"config", "restore"}, false, FileUse::Upload},
    };
    return rows;
}

// Options that reach beyond the device the dashboard serves: files, transports, output, help,
// chains, a live view of the command line's own.
bool reserved(const std::string& word) {
    static const std::array<const char*, 17> prefixes = {"--sim", "--trace", "--csv", "--plot", "--json", "--can", "--device",
                                                          "--timeout", "--yes", "--quiet", "--version", "--watch", "--help",
                                                          "-h", "__", "+", "--listen"};
    // Compared whole: as a prefix, "--" would refuse every long option.
    if (word == "--") return true;
    return std::any_of(prefixes.begin(), prefixes.end(), [&](const char* p) { return word.rfind(p, 0) == 0; });
}

constexpr const char* kUpload = "upload:";

}  // namespace

CommandRequest readCommandRequest(const std::string& body) {
    // Checked before parsing, so an oversized body costs no parse; it is the one refusal here with
    // status 413 instead of 400.
    if (body.size() > kMaxBody) throw RequestError(413, "a command request holds at most 16 KiB");
    size_t at = 0;
    const std::optional<Json> json = parseJson(body, &at);
    if (!json) throw RequestError(400, "the request is not JSON (it stops making sense at byte " + std::to_string(at) + ")");
    if (json->kind != Json::Kind::Object) throw RequestError(400, "the request must be a JSON object with \"words\"");
    // Unknown members are refused instead of skipped, so a misspelt "confirmed" gives an error and
    // not a silent false.
    for (const auto& [key, value] : json->object)
        if (key != "words" && key != "confirmed") throw RequestError(400, "unknown member \"" + key + "\" in the request");
    const Json& words = (*json)["words"];
    if (words.kind != Json::Kind::Array || words.array.empty())
        throw RequestError(400, "\"words\" must be a list of the command's words, such as [\"move\", \"8000\"]");
    if (words.array.size() > kMaxWords) throw RequestError(400, "a command has at most 32 words");
    CommandRequest r;
    for (const Json& w : words.array) {
        if (w.kind != Json::Kind::String) throw RequestError(400, "every word of \"words\" must be a string");
        if (w.string.empty() || w.string.size() > kMaxWordBytes) throw RequestError(400, "a word holds 1 to 200 bytes");
        // A JSON string can carry NUL as an escape, and a word read as a C string would end there.
        if (w.string.find('\0') != std::string::npos) throw RequestError(400, "a word may not hold a NUL byte");
        r.words.push_back(w.string);
    }
    if (json->has("confirmed")) {
        if ((*json)["confirmed"].kind != Json::Kind::Bool) throw RequestError(400, "\"confirmed\" must be true or false");
        r.confirmed = (*json)["confirmed"].boolean;
    }
    return r;
}

// Finds the offered row, then builds the tool's words from the row's path and the checked rest.
// Every refusal is a RequestError with status 400. newPath is called only after all checks have
// passed, so a refused request takes no output file.
PageCommand pageCommand(const std::vector<std::string>& words, const std::function<std::string(const std::string&)>& uploadPath,
                        const std::function<std::string(const std::string&)>& newPath) {
    const Offered* row = nullptr;
    for (const Offered& o : offered())
        if (words.size() >= o.path.size() && std::equal(o.path.begin(), o.path.end(), words.begin()) &&
            (!row || o.path.size() > row->path.size()))
            row = &o;
    if (!row) throw RequestError(400, "the dashboard does not run '" + (words.empty() ? std::string() : words.front()) + "'");
    PageCommand c;
    for (const auto& w : row->path) c.name += (c.name.empty() ? "" : " ") + w;
    c.motion = row->motion;
    c.file = row->file;
    c.words = row->path;
    const size_t n = row->path.size();
    for (size_t i = n; i < words.size(); ++i) {
        const std::string& w = words[i];
        if (reserved(w)) throw RequestError(400, "'" + w + "' is not for the dashboard's page");
        const bool upload = w.rfind(kUpload, 0) == 0;
        // An upload name must stand right after an Upload command and nowhere else. For "upgrade
        // upload:3", i and n are both 1 and both sides are true; "move upload:3" has true against
        // false and is refused, as is "upgrade image.bin" with false against true.
        if (upload != (row->file == FileUse::Upload && i == n))
            throw RequestError(400, upload ? "'" + c.name + "' takes no file here" : "'" + c.name + "' takes an uploaded file first");
        if (upload) {
            const std::string path = uploadPath(w);
            if (path.empty()) throw RequestError(400, "no upload called '" + w + "' (upload the file first)");
            c.words.push_back(path);
            c.upload = w;
        } else {
            c.words.push_back(w);
        }
    }
    // With no word after the command the loop above never ran, so the missing file has to be
    // caught here.
    if (row->file == FileUse::Upload && words.size() == n) throw RequestError(400, "'" + c.name + "' takes an uploaded file first");
    if (row->file == FileUse::Output) {
        // The file comes right after the command, where the tool expects it; the page names none.
        for (size_t i = n; i < words.size(); ++i)
            if (words[i].rfind("-", 0) != 0 && (i == n || words[i - 1].rfind("--", 0) != 0 || words[i - 1] == "--no-verify"))
                throw RequestError(400, "'" + c.name + "' writes a file of the dashboard's own: name none");
        c.path = newPath(c.name);
        // c.words starts with the n words of the row's path, so index n is the place right behind
        // the command, ahead of the options.
        c.words.insert(c.words.begin() + static_cast<std::ptrdiff_t>(n), c.path);
    }
    if (row->file == FileUse::StepSamples) {
        c.path = newPath(c.name);
        // The page cannot give --csv itself, since reserved() refuses it, so this is the only one
        // in the command.
        c.words.push_back("--csv");
        c.words.push_back(c.path);
    }
    return c;
}

}  // namespace zucli::dash
