/* SPDX-License-Identifier: Apache-2.0 */
/**
 * @file ZuGripperLib.h
 * ZuGripperLib — host-side driver for the Zu electric gripper on a CAN FD bus.
 *
 * The library owns no transport, no thread and no clock. The application gives it, in
 * ZuGripper_BusInit, a function that transmits one frame, a free-running 16-bit tick counter with
 * its wrap value, and the capacities of two match tables; it then hands the library every frame its
 * transport receives (ZuCanServoLibRcvMsg). Each command export builds one request frame, gives it
 * to the send function and, with a non-zero timeout, waits on the calling thread until the reply has
 * been fed in, then checks it and writes the caller's outputs.
 *
 * Conventions shared by every command export:
 *  - Arguments: bus, device identifier, the command's own inputs and outputs, timeout last.
 *  - The timeout counts ticks of the application's counter. 0 means send only: the call returns
 *    ZU_RESULT_OK once the send function has taken the frame and writes no output.
 *  - Requests go to the device identifier; replies come from 0x100 + device identifier.
 *  - Outputs are written only on ZU_RESULT_OK unless an export's comment names an exception.
 *  - Multi-byte values travel little-endian; the library applies no scale, unit or sign rule.
 *  - Every required pointer is tested: a null one gives ZU_RESULT_NULL_ARGUMENT, nothing is sent
 *    and nothing is written (ZuFunc_ReadLogData answers argument errors with ZU_RESULT_REFUSED).
 *
 * Threads: see the "Threads" section below the records.
 */
#ifndef ZUGRIPPERLIB_H
#define ZUGRIPPERLIB_H

#include <stddef.h>
#include <stdint.h>

/* ---- Export and calling-convention macros ---------------------------------------------------- */

/**
 * @def ZU_CALL
 * Calling convention of every export and callback: __cdecl on Windows, the platform's default
 * elsewhere.
 *
 * @def ZU_API
 * Marks an export: dllexport while the library itself is built (ZUGRIPPERLIB_BUILDING), dllimport
 * for its users on Windows; default visibility in the library's build elsewhere.
 *
 * @def ZU_BITFIELD16
 * The uint16_t base type of the MotionStatus bit-fields, marked as an extension where the
 * compiler would warn that strict C allows only int bit-fields.
 */
#if defined(_WIN32)
#  define ZU_CALL __cdecl
#  if defined(ZUGRIPPERLIB_BUILDING)
#    define ZU_API __declspec(dllexport)
#  else
#    define ZU_API __declspec(dllimport)
#  endif
#else
#  define ZU_CALL
#  if defined(ZUGRIPPERLIB_BUILDING) && (defined(__GNUC__) || defined(__clang__))
#    define ZU_API __attribute__((visibility("default")))
#  else
#    define ZU_API
#  endif
#endif

#if defined(__GNUC__) || defined(__clang__)
#  define ZU_BITFIELD16 __extension__ uint16_t
#else
#  define ZU_BITFIELD16 uint16_t
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Result codes ----------------------------------------------------------------------------- */

/** The uint8 result of every command and parser export. Compare it as an unsigned byte. */
typedef uint8_t ResultCode;

/**
 * The values a ResultCode takes. ZuResultName and ZuResultText at the end of this header turn one
 * into a short name or a sentence for messages.
 */
enum ZuResultCode {
    ZU_RESULT_OK = 0,              /**< Success. */
    ZU_RESULT_TIMEOUT = 250,       /**< No reply within the timeout; the hook slot was released. */
    ZU_RESULT_REFUSED = 251,       /**< The device reported failure, or the hook slot aged out. */
    ZU_RESULT_NULL_ARGUMENT = 252, /**< A required pointer is null (or a chunk count is too large), or the handle is
                                        empty (emptied by ZuGripper_BusDeInit or never set up); nothing sent. */
    ZU_RESULT_MALFORMED = 253,     /**< Reply malformed: wrong code, or too short. */
    ZU_RESULT_SEND_FAILED = 254,   /**< The send function returned -1. */
    ZU_RESULT_BUSY = 255           /**< No free hook slot (nothing sent); also bus set-up failures. */
};

/* ---- Command codes (data[0] of every request and reply) -------------------------------------- */

/**
 * The command codes: data[0] of every request and of its reply. Each export's comment names the
 * code it sends; a hook or listener names the code it waits for in data[0] of its frame storage.
 */
enum ZuCommandCode {
    ZU_CODE_MOTOR_INFO = 0xA0,
    ZU_CODE_GET_POSITION_PID = 0xA1,
    ZU_CODE_GET_SPEED_PID = 0xA2,
    ZU_CODE_GET_CURRENT_PID = 0xA3,
    ZU_CODE_SET_POSITION_PID = 0xA4,
    ZU_CODE_SET_SPEED_PID = 0xA5,
    ZU_CODE_SET_CURRENT_PID = 0xA6,
    ZU_CODE_CLEAR_FAULT = 0xA7,
    ZU_CODE_GET_PROTECTION = 0xA8,
    ZU_CODE_SET_PROTECTION = 0xA9,
    ZU_CODE_IQ_CURRENT = 0xAA,
    ZU_CODE_ENCODER_NOW = 0xAB,
    ZU_CODE_ENCODER_LIMIT = 0xAC,
    ZU_CODE_ENCODER_RATED = 0xAD,
    ZU_CODE_SET_ENCODER_RATED = 0xAE,
    ZU_CODE_PURE_CURRENT = 0xAF,
    ZU_CODE_SET_CALIBRATION_POINT = 0xB0,
    ZU_CODE_CALIBRATION_SEGMENT1 = 0xB1,
    ZU_CODE_CALIBRATION_SEGMENT2 = 0xB2,
    ZU_CODE_SET_CALIBRATION_POLYNOMIAL = 0xB3,
    ZU_CODE_GET_CALIBRATION_POLYNOMIAL = 0xB4,
    ZU_CODE_CALIBRATE_TOUCH = 0xB5,
    ZU_CODE_TOUCH_ADC = 0xB6,
    ZU_CODE_INTERNAL_ACTION = 0xBF,
    ZU_CODE_MOTION_ENABLE = 0xC0,
    ZU_CODE_SET_COMM_MODE = 0xC1,
    ZU_CODE_GET_COMM_MODE = 0xC2,
    ZU_CODE_HOME = 0xC9,
    ZU_CODE_SET_CONTROL_PARAM = 0xCA,
    ZU_CODE_GET_CONTROL_PARAM = 0xCB,
    ZU_CODE_BRAKE_STOP = 0xCC,
    ZU_CODE_SET_MOTION_CURVE = 0xCD,
    ZU_CODE_GET_MOTION_CURVE = 0xCE,
    ZU_CODE_MOTION = 0xCF,
    ZU_CODE_MOTION_LIST = 0xD0,
    ZU_CODE_FORCE_REPORT = 0xD1,
    ZU_CODE_LOG_START = 0xE0,
    ZU_CODE_LOG_READ = 0xE1,
    ZU_CODE_LOG_STOP = 0xE2,
    ZU_CODE_LOG_CLEAR = 0xE3,
    ZU_CODE_LOG_SETTINGS = 0xE4,
    ZU_CODE_SET_SN = 0xE5,
    ZU_CODE_GET_SN = 0xE6,
    ZU_CODE_SET_ID = 0xE9,
    ZU_CODE_RECOVER = 0xEA,
    ZU_CODE_RESET = 0xEB,
    ZU_CODE_CANFD_RATE = 0xEC,
    ZU_CODE_RS485_RATE = 0xED,
    ZU_CODE_UPDATE_RATE = 0xEE,
    ZU_CODE_VERSION = 0xF0,
    ZU_CODE_UPGRADE_START = 0xF1,
    ZU_CODE_UPGRADE_DATA = 0xF2,
    ZU_CODE_UPGRADE_FINISH = 0xF3
};

