// SPDX-License-Identifier: Apache-2.0
// The long transfers: a firmware image to the device, the device log to a file. Both go piece by
// piece, one exchange per piece, with a progress line, and retry a piece whose reply did not come.
#include "commands/transfer.hpp"

#include "commands/command.hpp"
#include "commands/live.hpp"
#include "crc32.hpp"
#include "frame_conversion.hpp"
#include "interrupt.hpp"
#include "progress.hpp"
#include "ticks.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <thread>
#include <vector>

namespace zucli {

namespace {

// Reads at most limit + 1 bytes: enough to tell an image that is too large, without taking all the
// memory for a disk image given by mistake or never ending on a stream such as /dev/zero.
std::vector<uint8_t> readFile(const std::string& path, const std::string& attempted, size_t limit) {
    std::error_code error;
    if (std::filesystem::is_directory(path, error))
        throw ToolFailure(ExitFile, attempted, path + " is a directory, not a file: give the image file itself");
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) throw ToolFailure(ExitFile, attempted, std::strerror(errno));
    std::vector<uint8_t> bytes;
    uint8_t buf[65536];
    size_t n;
    while (bytes.size() <= limit &&
           (n = std::fread(buf, 1, std::min(sizeof buf, limit + 1 - bytes.size()), f)) > 0)
        bytes.insert(bytes.end(), buf, buf + n);
    const int failed = std::ferror(f) != 0 ? (errno ? errno : EIO) : 0;
    std::fclose(f);
    if (failed) throw ToolFailure(ExitFile, attempted, std::string("read error: ") + std::strerror(failed));
    return bytes;
}

// Seconds to the millisecond.
double secondsSince(std::chrono::steady_clock::time_point start) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    return static_cast<double>(ms.count()) / 1000.0;
}

std::string hex24(uint32_t v) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%06X", v & 0xFFFFFF);
    return buf;
}

constexpr uint32_t kMaxTransfer = 0xFFFFFF;  // positions and sizes are 24-bit fields
// Late answers naming positions already done that one chunk may meet before it counts as lost.
constexpr unsigned kMaxStaleAnswers = 16;

// The bytes of a chunk frame before its data: code and 24-bit position.
constexpr uint8_t kChunkHeader = 4;

// The size of the next chunk: the largest within the agreed limit and what is left whose frame
// has a valid CAN FD length. The device takes a chunk's size from its frame's length, and a bus
// pads any other length up to the next valid one; 1..4 bytes always fit, so every tail goes out.
uint8_t busChunk(uint8_t limit, uint32_t remaining) {
    auto count = static_cast<uint8_t>(std::min<uint32_t>(limit, remaining));
    while (count > 1 && !isCanFdLength(static_cast<uint8_t>(count + kChunkHeader))) --count;
    return count;
}
// The answer values the commands below read (the protocol table names them).
using zu::protocol::kLogUploadRefused;  // log upload state: the device opened no upload
using zu::protocol::kNoPosition;        // the chunk answer of a device that rejects a chunk
using zu::protocol::kUpgradeRefused;    // upgrade state: the device will not take this image
using zu::protocol::kUpgradeStartAgain; // upgrade state: start again with the device's values

// Waits up to timeoutMs for one more chunk answer from the device without sending anything: after a
// stale answer, this chunk's own answer may still be on its way behind it, and a resend would only
// add answers to the queue. Returns the position the answer names, or nothing when none came.
std::atomic<bool> chunkAnswered{false};
void ZU_CALL onChunkAnswer(ServoFrame, HookSlot*) { chunkAnswered.store(true, std::memory_order_release); }

std::optional<uint32_t> awaitChunkAnswer(const Context& ctx, unsigned timeoutMs) {
    ServoFrame answer{};
    answer.id = ZU_REPLY_ID_OFFSET + ctx.device;
    answer.data[0] = ZU_CODE_UPGRADE_DATA;
    chunkAnswered.store(false, std::memory_order_relaxed);
    if (ZuGripper_AddHook(ctx.bus, &answer, onChunkAnswer) < 0) return std::nullopt;
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!chunkAnswered.load(std::memory_order_acquire) && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
    // Deleting a hook that is still armed means no answer landed; otherwise the frame is in answer.
    if (ZuGripper_DeleteHook(ctx.bus, &answer) == 0) return std::nullopt;
    return zu::wire::le24(answer, 1);
}

