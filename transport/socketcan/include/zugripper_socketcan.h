/* SPDX-License-Identifier: Apache-2.0 */
/**
 * @file zugripper_socketcan.h
 * A ready-made Linux SocketCAN transport for ZuGripperLib: libzugripper_socketcan.so.
 *
 * One call opens a raw CAN FD socket on an interface and sets up everything the library asks of
 * an application: a ServoBus whose send function writes CAN FD frames, a receive thread that
 * feeds every admitted frame to the receive entry, and a tick counter of 1 tick = 1 ms derived
 * from the monotonic clock (so that it keeps time on a loaded machine). The caller then uses the
 * ServoBus with any command export, from one thread at a time per command as the library allows.
 *
 *   ZuSocketCan* port = ZuSocketCan_Open("can0", 4, 4, ids, 1);
 *   if (!port) { puts(ZuSocketCan_LastError(NULL)); return 1; }
 *   ZuGripper_GetEncoderNow(ZuSocketCan_Bus(port), 5, &count, 100);
 *   ZuSocketCan_Close(port);
 *
 * What it does about a real bus:
 *  - Frames go out at the smallest valid CAN FD length that holds them (0..8, 12, 16, 20, 24,
 *    32, 48, 64), zero-padded, with the bit-rate switch set; a received frame keeps the length it
 *    arrived with.
 *  - A kernel receive filter admits only the replies of the devices named at open (0x100 + id,
 *    11-bit), so that other nodes' traffic never ages a waiting command out. When a set-id request
 *    (0xE9) goes out, the reply identifier of the new device identifier is admitted too.
 *  - 29-bit frames keep the kernel's extended flag in ServoFrame.id (0x80000000 | identifier), so
 *    they never match an 11-bit identifier. A request whose id carries that flag, or does not fit
 *    11 bits, goes out as a 29-bit frame.
 *  - A full transmit queue (ENOBUFS) is retried with a short back-off for up to the send retry
 *    time (ZuSocketCan_SetSendRetry); the send function returns -1 only after that.
 *  - When the interface goes down or disappears (ENETDOWN, ENODEV), the port is dead: the tick
 *    counter then runs fast enough to end every wait in progress within a few tens of ms with
 *    ZU_RESULT_TIMEOUT, every later send fails, and ZuSocketCan_LastError names the cause.
 *  - CAN error frames (bus-off, error-passive, no acknowledgement...) are counted and described
 *    in ZuSocketCan_LastError; they are never handed to the library.
 *
 * Every function is safe to call from any thread except ZuSocketCan_Close, which must not run
 * while another call on the same port is in progress. Texts returned stay valid until the next
 * call that changes them on the same port (or, for a null port, on the same thread).
 */
#ifndef ZUGRIPPER_SOCKETCAN_H
#define ZUGRIPPER_SOCKETCAN_H

#include <ZuGripperLib.h>

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/** An open interface with its bus, receive thread and tick source. */
typedef struct ZuSocketCan ZuSocketCan;

/** Traffic counts of one port since it was opened. */
typedef struct ZuSocketCanCounts {
    uint64_t sent;          /**< Frames written to the interface. */
    uint64_t received;      /**< Frames read from the socket (error frames not included). */
    uint64_t delivered;     /**< Frames handed to the library's receive entry. */
    uint64_t foreign;       /**< Frames read but not from an admitted identifier (29-bit ones
                                 included); they are dropped, never delivered. */
    uint64_t errorFrames;   /**< CAN error frames read. */
    uint64_t sendRetries;   /**< Writes retried after a full transmit queue (ENOBUFS). */
    uint32_t lastErrorClass; /**< Error class bits of the last error frame (CAN_ERR_* of
                                  linux/can/error.h), 0 when none came. */
    int32_t lastErrno;      /**< errno of the last failed write or read, 0 when none failed. */
} ZuSocketCanCounts;

/** Direction of a frame given to a tap. */
enum ZuSocketCanDirection { ZU_SOCKETCAN_SENT = 0, ZU_SOCKETCAN_RECEIVED = 1 };

/**
 * Sees every frame as the wire carried it: a request once write() has taken it, a received frame
 * (admitted or not, error frames excluded) as read. canId is the kernel's identifier word with its
 * flags (CAN_EFF_FLAG for 29-bit), flags the CAN FD flags byte as the kernel reports the frame to
 * a reader of the interface (CANFD_BRS 0x01, CANFD_ESI 0x02, and CANFD_FDF 0x04 on every CAN FD
 * frame, requests included), fd 0 for a classic frame, and
 * micros the wall-clock time in microseconds since the epoch. Called on the sending thread or the
 * receive thread; it must return quickly and must not call back into the port.
 */
typedef void (*ZuSocketCanTapFn)(void* context, int direction, uint32_t canId, uint8_t fd, uint8_t flags,
                                 uint8_t len, const uint8_t* data, int64_t micros);

/**
 * Opens interface iface (up, MTU 72) and starts the receive thread and the tick source.
 * hookCapacity and listenCapacity size the bus tables (see ServoBus). deviceIds lists the
 * deviceCount devices whose replies to admit; deviceCount 0 admits every 11-bit and 29-bit frame
 * (no receive filter). Returns null on failure, with the reason in ZuSocketCan_LastError(NULL):
 * the interface, or the 64 ports one process can have open at a time all open.
 */
ZuSocketCan* ZuSocketCan_Open(const char* iface, uint16_t hookCapacity, uint16_t listenCapacity,
                              const uint8_t* deviceIds, size_t deviceCount);

/** The bus the port drives; valid until ZuSocketCan_Close. Null for a null port. */
ServoBus* ZuSocketCan_Bus(ZuSocketCan* port);

/** Admits the replies of one more device (0x100 + deviceId). Returns 0, or -1 on failure. */
int ZuSocketCan_Admit(ZuSocketCan* port, uint8_t deviceId);

/** How long a send retries a full transmit queue, in ms (default 100; 0: no retry). */
void ZuSocketCan_SetSendRetry(ZuSocketCan* port, uint16_t milliseconds);

/** Installs (or, with a null tap, removes) the tap. Returns 0, or -1 for a null port. */
int ZuSocketCan_SetTap(ZuSocketCan* port, ZuSocketCanTapFn tap, void* context);

/** 1 while the interface works, 0 once it went down or disappeared (or for a null port). */
int ZuSocketCan_Alive(const ZuSocketCan* port);

/** Copies the counts into *out. Returns 0, or -1 for a null port or out. */
int ZuSocketCan_GetCounts(const ZuSocketCan* port, ZuSocketCanCounts* out);

/**
 * The last problem the port met, as a sentence naming the interface ("vcan0 went down (Network
 * is down)", "can0: write failed: No buffer space available; nothing acknowledges frames: power,
 * termination, bit rate?", "can0 reported bus-off"), or "" when none. For a null port: why the
 * last ZuSocketCan_Open on this thread failed.
 */
const char* ZuSocketCan_LastError(const ZuSocketCan* port);

/** Stops the receive thread and the tick source, tears the bus down and closes the socket. */
void ZuSocketCan_Close(ZuSocketCan* port);

#ifdef __cplusplus
}
#endif

#endif