/** Identifier offset of every device reply: a device answers from 0x100 + its identifier. */
#define ZU_REPLY_ID_OFFSET 0x100u
/** Hook identifier that accepts a frame from any identifier (hooks only, not listeners). */
#define ZU_ANY_ID 256u
/** Number of data bytes a frame holds. */
#define ZU_FRAME_DATA_SIZE 64u

/* ---- Records ---------------------------------------------------------------------------------- */

/**
 * The one message record. data[0] is the command code; in most replies data[1] is a success flag
 * (0 = failure). len counts the meaningful bytes of data, data[0] included, and is at most 64: the
 * receive entry drops a frame whose len exceeds 64. Bytes past len in a request are zero.
 */
typedef struct ServoFrame {
    uint32_t id;      /**< Bus identifier: device id in requests, 0x100 + device id in replies. */
    uint8_t len;      /**< Meaningful bytes of data, data[0] included (0..64). */
    uint8_t data[64]; /**< data[0] = command code, data[1..] = payload. */
} ServoFrame;

struct HookSlot;
struct ListenSlot;

/**
 * The application's transmit function. It receives a fresh copy of one request frame and returns
 * -1 when the transport refused it; any other value means the frame was taken. Only the result's
 * low 8 bits count, on every target, so a transport that returns 255 as an unsigned byte refuses
 * too. Called on the thread that issued the command, once per request frame, never from the
 * receive path.
 */
typedef int8_t(ZU_CALL* SendFrameFn)(ServoFrame frame);

/**
 * Called on the receive thread, inside the receive entry, when a frame completes a hook armed by
 * ZuGripper_AddHook. The slot is already free when it runs: use the frame copy, not the slot.
 */
typedef void(ZU_CALL* HookCallbackFn)(ServoFrame frame, struct HookSlot* slot);

/** Called on the receive thread for every frame a listener takes, after the slot was updated. */
typedef void(ZU_CALL* ListenCallbackFn)(ServoFrame frame, struct ListenSlot* slot);

/**
 * One pending reply match. inUse is 1 while the slot waits for its frame and 0 once it is free
 * or its frame has landed (a command that takes a reply of several frames keeps it at 1 until its
 * last frame). frame holds the expectation (id, or ZU_ANY_ID, and data[0]); a caller
 * hook's frame is overwritten whole by the matching frame (a command lands its reply itself).
 * ttl starts at 255 and loses one for every received frame compared with the slot without a match;
 * at 0 the slot ages out and ttl stays at 0: a caller hook is freed at once, while a command's wait
 * that aged shows inUse 1 with ttl 0 until its command frees the slot (the command returns 251).
 * The library keeps the slot's state privately; these fields mirror it for the application to read,
 * and the application never writes them. Each mirror belongs to the slot's current owner: a count
 * for a previous owner never remains on it once the receive entry has returned.
 */
typedef struct HookSlot {
    uint8_t inUse;           /**< 0 free (or its frame has landed), 1 armed. */
    uint8_t ttl;             /**< Age counter, 255 when armed. */
    ServoFrame* frame;       /**< Expectation and landing place. */
    HookCallbackFn callback; /**< Called after a match, or null. */
} HookSlot;

/**
 * Decoded motion status: the layout shared by motion replies (0xCF), motor information (0xA0) and
 * periodic status frames. The first word holds data[0] in bits 0..7, the high nibble of data[1] in
 * bits 8..11 and its low nibble in bits 12..15. value1..3 come from data[2..7] little-endian, extra
 * from data[8..23]; a field that the frame's len does not reach is zero.
 */
typedef struct MotionStatus {
    ZU_BITFIELD16 code : 8;       /**< data[0]. */
    ZU_BITFIELD16 statusHigh : 4; /**< data[1] >> 4. */
    ZU_BITFIELD16 statusLow : 4;  /**< data[1] & 0x0F. */
    int16_t value1;               /**< data[2..3]. */
    int16_t value2;               /**< data[4..5]. */
    int16_t value3;               /**< data[6..7]. */
    uint8_t extra[16];            /**< data[8..23]. */
} MotionStatus;

/**
 * One standing match for frames no command waits for. Every frame with the listened identifier
 * (no wildcard) and code is copied over *frame, decoded into status (except code 0xA0) and handed
 * to callback. ttl is 255 after each own frame and falls by one, down to 0, per foreign frame.
 */
typedef struct ListenSlot {
    uint8_t inUse;             /**< 0 free, 1 active. */
    uint8_t ttl;               /**< Freshness: 255 minus foreign frames since the last own one. */
    ServoFrame* frame;         /**< Caller storage: expectation and last frame received. */
    ListenCallbackFn callback; /**< Called for every matching frame, or null. */
    MotionStatus status;       /**< Decoded from the last matching frame whose code is not 0xA0. */
    uint8_t spare[48];         /**< Cleared by ZuGripper_BusInit, never written otherwise. */
} ListenSlot;

/**
 * The bus handle. The application owns the record: it zeroes it, sets hookCapacity (one slot per
 * command in flight plus one per hook it arms itself) and listenCapacity, then calls
 * ZuGripper_BusInit. The tables belong to the library until ZuGripper_BusDeInit.
 */
typedef struct ServoBus {
    uint16_t* tickCounter;   /**< Free-running counter 0..tickModulus-1; only read by the library. */
    uint16_t tickModulus;    /**< Value at which the counter wraps to 0; at least 2. */
    uint16_t hookCapacity;   /**< Entries in hooks; ZuGripper_BusInit raises 0 to 1. */
    uint16_t listenCapacity; /**< Entries in listens; 0 = no listen table. */
    HookSlot* hooks;         /**< Hook table, allocated by ZuGripper_BusInit. */
    ListenSlot* listens;     /**< Listen table, allocated by ZuGripper_BusInit. */
    SendFrameFn sendFrame;   /**< The application's transmit function. */
} ServoBus;

#pragma pack(push, 1)
/** Motion command, 7 bytes packed: data[1..7] of the 0xCF request, 16-bit fields little-endian. */
typedef struct MotionCommand {
    uint8_t byte0;  /**< data[1]. */
    uint16_t word1; /**< data[2..3]. */
    uint16_t word2; /**< data[4..5]. */
    uint16_t word3; /**< data[6..7]. */
} MotionCommand;

/** Force report, 17 bytes packed: byte0 = data[1], readings[k] = data[2+2k..3+2k]. */
typedef struct ForceReport {
    uint8_t byte0;        /**< data[1] (not a success flag). */
    uint16_t readings[8]; /**< data[2..17], little-endian. */
} ForceReport;

/**
 * Touch calibration point, 12 bytes packed. pointIndex selects the point and is never written by
 * the library; segment 1 (0xB1) fills offsets 1..6, segment 2 (0xB2) offsets 7..11; the write
 * (0xB0) sends pointIndex, pointWord5, pointWord9 and pointByte11.
 */
typedef struct TouchCalibrationPoint {
    uint8_t pointIndex;  /**< Offset 0: selects the point. */
    uint8_t pointByte1;  /**< Offset 1: 0xB1 reply data[1]. */
    uint8_t pointByte2;  /**< Offset 2: 0xB1 reply data[2]. */
    uint16_t pointWord3; /**< Offset 3: 0xB1 reply data[3..4]. */
    uint16_t pointWord5; /**< Offset 5: 0xB1 reply data[5..6]; sent in 0xB0 data[2..3]. */
    uint16_t pointWord7; /**< Offset 7: 0xB2 reply data[1..2]. */
    uint16_t pointWord9; /**< Offset 9: 0xB2 reply data[3..4]; sent in 0xB0 data[4..5]. */
    uint8_t pointByte11; /**< Offset 11: 0xB2 reply data[5]; sent in 0xB0 data[6]. */
} TouchCalibrationPoint;
#pragma pack(pop)

