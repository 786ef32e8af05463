// SPDX-License-Identifier: Apache-2.0
// The bus as a person reads it: candump log lines in, one decoded event per frame out (command
// names and fields by the protocol table, status as `status` shows it), requests paired with their
// replies and the round trip, requests nobody answered, replies nobody asked for, other nodes'
// frames; and at the end figures of the whole: frames per second per identifier, an estimate of
// the bus load, a round-trip histogram and the retries seen.
//
//   bus_decoder.cpp         the events: requests paired with their replies, lost, late, retried
//   bus_decoder_timing.cpp  how long a frame occupies the bus
//   bus_decoder_stats.cpp   the figures of the whole
//   bus_decoder_text.cpp    events and figures as lines for people
#pragma once

#include "value.hpp"

#include <wire.hpp>

#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace zucli {

// A frame of a candump log: the frame as the wire carried it (id, extended, fd, flags, len, data),
// its time stamp (micros) and interface (iface).
using BusFrame = zu::wire::LoggedFrame;

// One line of a candump log ("(1767225600.123456) can0 105##1CF00A...", or "105#DEAD" for a
// classic frame); nothing for a line that is not a frame (a remote frame, an error frame, text).
using zu::wire::parseCandumpLine;

class BusDecoder {
public:
    struct Options {
        double replyWindow = 0.1;   // seconds a request may wait for its reply before it counts as lost
        uint32_t bitrate = 1000000;  // nominal (arbitration) bit rate
        uint32_t dbitrate = 5000000; // data bit rate, for frames with the bit-rate switch
    };
    explicit BusDecoder(Options options) : options_(options) {}

    // The events this frame makes: requests found lost on the way first, then the frame itself.
    std::vector<Value> feed(const BusFrame& frame);
    // The requests still waiting at the end, as lost.
    std::vector<Value> finish();
    // The figures of everything fed so far.
    Value stats() const;

    // The figures as lines for people.
    static std::string statsText(const Value& stats);
    // An event as one line for people.
    static std::string line(const Value& event);

    // The time one frame occupies the bus, in seconds, at the given rates: the frame's bits with
    // one stuff bit per ten before the CRC (an estimate: stuffing depends on the bits themselves).
    static double frameSeconds(const BusFrame& frame, uint32_t bitrate, uint32_t dbitrate);

private:
    struct Request {
        int64_t micros;
        uint8_t device;
        uint8_t code;
        std::vector<uint8_t> bytes;
        unsigned retry;  // how many identical requests went before it unanswered
    };
    struct Answered {
        int64_t micros;
        unsigned frames;
    };
    void expire(int64_t now, std::vector<Value>& out);
    Value lost(const Request& r, const char* why);
    double relative(int64_t micros) const { return static_cast<double>(micros - first_) / 1e6; }
    // An identifier as candump writes it: three hex digits, or eight for a 29-bit one.
    static std::string idText(uint32_t id, bool extended);

    Options options_;
    int64_t first_ = -1, last_ = 0;
    std::deque<Request> pending_;
    std::deque<Request> lost_;  // unanswered, kept a while to spot retries and late replies
    std::map<uint16_t, Answered> answered_;  // (device << 8 | code) of multi-frame replies in progress
    std::map<uint32_t, uint64_t> perId_;  // frames per identifier, kExtendedFlag marking a 29-bit one
    std::vector<double> roundTrips_;  // ms
    double busSeconds_ = 0;
    uint64_t frames_ = 0, requests_ = 0, replies_ = 0, unanswered_ = 0, unasked_ = 0, late_ = 0, periodic_ = 0, foreign_ = 0,
             retries_ = 0, refused_ = 0, unknown_ = 0;
};

}  // namespace zucli