// The device's finish codes.
std::string finishText(uint32_t status) {
    switch (status) {
    case zu::protocol::kFinishCrcMismatch: return "the CRC-32 of what it stored differs from the image's";
    case zu::protocol::kFinishIncomplete: return "parts of the image never arrived";
    case zu::protocol::kFinishNoUpgrade: return "no upgrade was in progress";
    case 0xFF: return "it refused to finish";
    default: return "finish status " + std::to_string(status);
    }
}

}  // namespace

// Firmware upgrade: start (agrees the transfer word and the chunk limit; the device may erase its
// flash meanwhile and report progress states), chunks at increasing positions, each answered with
// the position it was stored at (0xFFFFFF when the device rejects it), and the finish carrying the
// image's CRC-32, which the device checks against what it stored.
Value upgradeImage(Context& ctx, const std::vector<uint8_t>& image, const std::string& name, const UpgradeOptions& options) {
    const unsigned retries = options.retries;
    const uint16_t startTimeout = options.startTimeout;
    const auto size = static_cast<uint32_t>(image.size());
    const uint32_t crc = crc32(image.data(), image.size());
    const auto started = std::chrono::steady_clock::now();
    // The start may erase flash for seconds: the device's own status frames must not crowd its
    // replies out meanwhile.
    QuietStream quiet(ctx, std::max(startTimeout, ctx.timeout), "the upgrade");

    // The tool proposes no transfer word: the device answers a start it cannot take with state 0
    // and its own values, with which the library starts again.
    uint16_t transferWord = 0;
    uint8_t chunkLimit = options.chunk;
    uint8_t state = 0;
    const uint8_t startResult =
        ZuFunc_StartUpgrade(ctx.bus, ctx.device, size, &transferWord, &chunkLimit, &state, startTimeout);
    // Two ways a device turns an upgrade down: state 1, after which no ready state comes, and
    // asking to start again and again (state 0) until the library gives up. Neither says why.
    const std::string dev = "device " + std::to_string(ctx.device);
    if (startResult == ZU_RESULT_TIMEOUT && state == kUpgradeRefused)
        throw CommandFailure("starting the upgrade", ZU_RESULT_REFUSED,
                             dev + " turned the upgrade down (upgrade state " + std::to_string(kUpgradeRefused) +
                                 ": it will not take this image of " +
                                 std::to_string(size) + " bytes); check that the image is meant for it (zugripper info " +
                                 "shows its firmware) and that it is idle");
    if (startResult == ZU_RESULT_REFUSED && state == kUpgradeStartAgain) {
        char values[64];
        std::snprintf(values, sizeof values, "transfer word 0x%04X, chunk limit %u", transferWord, static_cast<unsigned>(chunkLimit));
        throw CommandFailure("starting the upgrade", ZU_RESULT_REFUSED,
                             dev + " answered all " + std::to_string(ZU_UPGRADE_MAX_RESTARTS + 1) +
                                 " starts with upgrade state " + std::to_string(kUpgradeStartAgain) +
                                 " (start again), the later ones carrying its own values (" + values +
                                 "): it does not start this upgrade and gives no reason; check that it can hold " +
                                 std::to_string(size) + " bytes and is idle, or reset it and try again");
    }
    ctx.checkWithin(startResult, "starting the upgrade", startTimeout);
    if (chunkLimit == 0)
        throw ToolFailure(ExitProtocol, "starting the upgrade", "device " + std::to_string(ctx.device) + " agreed a chunk limit of 0");
    const uint8_t chunk = std::min<uint8_t>(chunkLimit, ZU_UPGRADE_MAX_CHUNK);

    Progress progress("upgrade", size, stderr, ctx.quiet || ctx.structured());
    unsigned retried = 0, chunks = 0;
    // Where an interrupt leaves the device, and how to go on from there.
    auto stopHere = [&](uint32_t position) {
        progress.abandon();
        char where[160];
        std::snprintf(where, sizeof where, "stopped after %u of %u bytes (%u%%), before the chunk at position %s", position, size,
                      static_cast<unsigned>(uint64_t{position} * 100 / size), hex24(position).c_str());
        throw Interruption("writing the firmware image " + name,
                           std::string(where) + ": " + dev +
                               " is in the middle of an upgrade with an incomplete image, which it does not install; "
                               "it waits for that chunk. Start again from the beginning with 'zugripper upgrade " +
                               name + "' (a new start begins a new transfer), or reset the device to leave the upgrade "
                               "and keep its present firmware");
    };
    try {
        for (uint32_t position = 0; position < size;) {
            const uint8_t count = busChunk(chunk, size - position);
            const uint32_t expected = position;
            const std::string what = "writing the chunk at position " + hex24(position);
            // Timeouts use up the retries; stale answers have a bound of their own, since on a bus
            // that duplicates frames every resend brings one more of them.
            for (unsigned attempt = 0, stale = 0;;) {
                if (interrupted()) stopHere(position);
                uint32_t answered = 0;
                const uint8_t result =
                    ZuFunc_WriteUpgradeData(ctx.bus, ctx.device, position, image.data() + position, count, &answered, ctx.timeout);
                const bool more = attempt < retries;
                if (result == ZU_RESULT_TIMEOUT && more) {
                    ++attempt;
                    ++retried;
                    continue;
                }
                ctx.check(result, what);
                // A stale answer (a position already done: the late or duplicated answer to an
                // earlier write, taken by whichever write waits when it arrives): wait for this
                // chunk's own without sending it again, and send it again only when none comes.
                while (answered < position && stale < kMaxStaleAnswers) {
                    ++stale;
                    const std::optional<uint32_t> next = awaitChunkAnswer(ctx, ctx.timeout);
                    if (!next) break;
                    answered = *next;
                }
                if (answered == expected) break;
                if (answered == kNoPosition)
                    throw CommandFailure(what, ZU_RESULT_REFUSED,
                                         "device " + std::to_string(ctx.device) +
                                             " rejected the chunk (position " + hex24(kNoPosition) +
                                             "); start the upgrade again, with a smaller --chunk if it happens again");
                if (answered < position && stale < kMaxStaleAnswers && more) {
                    ++attempt;
                    ++retried;
                    continue;
                }
                throw ToolFailure(ExitProtocol, what,
                                  "device " + std::to_string(ctx.device) + " answered position " + hex24(answered) +
                                      ", expected " + hex24(expected));
            }
            position += count;
            ++chunks;
            progress.update(position);
        }
    } catch (...) {
        progress.abandon();
        throw;
    }
    progress.finish();

    // An interrupt now still lets the finish go out: the device has the whole image, and the
    // finish is one exchange.
    uint32_t value = crc, finishStatus = 0;
    const uint8_t result = ZuFunc_FinishUpgrade(ctx.bus, ctx.device, &value, &finishStatus, ctx.timeout);
    if (result == ZU_RESULT_REFUSED) {
        char detail[64];
        std::snprintf(detail, sizeof detail, " (finish status %u, device CRC-32 0x%08X)", finishStatus, value);
        throw CommandFailure("finishing the upgrade", result,
                             "device " + std::to_string(ctx.device) + " rejected the image: " + finishText(finishStatus) + detail +
                                 "; it keeps its present firmware: start the upgrade again");
    }
    ctx.check(result, "finishing the upgrade");

    Value v = Value::object();
    v.set("device", static_cast<unsigned>(ctx.device))
        .set("image", name)
        .set("bytes", static_cast<unsigned long long>(size))
        .set("crc32", Value::hex(crc, 8))
        .set("chunk_limit", static_cast<unsigned>(chunk))
        // The largest chunk sent: the agreed limit less what keeps its frame a CAN FD length.
        .set("chunk_bytes", static_cast<unsigned>(busChunk(chunk, size)))
        .set("transfer_word", Value::hex(transferWord, 4))
        .set("start_state", static_cast<unsigned>(state))
        .set("chunks", chunks)
        .set("retries", retried)
        .set("device_value", Value::hex(value, 8))
        .set("verdict", "accepted")
        .set("seconds", secondsSince(started));
    return v;
}