/** Gains of one motor PID loop, each a 16-bit word carried low byte first. */
typedef struct PidGains {
    uint16_t kp; /**< Proportional gain. */
    uint16_t ki; /**< Integral gain. */
    uint16_t kd; /**< Derivative gain. */
} PidGains;

/** Communication mode: four device-defined bytes carried in order. */
typedef struct CommMode {
    uint8_t bytes[4]; /**< The mode bytes, in the order they travel. */
} CommMode;

/**
 * @def ZU_STATIC_ASSERT
 * Compile-time check of the record layouts below, in C and C++ alike: these records cross the
 * interface byte for byte. C before C11 has no _Static_assert: there a failing check declares an
 * array of negative size instead, which every C99 compiler rejects.
 */
#if defined(__cplusplus)
#  define ZU_STATIC_ASSERT(cond, msg) static_assert(cond, msg)
#elif defined(__STDC_VERSION__) && __STDC_VERSION__ >= 201112L
#  define ZU_STATIC_ASSERT(cond, msg) _Static_assert(cond, msg)
#else
#  define ZU_STATIC_ASSERT_NAME2(line) zu_static_assert_line_##line
#  define ZU_STATIC_ASSERT_NAME(line) ZU_STATIC_ASSERT_NAME2(line)
#  define ZU_STATIC_ASSERT(cond, msg) typedef char ZU_STATIC_ASSERT_NAME(__LINE__)[(cond) ? 1 : -1]
#endif
ZU_STATIC_ASSERT(sizeof(ServoFrame) == 72, "ServoFrame is 72 bytes");
ZU_STATIC_ASSERT(offsetof(ServoFrame, len) == 4 && offsetof(ServoFrame, data) == 5, "ServoFrame layout");
ZU_STATIC_ASSERT(sizeof(MotionStatus) == 24, "MotionStatus is 24 bytes");
ZU_STATIC_ASSERT(offsetof(MotionStatus, value1) == 2 && offsetof(MotionStatus, extra) == 8, "MotionStatus layout");
ZU_STATIC_ASSERT(sizeof(MotionCommand) == 7 && offsetof(MotionCommand, word1) == 1 && offsetof(MotionCommand, word3) == 5,
                 "MotionCommand is packed");
ZU_STATIC_ASSERT(sizeof(ForceReport) == 17 && offsetof(ForceReport, readings) == 1, "ForceReport is packed");
ZU_STATIC_ASSERT(sizeof(TouchCalibrationPoint) == 12 && offsetof(TouchCalibrationPoint, pointWord3) == 3 &&
                     offsetof(TouchCalibrationPoint, pointWord9) == 9 && offsetof(TouchCalibrationPoint, pointByte11) == 11,
                 "TouchCalibrationPoint is packed");
ZU_STATIC_ASSERT(sizeof(PidGains) == 6 && offsetof(PidGains, kd) == 4, "PidGains layout");
ZU_STATIC_ASSERT(sizeof(CommMode) == 4, "CommMode is four bytes");
ZU_STATIC_ASSERT(offsetof(HookSlot, ttl) == 1 && offsetof(ListenSlot, ttl) == 1, "slot layout");
ZU_STATIC_ASSERT(offsetof(ListenSlot, status) == 3 * sizeof(void*) && offsetof(ListenSlot, spare) == 3 * sizeof(void*) + 24,
                 "ListenSlot layout");

/*
 * ---- Threads ----------------------------------------------------------------------------------
 *
 * The library creates no thread and takes no lock. Three contexts of the application meet in it:
 *  - command threads, which block inside a command export while they poll, without sleeping, the
 *    tick counter and their hook slot. Slot claiming is atomic and never waits for the receive
 *    thread, so several threads may issue commands on one bus at once; two calls waiting for the
 *    same device and code still race for one reply (the protocol has no sequence number: a late or
 *    duplicated reply is taken by the next call that waits for the same device and code);
 *  - one receive thread per bus, which runs the receive entry and every hook and listener
 *    callback. Calls of the receive entry on one bus must not overlap;
 *  - whatever advances the tick counter. Store it atomically (a plain aligned 16-bit store, as
 *    std::atomic<uint16_t> or __atomic_store_n gives) and keep it within 0..tickModulus-1.
 *
 * Waits. A wait adds up the counter's steps between two of its polls, modulo tickModulus, so it
 * ends whatever step the counter takes between polls (only a step of a whole lap goes unseen); a
 * timeout of tickModulus or more is held to tickModulus - 1 ticks. A reply that has landed before
 * the wait sees its timeout pass is taken. A reply of several frames (version segments, upgrade
 * state frames) keeps one slot armed for the whole exchange: frames that reach the receive entry
 * back to back are all kept, in order, until the command takes them.
 *
 * What a returned call guarantees. A command that has returned is never written into afterwards:
 * the receive path lands replies in storage of the library's own and the command copies its reply
 * out. ZuGripper_DeleteHook returns once a frame that was being copied into the hook's storage has
 * landed, so the storage is the caller's again. ZuGripper_DeleteListen returns only when no
 * callback of that listener is running or can still start, so the caller may release what the
 * callback uses; called from inside that listener's own callback it returns at once (the slot is
 * freed when the callback returns).
 *
 * Priorities. Nothing a command thread does spins on the receive thread: a command whose reply
 * does not come ends by its timeout, whatever the two threads' priorities. Three calls wait for the
 * receive thread to finish what it holds on one slot: ZuGripper_DeleteListen (a running callback),
 * ZuGripper_DeleteHook (a copy into the hook's storage) and ZuGripper_GetUpdateInfo (an update of
 * the slot under way). They spin briefly, then yield, then sleep in steps of 50 us, so a receive
 * thread of lower priority on the same core gets to run and finish; the price of a preempted
 * receive thread is that these calls return only once it has run again. A wait ends only as the
 * counter moves: a tick source that a real-time command thread starves ends no wait.
 *
 * Handles. ZuGripper_BusInit and ZuGripper_BusDeInit run only while nothing else uses the bus. A
 * handle that ZuGripper_BusDeInit has emptied, or one that is zeroed and was never set up, is
 * refused by every call: commands return ZU_RESULT_NULL_ARGUMENT and send nothing, the receive
 * entry returns ZU_RESULT_BUSY, the hook and listen exports -1, ZuGripper_GetUpdateInfo 1.
 *
 * Callbacks run on the receive thread. They may call ZuGripper_AddHook, ZuGripper_DeleteHook,
 * ZuGripper_AddListen, ZuGripper_DeleteListen, ZuGripper_GetUpdateInfo, the parsers and any command
 * with timeout 0 (send only), and the receive entry of another bus, whose callbacks then run inside
 * theirs (ZuGripper_DeleteListen of a listener whose callback runs below on the same thread returns
 * at once). They must not call a command export with a non-zero timeout on the same bus (its reply
 * could never be received), nor the receive entry of the same bus, and should return quickly.
 */

/* ---- Bus life cycle and version --------------------------------------------------------------- */

/**
 * Sets up a bus handle: allocates (or reuses) and clears the hook table (hookCapacity 0 is raised
 * to 1) and, when listenCapacity is not 0, the listen table; stores send, tickCounter, tickModulus.
 * A table left by an earlier ZuGripper_BusInit on the handle is reused when it was allocated for at
 * least the capacity now set, and replaced by a new one otherwise. Returns 0, or ZU_RESULT_BUSY
 * (255) when bus, send or tickCounter is null, tickModulus is below 2 (a counter that never moves
 * can time out no wait), or an allocation fails: then the hook table is released and hooks is
 * null, and so is a listen table too small for listenCapacity, so that every call refuses the
 * handle until a set-up succeeds.
 */
