/* SPDX-License-Identifier: Apache-2.0 */
/*
 * zugripper_sim_capi.h: the virtual gripper behind a plain C interface, for Python (ctypes) and any
 * other language that can call C. Built as libzugripper_sim_capi.so; it links libZuGripperLib and
 * exports only the ZuSim_ functions below.
 *
 * A ZuSimGripper is one virtual device. It is used in one of two ways:
 *  - device only: the caller carries the frames. ZuSim_Handle gives it a frame from the bus,
 *    ZuSim_Advance moves its clock on; what the device sends is queued and taken with
 *    ZuSim_NextFrame. This is how a device is bridged onto another bus (a python-can channel).
 *  - behind a ServoBus: ZuSim_StartLoopback sets up a bus whose send function hands requests to
 *    the device, with a receive thread feeding the device's frames to the receive entry and a tick
 *    thread advancing the bus counter and the device clock together. Commands are issued on the
 *    ServoBus that ZuSim_Bus returns.
 *
 * Every function may be called from any thread; calls on one ZuSimGripper are serialised. A null
 * ZuSimGripper is answered with -1 (or 0 / null where the result is a count or a pointer).
 */
#ifndef ZUGRIPPER_SIM_CAPI_H
#define ZUGRIPPER_SIM_CAPI_H

#include <ZuGripperLib.h>

#include <stddef.h>
#include <stdint.h>

#if defined(_WIN32)
#  if defined(ZUSIM_CAPI_BUILDING)
#    define ZUSIM_API __declspec(dllexport)
#  else
#    define ZUSIM_API __declspec(dllimport)
#  endif
#else
#  define ZUSIM_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

typedef struct ZuSimGripper ZuSimGripper;

/** Power-on configuration of a virtual device. ZuSim_DefaultConfig fills in the defaults. */
typedef struct ZuSimConfig {
    uint8_t id;                 /**< Device identifier (default 5). */
    uint8_t multiFrame;         /**< 1: segmented version and upgrade progress frames, as a real device. */
    uint8_t versionSegmentSize; /**< Bytes per version segment, 1..62. */
    uint8_t chunkLimit;         /**< The device's largest upgrade chunk. */
    uint16_t encoderLimit;      /**< Stroke in encoder counts. */
    uint16_t encoderRated;      /**< Encoder counts per motor revolution. */
    uint16_t defaultSpeed;      /**< Counts per second when a motion gives speed 0. */
    uint16_t maxSpeed;          /**< Cap of commanded speeds. */
    uint16_t homingSpeed;       /**< Counts per second while homing. */
    uint16_t defaultForce;      /**< Force limit (mA) when a motion gives 0. */
    uint16_t updateRate;        /**< Periodic status frames per second at power-on; 0: none. */
    uint16_t transferWord;      /**< The device's own upgrade transfer word. */
    uint32_t ticksPerSecond;    /**< Device time of one tick. */
    int32_t startPosition;      /**< Finger position at power-on. */
    int32_t objectPosition;     /**< Where closing fingers meet an object; -1: no object. */
    uint32_t imageCapacity;     /**< Largest firmware image accepted. */
    uint32_t eraseTicks;        /**< Upgrade state 2 -> 3. */
    uint32_t prepareTicks;      /**< Upgrade state 3 -> 5. */
    uint32_t idChangeKey;       /**< The word a set-identifier request must carry. */
    uint32_t logCapacity;       /**< Log bytes kept. */
    uint32_t bootLogEntries;    /**< Log entries present at power-on. */
    uint64_t logSeed;           /**< Seed of the generated boot entries. */
    const char* version;        /**< Firmware version text, or null for the default. Copied. */
    const char* serial;         /**< Serial-number code (up to 36 bytes), or null for the default. Copied. */
} ZuSimConfig;

