// SPDX-License-Identifier: Apache-2.0
// What the page asks for, read and checked before the tool's own command parser sees it.
//
// A command comes from the page as the words of a command line, {"words": ["move", "8000",
// "--speed", "2000"]}: the tool parses and checks them exactly as it does its own command line.
// Before that, this layer keeps to the page what belongs to the page: the commands a dashboard
// offers (no second transport, no trace, no other files), and files only as the server holds
// them: an image or settings file the page uploaded ("upload:N"), a log or settings dump the
// server writes and the page downloads, the samples of a step test.
#pragma once

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace zucli::dash {

// A request the dashboard refuses before it reaches the tool: an HTTP status and why.
struct RequestError : std::runtime_error {
    RequestError(int code, const std::string& message) : std::runtime_error(message), status(code) {}
    int status;
};

struct CommandRequest {
    std::vector<std::string> words;
    bool confirmed = false;  // the person confirmed a change of how the device is reached
};

// The body of a command request: a JSON object with "words" (1 to 32 strings of at most 200
// bytes each) and an optional "confirmed" boolean. Anything else is a RequestError (400).
CommandRequest readCommandRequest(const std::string& body);

enum class FileUse {
    None,
    Upload,       // the word after the command names a file the page uploaded
    Output,       // the server writes the command's file, which the page then downloads
    StepSamples,  // the server keeps the step's samples for the page's plot
};

struct PageCommand {
    std::vector<std::string> words;  // as the tool's parser gets them, files filled in
    std::string name;                // "pid step"
    bool motion = false;             // starts a motion: Stop and a lost page end it
    FileUse file = FileUse::None;
    std::string path;                // the server's file of Output and StepSamples
    std::string upload;              // the upload's name ("upload:3") an Upload command reads
};

// The page's words made into a command for the tool: only commands the dashboard offers, none of
// the options that name files, transports or output, uploads put in place. uploadPath gives the
// server's file of an upload name ("upload:3"), empty when there is none; newPath a fresh file of
// the server's own for an output.
PageCommand pageCommand(const std::vector<std::string>& words, const std::function<std::string(const std::string&)>& uploadPath,
                        const std::function<std::string(const std::string&)>& newPath);

}  // namespace zucli::dash