ZU_API ResultCode ZU_CALL ZuGripper_BusInit(ServoBus* bus, SendFrameFn send, uint16_t* tickCounter, uint16_t tickModulus);

/**
 * Releases both tables and sets every field of the handle to zero. A null bus is ignored. Every
 * call on the emptied handle is refused (see Threads, Handles) until ZuGripper_BusInit runs again.
 */
ZU_API void ZU_CALL ZuGripper_BusDeInit(ServoBus* bus);

/**
 * Writes the 30-byte version text "ZuCanServoLib-2026.09.09" followed by six zero bytes into
 * buffer (at least 30 bytes). Returns 0; a null buffer is left alone.
 */
ZU_API ResultCode ZU_CALL GetZuCanServoLibVersion(char* buffer);

/* ---- Receive entry and hooks ------------------------------------------------------------------ */

/**
 * The receive entry: hand it every received frame. It offers a copy to the hook table (the lowest
 * armed slot with the same identifier, or ZU_ANY_ID, and code takes it; every armed slot compared
 * before loses one ttl) and, when no hook took it, to the listen table. Returns 0 whether or not
 * anything matched; ZU_RESULT_BUSY for a null or empty bus, ZU_RESULT_NULL_ARGUMENT for a null frame, and
 * ZU_RESULT_MALFORMED for a frame whose len exceeds 64, which is dropped before any table sees it.
 */
ZU_API ResultCode ZU_CALL ZuCanServoLibRcvMsg(ServoBus* bus, const ServoFrame* frame);

/** The receive entry under its second name; identical to ZuCanServoLibRcvMsg. */
ZU_API ResultCode ZU_CALL ZuGripper_LibRcvMsg(ServoBus* bus, const ServoFrame* frame);

/**
 * Arms a one-shot hook on the caller's frame storage, whose id (or ZU_ANY_ID) and data[0] name the
 * awaited frame; the storage must stay valid until the slot is freed. The first matching frame is
 * copied over it and callback (may be null) is called. Returns the slot index, or -1 for a null bus
 * or frame or a full table.
 */
ZU_API int32_t ZU_CALL ZuGripper_AddHook(ServoBus* bus, ServoFrame* frame, HookCallbackFn callback);

/**
 * Frees the armed hook that holds frame. Returns 0, or -1 for a null bus or when none holds it (a
 * frame took it). A frame that is being copied into the hook's storage at that moment is waited
 * for, so the storage is the caller's again on return.
 */
ZU_API int32_t ZU_CALL ZuGripper_DeleteHook(ServoBus* bus, ServoFrame* frame);

/* ---- Listeners -------------------------------------------------------------------------------- */

/**
 * Activates a listener on the caller's frame storage, whose id and data[0] name the frames
 * listened for. Returns the slot index, or -1 for a null bus or frame, a full table or
 * listenCapacity 0. The slot's previous status is kept until its first own frame.
 */
ZU_API int32_t ZU_CALL ZuGripper_AddListen(ServoBus* bus, ServoFrame* frame, ListenCallbackFn callback);

/**
 * Frees the listener that holds frame. Returns 0, or -1 for a null bus or when none holds it. It
 * returns only when no callback of this listener is running or can still start and nothing is
 * being copied into frame: it waits for a callback the receive thread is running. Called from
 * inside this listener's own callback, or from a callback that runs inside it on the same thread
 * (one of another bus that the callback fed a frame to), it returns at once, and the slot is freed
 * when the callback returns.
 */
ZU_API int32_t ZU_CALL ZuGripper_DeleteListen(ServoBus* bus, ServoFrame* frame);

/**
 * Copies the whole first active listen slot whose frame id equals deviceId into *out, as a
 * consistent snapshot (never half of one update, nor of a concurrent ZuGripper_AddListen or
 * ZuGripper_DeleteListen). Returns 0, 1 when there is none (out untouched),
 * or 255 for a null bus or out. Only listeners registered under an identifier 0..255 are found: a
 * listener on a reply identifier (0x100 + device id) is fed and called back but never returned here.
 */
ZU_API uint8_t ZU_CALL ZuGripper_GetUpdateInfo(ServoBus* bus, uint8_t deviceId, ListenSlot* out);

/* ---- Generic parsers ---------------------------------------------------------------------------
 * Parsers decode a reply the application collected itself (hook, listener, own transport). They
 * write *idOut with the low 16 bits of the frame id, then check the frame; outputs are written
 * only on 0. A null frame, idOut or required output gives 252 and writes nothing.
 */

/** Acknowledgement of any code: 253 when len < 2, 251 when data[1] is 0, else 0. */
ZU_API ResultCode ZU_CALL AsynParse_ZuGripper_Ack(const ServoFrame* frame, uint16_t* idOut);

/**
 * Single 16-bit value (codes 0xA8, 0xAA..0xAD, 0xB6): 253 when len < 2, 251 when data[1] is 0,
 * 253 when len < 4, else *valueOut = data[2..3]. Any other code gives 253 (valueOut not tested;
 * idOut written when not null).
 */
ZU_API ResultCode ZU_CALL AsynParse_ZuGripper_GetParam(const ServoFrame* frame, uint16_t* idOut, uint16_t* valueOut);

/* ---- Motion control (0xCF) --------------------------------------------------------------------- */

/**
 * Sends the 7 bytes of *command as data[1..7] (len 8). A reply with code 0xCF and len >= 2 gives 0
 * and is decoded into *status when status is not null; data[1] is status bits, not a flag, so no
 * reply content gives 251. 253 for a short reply.
 */
ZU_API ResultCode ZU_CALL ZuGripper_MotionControl(ServoBus* bus, uint8_t deviceId, const MotionCommand* command,
                                                  MotionStatus* status, uint16_t timeout);

/** Parser of the 0xCF reply: code and len >= 2 (253), then decodes into status when not null. */
ZU_API ResultCode ZU_CALL AsynParse_ZuGripper_MotionControl(const ServoFrame* frame, uint16_t* idOut, MotionStatus* status);

/* ---- Gripper actions ---------------------------------------------------------------------------
 * Strict replies: wrong code or len < 2 gives 253, data[1] = 0 gives 251. Flag-only replies test
 * data[1] alone.
 */

/** 0xC0 {value}: enables or disables motion. Strict reply. */
ZU_API ResultCode ZU_CALL ZuGripper_SetMotionEnable(ServoBus* bus, uint8_t deviceId, uint8_t value, uint16_t timeout);
/** 0xC9 {value}: homing. Strict reply. */
ZU_API ResultCode ZU_CALL ZuGripper_HomeControl(ServoBus* bus, uint8_t deviceId, uint8_t value, uint16_t timeout);
/** 0xC9 {0}: homing with value 0; the third argument is ignored. Strict reply. */
ZU_API ResultCode ZU_CALL ZuGripper_Home_Control(ServoBus* bus, uint8_t deviceId, uint8_t unused, uint16_t timeout);
/** 0xCC {value}: emergency-brake release. Strict reply. */
ZU_API ResultCode ZU_CALL ZuGripper_EmergencyBrakeRelease(ServoBus* bus, uint8_t deviceId, uint8_t value, uint16_t timeout);
/** 0xCC {value}: stop; the same frame as the brake release. Flag-only reply: data[1] is read even when the reply's len is 1. */
ZU_API ResultCode ZU_CALL ZuGripper_Stop(ServoBus* bus, uint8_t deviceId, uint8_t value, uint16_t timeout);
/** 0xA7: clears a pending fault. Flag-only reply: data[1] is read even when the reply's len is 1. */
ZU_API ResultCode ZU_CALL ZuGripper_ClearFault(ServoBus* bus, uint8_t deviceId, uint16_t timeout);
/** 0xBF: runs the device's internal action; the third argument is ignored. Strict reply. */
ZU_API ResultCode ZU_CALL ZuGripper_ExecuteInternalAction(ServoBus* bus, uint8_t deviceId, uint8_t unused, uint16_t timeout);
/**
 * 0xBF: persists and applies the gripper settings. The reply is not tested: any reply gives 0 and
 * *out = data[1] | data[2] << 8. out is required even with timeout 0.
 */
