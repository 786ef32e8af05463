// SPDX-License-Identifier: Apache-2.0
// The raw CAN socket: CAN FD frames, error frames, a receive filter, writes that ride out a full
// transmit queue, and reads that tell a dead interface from an idle one.
#include "zugripper_socketcan.hpp"

#if defined(__linux__)

#include <linux/can.h>
#include <linux/can/error.h>
#include <linux/can/raw.h>
#include <net/if.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace zucan {

// Builds the socket in a fixed order: create, switch on CAN FD and error frames, resolve the name
// to an index, check the MTU, bind. Every failure fills error and returns null. IFNAMSIZ counts
// the terminating zero, so a name of exactly that size is refused here rather than cut short by
// the copy below.
std::unique_ptr<Socket> Socket::open(const std::string& iface, std::string& error) {
    if (iface.empty() || iface.size() >= IFNAMSIZ) {
        error = "'" + iface + "' is not a network interface name";
        return nullptr;
    }
    const int fd = ::socket(PF_CAN, SOCK_RAW | SOCK_CLOEXEC, CAN_RAW);
    if (fd < 0) {
        error = std::string("this system offers no CAN sockets (") + std::strerror(errno) + ")";
        return nullptr;
    }
    // No Socket owns the descriptor until the last line of open, so each failure on the way has to
    // close it. The text is built before close, which may overwrite errno.
    auto fail = [&](const std::string& what) {
        error = what + " (" + std::strerror(errno) + ")";
        ::close(fd);
        return nullptr;
    };
    const int on = 1;
    if (::setsockopt(fd, SOL_CAN_RAW, CAN_RAW_FD_FRAMES, &on, sizeof on) != 0)
        return fail("the kernel does not support CAN FD frames on raw sockets");
    // The states a real bus can fall into: without them a dead bus only shows as silence.
    const can_err_mask_t errors = CAN_ERR_TX_TIMEOUT | CAN_ERR_LOSTARB | CAN_ERR_CRTL | CAN_ERR_PROT |
                                  CAN_ERR_TRX | CAN_ERR_ACK | CAN_ERR_BUSOFF | CAN_ERR_BUSERROR | CAN_ERR_RESTARTED;
    if (::setsockopt(fd, SOL_CAN_RAW, CAN_RAW_ERR_FILTER, &errors, sizeof errors) != 0)
        return fail("the kernel does not report CAN error frames");
    ifreq ifr{};
    std::strncpy(ifr.ifr_name, iface.c_str(), IFNAMSIZ - 1);
    if (::ioctl(fd, SIOCGIFINDEX, &ifr) != 0) return fail("no CAN interface named '" + iface + "'");
    // The index is copied out now because ifr_ifindex and ifr_mtu share one union inside ifreq:
    // the MTU query below overwrites it.
    const int index = ifr.ifr_ifindex;
    // A failed MTU query is tolerated; only an MTU that was read and differs from CANFD_MTU (72)
    // is refused. A classic CAN interface reports 16. This branch does not go through fail, since
    // no call failed and errno would say nothing useful.
    if (::ioctl(fd, SIOCGIFMTU, &ifr) == 0 && ifr.ifr_mtu != static_cast<int>(CANFD_MTU)) {
        error = "interface '" + iface + "' does not carry CAN FD frames (MTU " + std::to_string(ifr.ifr_mtu) +
                "; set it with: ip link set " + iface + " mtu 72)";
        ::close(fd);
        return nullptr;
    }
    sockaddr_can addr{};
    addr.can_family = AF_CAN;
    addr.can_ifindex = index;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
        return fail("cannot bind to CAN interface '" + iface + "'");
    return std::unique_ptr<Socket>(new Socket(fd, iface));
}

Socket::~Socket() { ::close(fd_); }

// Replaces the whole filter set, so the caller passes the full list each time, as
// Port::applyFilter does. The kernel passes a frame when its identifier and the filter's agree in
// all mask bits; with the remote flag in the mask, remote requests for a listed identifier stay
// out too.
bool Socket::setFilter(const std::vector<uint32_t>& standardIds, std::string& error) {
    std::vector<can_filter> filters;
    for (uint32_t id : standardIds)
        // The extended flag in the mask: a 29-bit frame with the same low bits does not pass.
        filters.push_back({id & CAN_SFF_MASK, CAN_SFF_MASK | CAN_EFF_FLAG | CAN_RTR_FLAG});
    // A zero mask matches every frame. Without this entry the option would be set with no filters
    // at all, and the socket would receive no data frames.
    if (standardIds.empty()) filters.push_back({0, 0});
    const int rc = ::setsockopt(fd_, SOL_CAN_RAW, CAN_RAW_FILTER, filters.data(),
                                static_cast<socklen_t>(filters.size() * sizeof(can_filter)));
    if (rc == 0) return true;
    error = iface_ + ": cannot set the receive filter (" + std::strerror(errno) + ")";
    return false;
}