/** Fault injection: each rate is the probability (0..1) that a reply suffers that fault. */
typedef struct ZuSimFaults {
    double refuse;        /**< The device refuses instead of acting. */
    double drop;          /**< The reply is lost. */
    double late;          /**< The reply comes lateTicks later. */
    double duplicate;     /**< The reply frames are sent twice. */
    double corruptCode;   /**< Bit 7 of data[0] of the first reply frame flipped. */
    double corruptFlag;   /**< Bit 0 of data[1] of the first reply frame flipped. */
    double foreign;       /**< foreignCount frames of another node come before the reply. */
    double wrongId;       /**< The reply comes from 0x100 + (id ^ 1). */
    uint64_t seed;        /**< Seed of the fault draws. */
    uint32_t lateTicks;   /**< Delay of a late reply. */
    uint32_t skipReplies; /**< The first skipReplies eligible replies pass untouched. */
    uint32_t maxFaults;   /**< After this many faulted replies, no more faults. */
    uint16_t foreignCount;/**< Foreign frames per fault; 255 or more ages out the waiting hook. */
    uint8_t onlyCode;     /**< 0: every code is eligible; else only replies of this code. */
    uint8_t reserved;     /**< Zero. */
} ZuSimFaults;

/** What the device holds, for inspection. */
typedef struct ZuSimState {
    uint8_t id;
    uint8_t motion;        /**< Motion state: 0 idle, 1 moving, 2 holding, 3 homing, 4 fault, 5 braked. */
    uint8_t flags;         /**< Status flags: 1 enabled, 2 homed, 4 target reached, 8 fault pending. */
    uint8_t fault;         /**< Fault code, 0 for none. */
    int32_t position;      /**< Counts. */
    int32_t target;        /**< Counts. */
    int32_t speed;         /**< Counts per second, negative while opening. */
    int32_t current;       /**< mA. */
    uint16_t forceLimit;   /**< mA. */
    uint8_t brakeEngaged;
    uint8_t upgradeState;  /**< 0xFF: no upgrade in progress. */
    PidGains positionPid;
    PidGains speedPid;
    PidGains currentPid;
    uint16_t protection;
    uint16_t pureCurrent;
    CommMode commMode;
    uint8_t controlPair[2];
    uint16_t controlWord;
    uint16_t encoderRated;
    uint16_t updateRate;
    uint8_t motionCurve;
    uint8_t forceReportMode;
    uint8_t forceReportPeriod;
    uint8_t logEnable;
    uint8_t logLevel;
    uint8_t reserved;
    uint32_t canNominalRate;
    uint32_t canDataRate;
    uint32_t rs485Rate;
    uint32_t settingsSaves;
    uint32_t resets;
    uint32_t now;          /**< Device time in ticks. */
    uint8_t serial[36];
} ZuSimState;

/** Fills *config with the defaults of a virtual device. */
ZUSIM_API void ZuSim_DefaultConfig(ZuSimConfig* config);
/** Creates a device; a null config gives the defaults. Returns null when out of memory. */
ZUSIM_API ZuSimGripper* ZuSim_Create(const ZuSimConfig* config);
/** Stops its loopback, if started, and frees the device. A null one is ignored. */
ZUSIM_API void ZuSim_Destroy(ZuSimGripper* sim);

/** Copies the device's state into *out. 0, or -1 for a null argument. */
ZUSIM_API int32_t ZuSim_GetState(ZuSimGripper* sim, ZuSimState* out);
/** Replaces the fault injection. 0, or -1 for a null argument. */
ZUSIM_API int32_t ZuSim_SetFaults(ZuSimGripper* sim, const ZuSimFaults* faults);
/** Number of replies faulted so far (0 for a null device). */
ZUSIM_API uint32_t ZuSim_FaultsInjected(ZuSimGripper* sim);
/** Raises a drive fault with this code: motion stops until a clear-fault request. */
ZUSIM_API int32_t ZuSim_RaiseFault(ZuSimGripper* sim, uint8_t code);
/** Moves the object closing fingers meet; -1 removes it. */
ZUSIM_API int32_t ZuSim_SetObjectPosition(ZuSimGripper* sim, int32_t position);
/** 1: segmented version and upgrade progress frames; 0: one frame per request. */
ZUSIM_API int32_t ZuSim_SetMultiFrame(ZuSimGripper* sim, int32_t on);