ZU_API ResultCode ZU_CALL ZuGripper_PersistAndApplyGripperSettings(ServoBus* bus, uint8_t deviceId, uint16_t* out,
                                                                   uint16_t timeout);

/** Acknowledgement parser of 0xC0 replies. */
ZU_API ResultCode ZU_CALL AsynParse_ZuGripper_SetMotionEnable(const ServoFrame* frame, uint16_t* idOut);
/** Acknowledgement parser of 0xC9 replies. */
ZU_API ResultCode ZU_CALL AsynParse_ZuGripper_HomeControl(const ServoFrame* frame, uint16_t* idOut);
/** Acknowledgement parser of 0xCC replies (brake release and stop). */
ZU_API ResultCode ZU_CALL AsynParse_ZuGripper_EmergencyBrakeRelease(const ServoFrame* frame, uint16_t* idOut);
/** Acknowledgement parser of 0xA7 replies. */
ZU_API ResultCode ZU_CALL AsynParse_ZuGripper_ClearFault(const ServoFrame* frame, uint16_t* idOut);
/** Acknowledgement parser of 0xBF replies. */
ZU_API ResultCode ZU_CALL AsynParse_ZuGripper_ExecuteInternalAction(const ServoFrame* frame, uint16_t* idOut);

/* ---- Motion curves and motion lists ------------------------------------------------------------ */

/** 0xCD {curve}: sets the motion curve. Strict reply, len >= 2. */
ZU_API ResultCode ZU_CALL ZuGripper_SetMotionCurve(ServoBus* bus, uint8_t deviceId, uint8_t curve, uint16_t timeout);
/** 0xCE: reads the motion curve. Strict reply, len >= 3 (length before flag); *out = data[2]. */
ZU_API ResultCode ZU_CALL ZuGripper_GetMotionCurve(ServoBus* bus, uint8_t deviceId, uint8_t* out, uint16_t timeout);
/** 0xD0 {first, second}: applies a motion list. Strict reply, len >= 2. */
ZU_API ResultCode ZU_CALL ZuGripper_ApplyMotionList(ServoBus* bus, uint8_t deviceId, uint8_t first, uint8_t second,
                                                    uint16_t timeout);
/** Acknowledgement parser of 0xCD replies. */
ZU_API ResultCode ZU_CALL AsynParse_ZuGripper_SetMotionCurve(const ServoFrame* frame, uint16_t* idOut);
/** Value parser of 0xCE replies (flag before length 3); *out = data[2]. */
ZU_API ResultCode ZU_CALL AsynParse_ZuGripper_GetMotionCurve(const ServoFrame* frame, uint16_t* idOut, uint8_t* out);
/** Acknowledgement parser of 0xD0 replies. */
ZU_API ResultCode ZU_CALL AsynParse_ZuGripper_ApplyMotionList(const ServoFrame* frame, uint16_t* idOut);

/* ---- Force report (0xD1) ----------------------------------------------------------------------- */

/**
 * 0xD1 {settings[0], settings[1]}: configures the force report. The reply is itself a report:
 * code and len >= 18 (253), no flag; decoded into *report, which is required unless timeout is 0.
 */
ZU_API ResultCode ZU_CALL ZuGripper_SetMotionForceReport(ServoBus* bus, uint8_t deviceId, const uint8_t* settings,
                                                         ForceReport* report, uint16_t timeout);
/**
 * Decodes any 0xD1 frame into *report. Code and len >= 18 are checked first (253, nothing written);
 * idOut is written only when they pass.
 */
ZU_API ResultCode ZU_CALL AsynParse_ZuGripper_ForceSensorReport(const ServoFrame* frame, uint16_t* idOut, ForceReport* report);

/* ---- Control parameters (0xCA, 0xCB) ----------------------------------------------------------- */

/** 0xCA {param[0], param[1]}. Strict reply, len >= 2. */
ZU_API ResultCode ZU_CALL ZuGripper_SetControlParam(ServoBus* bus, uint8_t deviceId, const uint8_t* param, uint16_t timeout);
/** 0xCA {0x02, value low, value high}. Flag-only reply: data[1] is read even when the reply's len is 1. */
ZU_API ResultCode ZU_CALL ZuGripper_Control_Write(ServoBus* bus, uint8_t deviceId, uint16_t value, uint16_t timeout);
/** 0xCB: strict reply, len >= 4 (length before flag); out[0] = data[2], out[1] = data[3]. */
ZU_API ResultCode ZU_CALL ZuGripper_GetControlParam(ServoBus* bus, uint8_t deviceId, uint8_t* out, uint16_t timeout);
/** 0xCB {0x02}: length-only reply, len >= 4 (flag not tested); *out = data[2..3]. */
ZU_API ResultCode ZU_CALL ZuGripper_Control_Read(ServoBus* bus, uint8_t deviceId, uint16_t* out, uint16_t timeout);
/** As ZuGripper_GetControlParam, returning only data[3], zero-extended, in *out. */
ZU_API ResultCode ZU_CALL ZuGripper_Chioce_Read(ServoBus* bus, uint8_t deviceId, uint16_t* out, uint16_t timeout);
/** Acknowledgement parser of 0xCA replies. */
ZU_API ResultCode ZU_CALL AsynParse_ZuGripper_SetControlParam(const ServoFrame* frame, uint16_t* idOut);
/** Value parser of 0xCB replies (flag before length 4); out[0..1] = data[2..3]. */
ZU_API ResultCode ZU_CALL AsynParse_ZuGripper_GetControlParam(const ServoFrame* frame, uint16_t* idOut, uint8_t* out);

/* ---- Motor PID loops ---------------------------------------------------------------------------
 * Get: request {code}, strict reply len >= 8 (length before flag), gains from data[2..7].
 * Set: request {code, kp, ki, kd} (len 7), strict reply len >= 2.
 * Get parsers test the flag before the length; set parsers are acknowledgement parsers.
 */

/** 0xA1: reads the position-loop gains. */
ZU_API ResultCode ZU_CALL ZuGripper_GetMotorPositionPid(ServoBus* bus, uint8_t deviceId, PidGains* gains, uint16_t timeout);
/** 0xA2: reads the speed-loop gains. */
ZU_API ResultCode ZU_CALL ZuGripper_GetMotorSpeedPid(ServoBus* bus, uint8_t deviceId, PidGains* gains, uint16_t timeout);
/** 0xA3: reads the current-loop gains. */
ZU_API ResultCode ZU_CALL ZuGripper_GetMotorCurrentPid(ServoBus* bus, uint8_t deviceId, PidGains* gains, uint16_t timeout);
/** 0xA4: writes the position-loop gains. */
ZU_API ResultCode ZU_CALL ZuGripper_SetMotorPositionPid(ServoBus* bus, uint8_t deviceId, const PidGains* gains,
                                                        uint16_t timeout);