// Makes one attempt and leaves waiting to the caller: send below and Port::onSend each run their
// own retry loop around it. err is written only when a write fails, so it means nothing after a
// true result.
bool Socket::trySend(const WireFrame& frame, int& err) {
    canfd_frame out{};
    out.can_id = frame.id | (frame.extended ? CAN_EFF_FLAG : 0u);
    out.len = frame.len;
    // Only the bit-rate-switch and error-state bits go to the kernel; other bits in the frame's
    // flags are dropped. In a classic frame this byte is not a flags field, so it stays zero.
    out.flags = frame.fd ? static_cast<uint8_t>(frame.flags & (CANFD_BRS | CANFD_ESI)) : 0;
    std::memcpy(out.data, frame.data, frame.len <= 64 ? frame.len : 64);
    // The number of bytes written is what tells the kernel the frame type. The classic and FD
    // structures place identifier, length and data at the same offsets, so one buffer serves both.
    const size_t size = frame.fd ? CANFD_MTU : CAN_MTU;
    for (;;) {
        const ssize_t n = ::write(fd_, &out, size);
        if (n == static_cast<ssize_t>(size)) return true;
        // A short write sets no errno, so EIO stands in for it. An interrupted write is repeated
        // at once and never reaches the caller.
        err = n < 0 ? errno : EIO;
        if (err != EINTR) return false;
    }
}

bool Socket::queueFull(int err) { return err == ENOBUFS || err == EAGAIN; }

// Attempt 0 gives 200 us, attempt 3 gives 1600 us, and attempt 5 and later give 6400 us. The cap
// also keeps the shift in range however long a caller retries.
std::chrono::microseconds Socket::backoff(unsigned attempt) {
    // 200 us, doubling up to 6.4 ms: short against any command's timeout, long enough to let a
    // bus that acknowledges again drain its queue.
    return std::chrono::microseconds(200) * (1u << (attempt < 5 ? attempt : 5));
}

bool Socket::send(const WireFrame& frame, std::chrono::milliseconds retry, int& err, uint64_t* retries) {
    const auto deadline = std::chrono::steady_clock::now() + retry;
    for (unsigned attempt = 0;; ++attempt) {
        if (trySend(frame, err)) return true;
        const auto pause = backoff(attempt);
        // Gives up before a pause that would end past the deadline. With a retry time of 1 ms it
        // sleeps 200 and 400 us, then returns after the third attempt because 800 us more would
        // overrun; with zero it tries once.
        if (!queueFull(err) || std::chrono::steady_clock::now() + pause > deadline) return false;
        if (retries) ++*retries;
        std::this_thread::sleep_for(pause);
    }
}

// Returns at most one frame. Idle can come back before the timeout, because interrupted calls and
// skipped frames report it too, so callers loop. frame is written only for Frame and ErrorFrame,
// errorClass only for ErrorFrame, and err only when poll or read fails.
ReadResult Socket::read(WireFrame& frame, uint32_t& errorClass, int timeoutMs, int& err) {
    pollfd p{fd_, POLLIN, 0};
    const int ready = ::poll(&p, 1, timeoutMs);
    if (ready == 0) return ReadResult::Idle;
    if (ready < 0) {
        err = errno;
        return err == EINTR ? ReadResult::Idle : ReadResult::Failed;
    }
    canfd_frame in{};
    // poll also wakes for an error condition, not just for data; this read then returns the errno
    // that separates a dead interface from other failures.
    const ssize_t n = ::read(fd_, &in, sizeof in);
    if (n < 0) {
        err = errno;
        if (err == EINTR || err == EAGAIN) return ReadResult::Idle;
        return err == ENETDOWN || err == ENODEV || err == ENXIO ? ReadResult::Down : ReadResult::Failed;
    }
    // A raw CAN socket hands over one whole structure per read, and its size is the only sign of
    // whether the frame is classic or FD.
    if (n != static_cast<ssize_t>(CANFD_MTU) && n != static_cast<ssize_t>(CAN_MTU)) return ReadResult::Idle;
    WireFrame wire;
    wire.fd = n == static_cast<ssize_t>(CANFD_MTU);
    const uint8_t len = wire.fd ? in.len : static_cast<uint8_t>(in.len <= 8 ? in.len : 8);
    // The length is limited before the copy, so the copy stays within both 64-byte buffers.
    wire.len = len <= 64 ? len : 64;
    wire.flags = wire.fd ? in.flags : 0;
    std::memcpy(wire.data, in.data, wire.len);
    // Tested before the remote and extended flags, because in an error frame the identifier bits
    // hold the error class and not an address.
    if (in.can_id & CAN_ERR_FLAG) {
        errorClass = in.can_id & CAN_ERR_MASK;
        wire.id = errorClass;
        frame = wire;
        return ReadResult::ErrorFrame;
    }
    if (in.can_id & CAN_RTR_FLAG) return ReadResult::Idle;  // remote frames are no frames of this protocol
    wire.extended = (in.can_id & CAN_EFF_FLAG) != 0;
    wire.id = in.can_id & (wire.extended ? CAN_EFF_MASK : CAN_SFF_MASK);
    frame = wire;
    return ReadResult::Frame;
}