namespace {

struct Upgrade {
    std::string path;
    std::vector<uint8_t> image;  // read whole while the line is checked, sent as it was read
    UpgradeOptions options;
    void prepare(Preflight& line, const Args&) const {
        line.confirmations.push_back("write the firmware image " + path + " (" + std::to_string(image.size()) + " bytes) to device " +
                                     std::to_string(line.device) + " (its present firmware is replaced)");
    }
};

Upgrade parseUpgrade(const Args& args) {
    Upgrade u;
    u.path = args.positional[0];
    u.options.retries = static_cast<unsigned>(args.number("retries"));
    u.options.chunk = static_cast<uint8_t>(args.number("chunk"));
    u.options.startTimeout = static_cast<uint16_t>(args.number("start-timeout"));
    u.image = readFile(u.path, "reading the image " + u.path, kMaxTransfer);
    if (u.image.empty()) throw ToolFailure(ExitFile, "reading the image " + u.path, "the file is empty");
    if (u.image.size() > kMaxTransfer)
        throw ToolFailure(ExitFile, "reading the image " + u.path,
                          "the image holds more than " + std::to_string(kMaxTransfer) + " bytes; an upgrade carries at most " +
                              std::to_string(kMaxTransfer));
    return u;
}

int runUpgrade(Context& ctx, const Upgrade& u) {
    ctx.print(upgradeImage(ctx, u.image, u.path, u.options));
    return ExitOk;
}

}  // namespace