/** 0xA5: writes the speed-loop gains. */
ZU_API ResultCode ZU_CALL ZuGripper_SetMotorSpeedPid(ServoBus* bus, uint8_t deviceId, const PidGains* gains, uint16_t timeout);
/** 0xA6: writes the current-loop gains. */
ZU_API ResultCode ZU_CALL ZuGripper_SetMotorCurrentPid(ServoBus* bus, uint8_t deviceId, const PidGains* gains,
                                                       uint16_t timeout);
/** Parser of 0xA1 replies. */
ZU_API ResultCode ZU_CALL AsynParse_ZuGripper_GetMotorPositionPid(const ServoFrame* frame, uint16_t* idOut, PidGains* gains);
/** Parser of 0xA2 replies. */
ZU_API ResultCode ZU_CALL AsynParse_ZuGripper_GetMotorSpeedPid(const ServoFrame* frame, uint16_t* idOut, PidGains* gains);
/** Parser of 0xA3 replies. */
ZU_API ResultCode ZU_CALL AsynParse_ZuGripper_GetMotorCurrentPid(const ServoFrame* frame, uint16_t* idOut, PidGains* gains);
/** Acknowledgement parser of 0xA4 replies. */
ZU_API ResultCode ZU_CALL AsynParse_ZuGripper_SetMotorPositionPid(const ServoFrame* frame, uint16_t* idOut);
/** Acknowledgement parser of 0xA5 replies. */
ZU_API ResultCode ZU_CALL AsynParse_ZuGripper_SetMotorSpeedPid(const ServoFrame* frame, uint16_t* idOut);
/** Acknowledgement parser of 0xA6 replies. */
ZU_API ResultCode ZU_CALL AsynParse_ZuGripper_SetMotorCurrentPid(const ServoFrame* frame, uint16_t* idOut);

/* ---- Protection and pure-current control ------------------------------------------------------- */

/** 0xA8: reads the protection word. Strict reply, len >= 4; *out = data[2..3]. */
ZU_API ResultCode ZU_CALL ZuGripper_GetProtectionCfg(ServoBus* bus, uint8_t deviceId, uint16_t* out, uint16_t timeout);
/**
 * 0xA8: the same request as ZuGripper_GetProtectionCfg; writes nothing. Flag only: neither code nor
 * len is tested, so any reply gives 251 when its data[1] is 0, else 0 (a reply of len 1 included).
 */
ZU_API ResultCode ZU_CALL ZuGripper_Read_Protoctl(ServoBus* bus, uint8_t deviceId, uint16_t timeout);
/** 0xA9 {value}: writes the protection word. Strict reply, len >= 2. */
ZU_API ResultCode ZU_CALL ZuGripper_SetProtectionCfg(ServoBus* bus, uint8_t deviceId, uint16_t value, uint16_t timeout);
/** 0xA9 with no payload (len 1). Flag only, as ZuGripper_Read_Protoctl: code and len are not tested. */
ZU_API ResultCode ZU_CALL ZuGripper_Set_Protoctl(ServoBus* bus, uint8_t deviceId, uint16_t timeout);
/** 0xAF {value}: sets pure-current control. Strict reply, len >= 2. */
ZU_API ResultCode ZU_CALL ZuGripper_SetPureCurrentControl(ServoBus* bus, uint8_t deviceId, uint16_t value, uint16_t timeout);
/** Value parser of 0xA8 replies (flag before length 4). */
ZU_API ResultCode ZU_CALL AsynParse_ZuGripper_GetProtectionCfg(const ServoFrame* frame, uint16_t* idOut, uint16_t* valueOut);
/** Acknowledgement parser of 0xA9 replies. */
ZU_API ResultCode ZU_CALL AsynParse_ZuGripper_SetProtectionCfg(const ServoFrame* frame, uint16_t* idOut);
/** Acknowledgement parser of 0xAF replies. */
ZU_API ResultCode ZU_CALL AsynParse_ZuGripper_SetPureCurrentControl(const ServoFrame* frame, uint16_t* idOut);

/* ---- Encoder, stroke and current readings ------------------------------------------------------
 * Strict readers: code, len >= 4, flag (253, 253, 251), then *out = data[2..3]. Untested readers
 * send the same request and store data[2..3] of whatever reply arrived.
 */

/** 0xAA: Iq current. Strict. */
ZU_API ResultCode ZU_CALL ZuGripper_GetIqCurrent(ServoBus* bus, uint8_t deviceId, uint16_t* out, uint16_t timeout);
/** 0xAB: encoder present count. Strict. */
ZU_API ResultCode ZU_CALL ZuGripper_GetEncoderNow(ServoBus* bus, uint8_t deviceId, uint16_t* out, uint16_t timeout);
/** 0xAB: stroke; the encoder count, untested. */
ZU_API ResultCode ZU_CALL ZuGripper_GetStroke(ServoBus* bus, uint8_t deviceId, uint16_t* out, uint16_t timeout);
/** 0xAC: encoder limit. Strict. */
ZU_API ResultCode ZU_CALL ZuGripper_GetEncoderLimit(ServoBus* bus, uint8_t deviceId, uint16_t* out, uint16_t timeout);
/** 0xAC: stroke limit; the encoder limit, untested. */
ZU_API ResultCode ZU_CALL ZuGripper_GetStroke_Limit(ServoBus* bus, uint8_t deviceId, uint16_t* out, uint16_t timeout);
/** 0xAD: rated encoder value. Strict. */
ZU_API ResultCode ZU_CALL ZuGripper_GetEncoderRated(ServoBus* bus, uint8_t deviceId, uint16_t* out, uint16_t timeout);
/** 0xAD: rated encoder value, untested. */
ZU_API ResultCode ZU_CALL ZuGripperReadEncoderValue(ServoBus* bus, uint8_t deviceId, uint16_t* out, uint16_t timeout);
/** 0xAE {value}: writes the rated encoder value. Strict reply, len >= 2. */
ZU_API ResultCode ZU_CALL ZuGripper_SetEncoderRated(ServoBus* bus, uint8_t deviceId, uint16_t value, uint16_t timeout);
/** Value parser of 0xAA replies. */
ZU_API ResultCode ZU_CALL AsynParse_ZuGripper_GetIqCurrent(const ServoFrame* frame, uint16_t* idOut, uint16_t* valueOut);
/** Value parser of 0xAB replies. */
ZU_API ResultCode ZU_CALL AsynParse_ZuGripper_GetEncoderNow(const ServoFrame* frame, uint16_t* idOut, uint16_t* valueOut);
/** Value parser of 0xAC replies. */
ZU_API ResultCode ZU_CALL AsynParse_ZuGripper_GetEncoderLimit(const ServoFrame* frame, uint16_t* idOut, uint16_t* valueOut);
/** Value parser of 0xAD replies. */
ZU_API ResultCode ZU_CALL AsynParse_ZuGripper_GetEncoderRated(const ServoFrame* frame, uint16_t* idOut, uint16_t* valueOut);
/** Acknowledgement parser of 0xAE replies. */
ZU_API ResultCode ZU_CALL AsynParse_ZuGripper_SetEncoderRated(const ServoFrame* frame, uint16_t* idOut);

/* ---- Communication mode ------------------------------------------------------------------------ */

/** 0xC1 {mode bytes 0..3}. Strict reply, len >= 2. */
ZU_API ResultCode ZU_CALL ZuGripper_SetCommMode(ServoBus* bus, uint8_t deviceId, const CommMode* mode, uint16_t timeout);
/** 0xC2: strict reply, len >= 6 (length before flag); mode bytes = data[2..5]. */
ZU_API ResultCode ZU_CALL ZuGripper_GetCommMode(ServoBus* bus, uint8_t deviceId, CommMode* mode, uint16_t timeout);
/** Acknowledgement parser of 0xC1 replies. */
ZU_API ResultCode ZU_CALL AsynParse_ZuGripper_SetCommMode(const ServoFrame* frame, uint16_t* idOut);
/** Value parser of 0xC2 replies (flag before length 6). */
ZU_API ResultCode ZU_CALL AsynParse_ZuGripper_GetCommMode(const ServoFrame* frame, uint16_t* idOut, CommMode* mode);