/** Copies up to capacity bytes of the installed firmware image; returns its full size. */
ZUSIM_API size_t ZuSim_CopyInstalledImage(ZuSimGripper* sim, uint8_t* buffer, size_t capacity);
/** CRC-32 of the installed firmware image into *crc and its size into *size. 0, or -1. */
ZUSIM_API int32_t ZuSim_InstalledImageCrc(ZuSimGripper* sim, uint32_t* crc, uint32_t* size);
/** Copies up to capacity bytes of the device log; returns the log's full size. */
ZUSIM_API size_t ZuSim_CopyLog(ZuSimGripper* sim, uint8_t* buffer, size_t capacity);
/** The device's CRC-32 (IEEE 802.3, reflected) of size bytes, continuing from crc (0 to start). */
ZUSIM_API uint32_t ZuSim_Crc32(const uint8_t* data, size_t size, uint32_t crc);

/**
 * Device only: one frame seen on the bus. The frames the device answers with are queued for
 * ZuSim_NextFrame; returns their number, or -1 for a null argument or while a loopback runs.
 */
ZUSIM_API int32_t ZuSim_Handle(ZuSimGripper* sim, const ServoFrame* frame);
/**
 * Moves device time on by ticks. Device only: what the device sends meanwhile is queued and the
 * number of frames queued is returned. With a loopback running, the bus counter moves with it and
 * the frames go to the receive entry; returns 0.
 */
ZUSIM_API int32_t ZuSim_Advance(ZuSimGripper* sim, uint32_t ticks);
/** Takes the oldest queued frame into *out: 1, or 0 when none is queued (or a null argument). */
ZUSIM_API int32_t ZuSim_NextFrame(ZuSimGripper* sim, ServoFrame* out);
/** Device time in ticks. */
ZUSIM_API uint32_t ZuSim_Now(ZuSimGripper* sim);

/**
 * Puts the device behind a new ServoBus (ZuGripper_BusInit with these capacities and modulus) and
 * starts the receive and tick threads; tickPeriodUs 0 means time moves only by ZuSim_Advance.
 * Frames reach the receive entry as the device sends them, back to back; followUpWaitMs is not
 * used any more (pass 0). Returns the bus, or null when a loopback already runs, every link is
 * taken or the bus cannot be set up.
 */
ZUSIM_API ServoBus* ZuSim_StartLoopback(ZuSimGripper* sim, uint16_t hookCapacity, uint16_t listenCapacity,
                                        uint16_t tickModulus, uint32_t tickPeriodUs, uint32_t followUpWaitMs);
/** The running loopback's bus, or null. */
ZUSIM_API ServoBus* ZuSim_Bus(ZuSimGripper* sim);
/** The running loopback's tick counter (0 when none runs). */
ZUSIM_API uint16_t ZuSim_Ticks(ZuSimGripper* sim);
/** Frames the library sent and frames handed to the receive entry since the loopback started. */
ZUSIM_API int32_t ZuSim_FrameCounts(ZuSimGripper* sim, uint32_t* sent, uint32_t* received);

/** Sees every frame of the loopback as the bus carried it (padded): direction 0 for a frame the
 *  library sent, 1 for one handed to its receive entry. Called on the sending or the receive
 *  thread; it must return quickly and must not call back into the device. */
typedef void (*ZuSimTapFn)(void* context, int32_t direction, const ServoFrame* frame);

/** Installs (or, with a null tap, removes) the loopback's tap; it applies to a loopback running now
 *  or started later. A tap being removed may still be called once by a frame under way. 0, or -1
 *  for a null device. */
ZUSIM_API int32_t ZuSim_SetTap(ZuSimGripper* sim, ZuSimTapFn tap, void* context);
/** Stops the threads and tears the bus down (ZuGripper_BusDeInit). 0, or -1 when none runs. */
ZUSIM_API int32_t ZuSim_StopLoopback(ZuSimGripper* sim);

#ifdef __cplusplus
}
#endif

#endif /* ZUGRIPPER_SIM_CAPI_H */