// Log upload: the start reports the log's size, the log is read four bytes at a time (each reply
// echoes the position it answers), the stop closes the upload and reports the CRC-32 of the log,
// against which the dump is checked.
Value dumpLog(Context& ctx, const std::string& path, unsigned retries, bool verify) {
    // "-": standard output, as in  zugripper log dump - | xxd
    const bool toStdout = path == "-";
    const std::string name = toStdout ? "standard output" : path;
    std::FILE* out = toStdout ? stdout : std::fopen(path.c_str(), "wb");
    if (!out) throw ToolFailure(ExitFile, "opening " + path, std::strerror(errno));
    struct Closer {
        std::FILE* f;
        ~Closer() {
            if (f && f != stdout) std::fclose(f);
        }
    } closer{out};
    const auto started = std::chrono::steady_clock::now();

    uint8_t chunkLimit = 4;
    uint32_t total = UINT32_MAX;  // stays so when the reply is too short to carry the size
    uint8_t state = kLogUploadRefused;
    ctx.check(ZuFunc_StartLogUpload(ctx.bus, ctx.device, 0, &chunkLimit, &total, &state, ctx.timeout),
              "starting the log upload");
    // The start's reply carries no flag the library tests; the device says no in its state.
    if (state == kLogUploadRefused)
        throw CommandFailure("starting the log upload", ZU_RESULT_REFUSED,
                             "device " + std::to_string(ctx.device) +
                                 " refused the log upload (upload state " + std::to_string(kLogUploadRefused) +
                                 "); it may be busy: try again when it is idle, or reset it");
    if (total == UINT32_MAX)
        throw ToolFailure(ExitProtocol, "starting the log upload",
                          "reply malformed: device " + std::to_string(ctx.device) + " did not report the log size");
    if (total > kMaxTransfer + 1) {
        uint32_t ignored;
        ZuFunc_StopLogUpload(ctx.bus, ctx.device, &ignored, ctx.timeout);
        throw ToolFailure(ExitProtocol, "starting the log upload",
                          "device " + std::to_string(ctx.device) + " reported a log of " + std::to_string(total) +
                              " bytes, more than 24-bit positions reach");
    }

    Progress progress("log", total, stderr, ctx.quiet || ctx.structured());
    unsigned retried = 0;
    std::vector<uint8_t> dumped;
    dumped.reserve(total);
    // An interrupt closes the upload, so that the device does not stay in upload mode.
    auto stopHere = [&](uint32_t position) {
        progress.abandon();
        uint32_t ignored;
        const uint8_t stop = ZuFunc_StopLogUpload(ctx.bus, ctx.device, &ignored, ctx.timeout);
        std::fflush(out);
        throw Interruption("uploading the log of device " + std::to_string(ctx.device),
                           "stopped after " + std::to_string(position) + " of " + std::to_string(total) + " bytes; " +
                               (stop == ZU_RESULT_OK ? "the upload was closed (0xE2, confirmed by the device)"
                                                     : "closing the upload (0xE2) failed: " +
                                                           describeResult(stop, ctx.device, ctx.timeout, ctx.transport) +
                                                           "; a reset closes it") +
                               "; " + (toStdout ? std::string("standard output got") : path + " holds") + " the first " +
                               std::to_string(position) + " bytes only");
    };
    try {
        for (uint32_t position = 0; position < total;) {
            const auto count = static_cast<uint8_t>(std::min<uint32_t>(4, total - position));
            uint8_t piece[4] = {};
            for (unsigned attempt = 0;; ++attempt) {
                if (interrupted()) stopHere(position);
                const uint8_t result = ZuFunc_ReadLogData(ctx.bus, ctx.device, position, piece, count, ctx.timeout);
                // A reply that echoes another position is the late answer to a timed-out read:
                // the piece is read again, like one that timed out.
                if ((result == ZU_RESULT_TIMEOUT || result == ZU_RESULT_MALFORMED) && attempt < retries) {
                    ++retried;
                    continue;
                }
                ctx.check(result, "reading the log at position " + hex24(position));
                break;
            }
            dumped.insert(dumped.end(), piece, piece + count);
            if (std::fwrite(piece, 1, count, out) != count)
                throw ToolFailure(ExitFile, "writing " + name, std::strerror(errno));
            position += count;
            progress.update(position);
        }
    } catch (const Interruption&) {
        throw;  // the upload is closed already
    } catch (...) {
        progress.abandon();
        uint32_t ignored;
        ZuFunc_StopLogUpload(ctx.bus, ctx.device, &ignored, ctx.timeout);  // leave the device out of upload mode
        throw;
    }
    progress.finish();
    uint32_t stopValue = 0;
    ctx.check(ZuFunc_StopLogUpload(ctx.bus, ctx.device, &stopValue, ctx.timeout), "stopping the log upload");
    const uint32_t crc = crc32(dumped.data(), dumped.size());
    if (verify && crc != stopValue) {
        char detail[80];
        std::snprintf(detail, sizeof detail, "the dump's CRC-32 0x%08X differs from the device's 0x%08X", crc, stopValue);
        throw ToolFailure(ExitProtocol, "checking the log dump",
                          std::string(detail) + "; dump it again (a piece came wrong), or keep it as it is with --no-verify");
    }
    if (toStdout ? std::fflush(out) != 0 || std::ferror(out) : std::fclose(out) != 0) {
        closer.f = nullptr;
        throw ToolFailure(ExitFile, "writing " + name, std::strerror(errno));
    }
    closer.f = nullptr;

    Value v = Value::object();
    v.set("device", static_cast<unsigned>(ctx.device))
        .set("file", toStdout ? "-" : path)
        .set("bytes", static_cast<unsigned long long>(total))
        .set("upload_state", static_cast<unsigned>(state))
        .set("crc32", Value::hex(crc, 8))
        .set("verified", verify)
        .set("retries", retried)
        .set("seconds", secondsSince(started));
    return v;
}