/* ---- Touch-sensor calibration ------------------------------------------------------------------ */

/** 0xB5: starts a calibration run. Strict reply, len >= 2. */
ZU_API ResultCode ZU_CALL ZuGripper_CalibrateTouchSensor(ServoBus* bus, uint8_t deviceId, uint16_t timeout);
/** 0xB6: reads the sensor's ADC value. Strict reply, len >= 4 (length before flag); *adcOut = data[2..3]. */
ZU_API ResultCode ZU_CALL ZuGripper_GetTouchCalibrationAdc(ServoBus* bus, uint8_t deviceId, uint16_t* adcOut, uint16_t timeout);
/**
 * 0xB1 {pointIndex}: reads segment 1 of a point: code and len >= 7, no flag; fills offsets 1..6
 * (pointByte1, pointByte2, pointWord3, pointWord5) and nothing else.
 */
ZU_API ResultCode ZU_CALL ZuGripper_GetCalibrationPointSegment1(ServoBus* bus, uint8_t deviceId, TouchCalibrationPoint* point,
                                                                uint16_t timeout);
/**
 * 0xB2 {pointIndex}: reads segment 2 of a point: code and len >= 6, no flag; fills offsets 7..11
 * (pointWord7, pointWord9, pointByte11) and nothing else.
 */
ZU_API ResultCode ZU_CALL ZuGripper_GetCalibrationPointSegment2(ServoBus* bus, uint8_t deviceId, TouchCalibrationPoint* point,
                                                                uint16_t timeout);
/** 0xB0 {pointIndex, pointWord5, pointWord9, pointByte11} (len 7). Strict reply, len >= 2. */
ZU_API ResultCode ZU_CALL ZuGripper_SetCalibrationPoint(ServoBus* bus, uint8_t deviceId, const TouchCalibrationPoint* point,
                                                        uint16_t timeout);
/** Acknowledgement parser of 0xB5 replies. */
ZU_API ResultCode ZU_CALL AsynParse_ZuGripper_CalibrateTouchSensor(const ServoFrame* frame, uint16_t* idOut);
/** Value parser of 0xB6 replies (flag before length 4). */
ZU_API ResultCode ZU_CALL AsynParse_ZuGripper_GetTouchCalibrationAdc(const ServoFrame* frame, uint16_t* idOut, uint16_t* adcOut);
/** No-flag parser of 0xB1 replies (len >= 7). */
ZU_API ResultCode ZU_CALL AsynParse_ZuGripper_GetCalibrationPointSegment1(const ServoFrame* frame, uint16_t* idOut,
                                                                         TouchCalibrationPoint* point);
/** No-flag parser of 0xB2 replies (len >= 6). */
ZU_API ResultCode ZU_CALL AsynParse_ZuGripper_GetCalibrationPointSegment2(const ServoFrame* frame, uint16_t* idOut,
                                                                         TouchCalibrationPoint* point);
/** Acknowledgement parser of 0xB0 replies. */
ZU_API ResultCode ZU_CALL AsynParse_ZuGripper_SetCalibrationPoint(const ServoFrame* frame, uint16_t* idOut);

/* ---- Calibration polynomial -------------------------------------------------------------------
 * The coefficient travels as its IEEE 754 single-precision bit pattern, little-endian, copied bit
 * for bit (a NaN keeps its payload).
 */

/** 0xB3 {first, second, coefficient, trailer} (len 8). Strict reply, len >= 2. */
ZU_API ResultCode ZU_CALL ZuGripper_SetCalibrationPolynomial(ServoBus* bus, uint8_t deviceId, uint8_t first, uint8_t second,
                                                             float coefficient, uint8_t trailer, uint16_t timeout);
/**
 * 0xB4 {selector}: strict reply, len >= 8 (length before flag); *secondOut = data[2],
 * *coefficientOut = bits of data[3..6], *trailerOut = data[7].
 */
ZU_API ResultCode ZU_CALL ZuGripper_GetCalibrationPolynomial(ServoBus* bus, uint8_t deviceId, uint8_t selector,
                                                             uint8_t* secondOut, float* coefficientOut, uint8_t* trailerOut,
                                                             uint16_t timeout);
/** Acknowledgement parser of 0xB3 replies. */
ZU_API ResultCode ZU_CALL AsynParse_ZuGripper_SetCalibrationPolynomial(const ServoFrame* frame, uint16_t* idOut);
/** Value parser of 0xB4 replies (flag before length 8). */
ZU_API ResultCode ZU_CALL AsynParse_ZuGripper_GetCalibrationPolynomial(const ServoFrame* frame, uint16_t* idOut,
                                                                      uint8_t* secondOut, float* coefficientOut,
                                                                      uint8_t* trailerOut);

/* ---- Device identity and reset ----------------------------------------------------------------- */

/**
 * 0xF0: reads the firmware version into the caller's 64-byte buffer. The device answers with
 * segment frames (data[1] bits 0..6 index, bit 7 last); each segment of size len-2 lands at
 * index * size, cut at byte 64. Returns 0 after the last segment; 253 for a segment shorter than
 * 2 bytes or starting at or past byte 64 (only the frame's own data bytes are copied); after ten
 * stored segments none of which was last, returns 0 on the next frame. Segments already stored stay
 * on failure. Each wait has its own timeout.
 */
ZU_API ResultCode ZU_CALL ZuFunc_GetVersion(ServoBus* bus, uint8_t deviceId, uint8_t* version, uint16_t timeout);
/**
 * Segment parser of 0xF0 frames: idOut written, then code and len >= 2 (253); places one segment
 * into version as ZuFunc_GetVersion does (253 when it starts at or past byte 64). Bit 7 of data[1]
 * is the caller's to test.
 */
ZU_API ResultCode ZU_CALL AsynParse_ZuGripper_GetVersion(const ServoFrame* frame, uint16_t* idOut, uint8_t* version);
/**
 * 0xE6 {k} for k = 0..5: reads the 36-byte serial-number code, six bytes per exchange from
 * data[2..7], no reply test. Stops at the first failing exchange (earlier pieces stay). With
 * timeout 0 only the request for piece 0 is sent.
 */
ZU_API ResultCode ZU_CALL ZuFunc_GetSNCode(ServoBus* bus, uint8_t deviceId, uint8_t* code, uint16_t timeout);
/**
 * 0xE5 {k, code[6k..6k+5]} for k = 0..5: writes the serial-number code. A reply with data[1] = 0
 * gives 251 and stops; later pieces are not sent. With timeout 0 only piece 0 is sent.
 */
ZU_API ResultCode ZU_CALL ZuFunc_SetSNCode(ServoBus* bus, uint8_t deviceId, const uint8_t* code, uint16_t timeout);
/** 0xA0: motor information; code and len >= 2 (253), then decoded into *status when not null. */
ZU_API ResultCode ZU_CALL ZuFunc_ReadMotorinformation(ServoBus* bus, uint8_t deviceId, MotionStatus* status, uint16_t timeout);
/** Status parser of 0xA0 replies. */
ZU_API ResultCode ZU_CALL AsynParse_ZuGripper_GetInfo(const ServoFrame* frame, uint16_t* idOut, MotionStatus* status);
/** 0xEB: resets the device. data[1] = 0 gives 251, else 0 (no code or length test). */
ZU_API ResultCode ZU_CALL ZuFunc_Reset(ServoBus* bus, uint8_t deviceId, uint16_t timeout);

