// SocketCAN transport: a raw CAN socket with CAN FD frames enabled, bound to one interface, and a
// receive thread that polls it so that stop() never waits longer than one poll period.
#include "frame_conversion.hpp"
#include "transport.hpp"

#if defined(__linux__)

#include <linux/can.h>
#include <linux/can/raw.h>
#include <net/if.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <thread>

namespace zucli {
namespace {

// Owns the socket it is given, already bound, and closes it in the destructor. Sending happens on
// the caller's thread, receiving on the object's own, which also runs the receiver.
class SocketCan final : public Transport {
public:
    SocketCan(int fd, std::string iface) : fd_(fd), iface_(std::move(iface)) {}
    ~SocketCan() override {
        // The thread must be joined before the close: otherwise it could still poll a descriptor
        // number that the system has given to something else.
        stop();
        ::close(fd_);
    }

    std::string name() const override { return iface_; }

    bool start(Receiver receiver, std::string&) override {
        // The receiver and the flag are set before the thread exists, since the loop reads the
        // receiver without a lock and would end at once on a false flag.
        receiver_ = std::move(receiver);
        running_ = true;
        thread_ = std::thread([this] { receiveLoop(); });
        return true;
    }

    bool send(const ServoFrame& frame) override {
        WireFrame wire;
        if (!toWire(frame, wire)) return false;
        canfd_frame out{};
        out.can_id = wire.id | (wire.extended ? CAN_EFF_FLAG : 0u);
        out.len = wire.len;
        // Asks for the bit rate switch, so the data part goes out at the interface's faster data
        // rate.
        out.flags = CANFD_BRS;
        std::memcpy(out.data, wire.data, wire.len);
        ssize_t n;
        // The full CAN FD record is written however short the payload is, because the kernel tells
        // the frame type by the size of the write. Only an interrupted call is repeated; a full
        // queue or an interface that is down makes send return false.
        do n = ::write(fd_, &out, CANFD_MTU);
        while (n < 0 && errno == EINTR);
        return n == static_cast<ssize_t>(CANFD_MTU);
    }

    void stop() override {
        running_ = false;
        // The check lets stop be called twice, or without a start. It must not be called from the
        // receiver, which runs on the very thread joined here.
        if (thread_.joinable()) thread_.join();
    }

private:
    void receiveLoop() {
        while (running_) {
            pollfd p{fd_, POLLIN, 0};
            // The 20 ms limit is what lets the loop notice a cleared running_ on a silent bus. A
            // timeout and an interrupted poll are treated alike: check the flag and poll again.
            const int ready = ::poll(&p, 1, 20);
            if (ready <= 0) continue;
            canfd_frame in{};
            const ssize_t n = ::read(fd_, &in, sizeof in);
            // A classic CAN frame arrives in the shorter record; both share the layout up to data.
            if (n != static_cast<ssize_t>(CANFD_MTU) && n != static_cast<ssize_t>(CAN_MTU)) continue;
            if (in.can_id & (CAN_ERR_FLAG | CAN_RTR_FLAG)) continue;
            WireFrame wire;
            wire.extended = (in.can_id & CAN_EFF_FLAG) != 0;
            // Strips the flag bits and leaves 29 or 11 bits of identifier; the frame's kind is
            // kept in extended.
            wire.id = in.can_id & (wire.extended ? CAN_EFF_MASK : CAN_SFF_MASK);
            wire.len = in.len;
            // In the shorter classic record this byte is not the FD flags field, so it is not
            // passed on.
            wire.flags = n == static_cast<ssize_t>(CANFD_MTU) ? in.flags : 0;
            std::memcpy(wire.data, in.data, in.len <= 64 ? in.len : 64);
            ServoFrame frame;
            if (fromWire(wire, frame)) receiver_(frame);
        }
    }

    int fd_;
    std::string iface_;
    Receiver receiver_;
    std::atomic<bool> running_{false};
    std::thread thread_;
};

}  // namespace

std::unique_ptr<Transport> openSocketCan(const std::string& iface, std::string& error) {
    // IFNAMSIZ counts the terminating zero, so a name of 15 characters is the longest accepted.
    // The check also ensures that the strncpy below cuts nothing off.
    if (iface.empty() || iface.size() >= IFNAMSIZ) {
        error = "'" + iface + "' is not a network interface name";
        return nullptr;
    }
    const int fd = ::socket(PF_CAN, SOCK_RAW, CAN_RAW);
    if (fd < 0) {
        error = std::string("this system offers no CAN sockets (") + std::strerror(errno) + ")";
        return nullptr;
    }
    auto fail = [&](const std::string& what) {
        // The error text is built before the close, which may change errno.
        error = what + " (" + std::strerror(errno) + ")";
        ::close(fd);
        return nullptr;
    };
    const int on = 1;
    // Without this option the socket refuses the CAN FD records that send writes.
    if (::setsockopt(fd, SOL_CAN_RAW, CAN_RAW_FD_FRAMES, &on, sizeof on) != 0)
        return fail("the kernel does not support CAN FD frames on raw sockets");
    ifreq ifr{};
    std::strncpy(ifr.ifr_name, iface.c_str(), IFNAMSIZ - 1);
    if (::ioctl(fd, SIOCGIFINDEX, &ifr) != 0) return fail("no CAN interface named '" + iface + "'");
    // Copied out now, because the MTU request below writes its answer into the same union and
    // would overwrite the index.
    const int index = ifr.ifr_ifindex;
    // A classic interface reports an MTU of 16 and is turned away here. If the request itself
    // fails, opening goes on and the bind decides.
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
    // From here on the SocketCan object owns the descriptor; the paths above close it themselves.
    return std::make_unique<SocketCan>(fd, iface);
}

}  // namespace zucli

#else

namespace zucli {
std::unique_ptr<Transport> openSocketCan(const std::string&, std::string& error) {
    error = "SocketCAN exists on Linux only";
    return nullptr;
}
}  // namespace zucli

#endif