namespace {

struct LogDump {
    std::string path;
    unsigned retries = 0;
    bool verify = true;
    void prepare(Preflight& line, const Args& args) const {
        if (path == "-") claimStandardOutput(line, args, "the log", true);
    }
};

LogDump parseLogDump(const Args& args) {
    LogDump d;
    d.retries = static_cast<unsigned>(args.number("retries"));
    d.path = args.positional[0];
    d.verify = !args.has("no-verify");
    return d;
}

int runLogDump(Context& ctx, const LogDump& d) {
    const Value result = dumpLog(ctx, d.path, d.retries, d.verify);
    // Standard output carries the log itself; the record goes to people on stderr.
    if (d.path == "-") ctx.noteRecord(result);
    else ctx.print(result);
    return ExitOk;
}

int runLogClear(Context& ctx, const NoValues&) {
    ctx.check(ZuFunc_ClearLogData(ctx.bus, ctx.device, ctx.timeout), "erasing the log");
    Value v = Value::object();
    v.set("device", static_cast<unsigned>(ctx.device)).set("done", "log erased");
    ctx.print(v);
    return ExitOk;
}

}  // namespace

std::vector<CommandSpec> transferCommands() {
    using C = CommandSpec;
    const UpgradeOptions defaults;
    return {
        C{"log", "", "the device log", {}, {
              C{"dump", "FILE", "upload the device log into FILE",
                {numberOption("retries", "N", "retries per piece", 0, 100, Default{kTransferRetries}),
                 {"no-verify", "", "skip the check against the CRC-32 the device reports"}},
                {}, stepOf<parseLogDump, runLogDump>},
              C{"clear", "", "erase the device log", {}, {}, stepOf<noValues, runLogClear>},
          }},
        C{"upgrade", "FILE", "write the firmware image FILE to the device",
          {numberOption("retries", "N", "retries per chunk that timed out", 0, 100, Default{defaults.retries}),
           numberOption("chunk", "N", "largest chunk to propose, 1.." + std::to_string(ZU_UPGRADE_MAX_CHUNK), 1, ZU_UPGRADE_MAX_CHUNK,
                        Default{defaults.chunk}),
           // A zero timeout makes the start send-only: the chunks would follow a start nobody confirmed.
           numberOption("start-timeout", "MS", "timeout of the start, which may erase flash", 1, kLongestTimeoutMs,
                        Default{defaults.startTimeout})},
          {}, stepOf<parseUpgrade, runUpgrade>},
    };
}

}  // namespace zucli