/* ---- Device log -------------------------------------------------------------------------------- */

/** 0xE4 {first, second}: log settings. Reversed sense: data[1] = 0 is success, else 251. */
ZU_API ResultCode ZU_CALL ZuFunc_LogSetEnable(ServoBus* bus, uint8_t deviceId, uint8_t first, uint8_t second, uint16_t timeout);
/**
 * 0xE0: opens a log upload: {chunkLimit} when start is 0, else {start (32 bits), chunkLimit}; the
 * limit byte is 0 when chunkLimit is null. Any reply gives 0; outputs (each may be null) are written
 * on their own length: *state = data[1] (len >= 2), *total = data[2..5] (len >= 6), *chunkLimit
 * lowered to data[6] when smaller (len >= 7).
 */
ZU_API ResultCode ZU_CALL ZuFunc_StartLogUpload(ServoBus* bus, uint8_t deviceId, uint32_t start, uint8_t* chunkLimit,
                                                uint32_t* total, uint8_t* state, uint16_t timeout);
/**
 * 0xE1 {position, 24 bits}: reads count (1..4) log bytes into buffer. A null bus or buffer or a
 * count outside 1..4 gives 251 (nothing sent); a reply with another code or len < 8 gives 251; a
 * reply that does not echo the position gives 253; else buffer = data[4..3+count].
 */
ZU_API ResultCode ZU_CALL ZuFunc_ReadLogData(ServoBus* bus, uint8_t deviceId, uint32_t position, uint8_t* buffer, uint8_t count,
                                             uint16_t timeout);
/** 0xE2: closes the upload; *value = data[1..4] when value is given and len >= 5; len < 2 gives 251. */
ZU_API ResultCode ZU_CALL ZuFunc_StopLogUpload(ServoBus* bus, uint8_t deviceId, uint32_t* value, uint16_t timeout);
/** 0xE3: erases the log. data[1] = 0 gives 251, else 0. */
ZU_API ResultCode ZU_CALL ZuFunc_ClearLogData(ServoBus* bus, uint8_t deviceId, uint16_t timeout);

/* ---- Firmware upgrade -------------------------------------------------------------------------- */

/** Most restarts ZuFunc_StartUpgrade makes while the device answers upgrade state 0. */
#define ZU_UPGRADE_MAX_RESTARTS 16
/** Most chunk bytes one ZuFunc_WriteUpgradeData call carries. */
#define ZU_UPGRADE_MAX_CHUNK 60

/**
 * 0xF1 {size (24 bits), *transferWord, *chunkLimit}: announces an image. From the first reply:
 * *state = data[1], *transferWord = data[2..3], *chunkLimit lowered to data[4] when smaller. State
 * 0 restarts with these values (at most ZU_UPGRADE_MAX_RESTARTS times, then 251); state 5 gives 0;
 * any other state waits for further 0xF1 status frames until one reports 5 (at most ten states
 * examined, then one more frame gives 0). Outputs come from the first reply of the last start and
 * keep those values also when a later restart or wait fails (250, 251, 255).
 */
ZU_API ResultCode ZU_CALL ZuFunc_StartUpgrade(ServoBus* bus, uint8_t deviceId, uint32_t size, uint16_t* transferWord,
                                              uint8_t* chunkLimit, uint8_t* state, uint16_t timeout);
/**
 * 0xF2 {position (24 bits), bytes[0..count-1]}: sends one chunk of at most ZU_UPGRADE_MAX_CHUNK
 * bytes (a larger count gives ZU_RESULT_NULL_ARGUMENT, nothing sent; bytes may be null only when
 * count is 0). Any reply gives 0 and *returnedPosition = data[1..3].
 */
ZU_API ResultCode ZU_CALL ZuFunc_WriteUpgradeData(ServoBus* bus, uint8_t deviceId, uint32_t position, const uint8_t* bytes,
                                                  uint8_t count, uint32_t* returnedPosition, uint16_t timeout);
/**
 * 0xF3 {*value}: closes the transfer. On any reply both outputs are written first: *finishStatus =
 * data[1], *value = data[2..5]; then data[1] != 0 gives 251, else 0. deviceId is 16 bits here.
 */
ZU_API ResultCode ZU_CALL ZuFunc_FinishUpgrade(ServoBus* bus, uint16_t deviceId, uint32_t* value, uint32_t* finishStatus,
                                               uint16_t timeout);

/* ---- Device parameters ------------------------------------------------------------------------- */

/**
 * 0xEA {*word}: recovers the device's parameters. data[1] != 0 gives 0 (word untouched); data[1] = 0
 * gives 251 with *word = data[2..5].
 */
ZU_API ResultCode ZU_CALL ZuParam_Recover(ServoBus* bus, uint8_t deviceId, uint32_t* word, uint16_t timeout);
/** 0xEC {first, second}: sets the two CAN FD rates. data[1] = 0 gives 251. */
ZU_API ResultCode ZU_CALL ZuParam_SetCanFDBaudRate(ServoBus* bus, uint8_t deviceId, uint32_t first, uint32_t second,
                                                   uint16_t timeout);
/**
 * 0xE9 {newId, *word}: sets the device identifier. The device answers from its new identifier, so
 * the reply is taken from any identifier. A reply of exactly six bytes is a refusal: 251 with
 * *word = data[2..5]; any other length gives 0.
 */
ZU_API ResultCode ZU_CALL ZuParam_SetID(ServoBus* bus, uint8_t deviceId, uint8_t newId, uint32_t* word, uint16_t timeout);
/** 0xED {rate}: sets the RS-485 rate. data[1] = 0 gives 251. */
ZU_API ResultCode ZU_CALL ZuParam_SetRS485BaudRate(ServoBus* bus, uint8_t deviceId, uint32_t rate, uint16_t timeout);
/**
 * 0xEE {rate}: sets the update rate. When replyCopy (64 bytes) is given, min(len, 64) reply bytes
 * from data[0] are copied into it on any reply; then data[1] = 0 gives 251.
 */
ZU_API ResultCode ZU_CALL ZuParam_SetUpateRate(ServoBus* bus, uint8_t deviceId, uint16_t rate, uint8_t* replyCopy,
                                               uint16_t timeout);

/* ---- Result-code helpers (inline: not exports) ------------------------------------------------- */

/** Short name of a result code, e.g. "timeout". */
static inline const char* ZuResultName(uint8_t result) {
    switch (result) {
    case ZU_RESULT_OK: return "ok";
    case ZU_RESULT_TIMEOUT: return "timeout";
    case ZU_RESULT_REFUSED: return "refused";
    case ZU_RESULT_NULL_ARGUMENT: return "null-argument";
    case ZU_RESULT_MALFORMED: return "malformed";
    case ZU_RESULT_SEND_FAILED: return "send-failed";
    case ZU_RESULT_BUSY: return "busy";
    default: return "unknown";
    }
}

/** One sentence on what a result code means to the caller. */
static inline const char* ZuResultText(uint8_t result) {
    switch (result) {
    case ZU_RESULT_OK: return "success";
    case ZU_RESULT_TIMEOUT: return "no reply within the timeout";
    case ZU_RESULT_REFUSED: return "the device refused the command, or too many other frames passed before its reply";
    case ZU_RESULT_NULL_ARGUMENT: return "an argument is invalid: a required pointer is null or a count is too large";
    case ZU_RESULT_MALFORMED: return "the reply was malformed (wrong code or too short)";
    case ZU_RESULT_SEND_FAILED: return "the transport refused to send the frame";
    case ZU_RESULT_BUSY: return "no free hook slot: too many commands or hooks in flight";
    default: return "unknown result code";
    }
}

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* ZUGRIPPERLIB_H */