// Joins one phrase per class bit that is set, so bus-off together with a missing acknowledgement
// yields both, separated by a comma. data must point to the error frame's payload; its second byte
// is read only when the controller class is set.
std::string describeErrorFrame(const std::string& iface, uint32_t errorClass, const uint8_t* data) {
    std::string what;
    auto add = [&](const char* text) {
        if (!what.empty()) what += ", ";
        what += text;
    };
    if (errorClass & CAN_ERR_BUSOFF) add("bus-off");
    if (errorClass & CAN_ERR_CRTL) {
        const uint8_t c = data[1];
        // Passive is the more severe state and hides the warning; overflow and the return to
        // active are reported beside either.
        if (c & (CAN_ERR_CRTL_RX_PASSIVE | CAN_ERR_CRTL_TX_PASSIVE)) add("error-passive");
        else if (c & (CAN_ERR_CRTL_RX_WARNING | CAN_ERR_CRTL_TX_WARNING)) add("error warning");
        if (c & (CAN_ERR_CRTL_RX_OVERFLOW | CAN_ERR_CRTL_TX_OVERFLOW)) add("controller buffer overflow");
        if (c & CAN_ERR_CRTL_ACTIVE) add("back to error-active");
    }
    if (errorClass & CAN_ERR_ACK) add("no acknowledgement (nothing else on the bus, or wrong bit rate)");
    if (errorClass & CAN_ERR_TX_TIMEOUT) add("transmit timeout");
    if (errorClass & CAN_ERR_PROT) add("protocol violation");
    if (errorClass & CAN_ERR_TRX) add("transceiver fault");
    if (errorClass & CAN_ERR_LOSTARB) add("lost arbitration");
    if (errorClass & CAN_ERR_BUSERROR) add("bus error");
    if (errorClass & CAN_ERR_RESTARTED) add("controller restarted");
    if (what.empty()) what = "an error frame";
    return iface + " reported " + what;
}

std::string describeSendError(const std::string& iface, int err) {
    std::string text = iface + ": write failed: " + std::strerror(err);
    if (err == ENOBUFS || err == EAGAIN) text += "; nothing acknowledges frames: power, termination, bit rate?";
    if (err == ENETDOWN) text += "; bring it up with: ip link set " + iface + " up";
    return text;
}

}  // namespace zucan

#else

namespace zucan {
// On other systems open always fails, so no Socket comes from it; the definitions below let the
// callers link.
std::unique_ptr<Socket> Socket::open(const std::string&, std::string& error) {
    error = "SocketCAN exists on Linux only";
    return nullptr;
}
Socket::~Socket() = default;
bool Socket::setFilter(const std::vector<uint32_t>&, std::string&) { return false; }
bool Socket::trySend(const WireFrame&, int& err) {
    err = 0;
    return false;
}
bool Socket::send(const WireFrame&, std::chrono::milliseconds, int& err, uint64_t*) {
    err = 0;
    return false;
}
// With false here and from trySend, a retry loop ends after its first attempt.
bool Socket::queueFull(int) { return false; }
std::chrono::microseconds Socket::backoff(unsigned) { return std::chrono::microseconds(0); }
ReadResult Socket::read(WireFrame&, uint32_t&, int, int& err) {
    err = 0;
    return ReadResult::Failed;
}
std::string describeErrorFrame(const std::string& iface, uint32_t, const uint8_t*) { return iface + " reported an error"; }
std::string describeSendError(const std::string& iface, int) { return iface + ": write failed"; }
}  // namespace zucan

#endif
