/* SPDX-License-Identifier: Apache-2.0 */
/* Prints the size and field offsets of every record the Python package mirrors, as JSON, so the
 * tests can hold the ctypes layouts against what the C compiler makes of the headers. */
#include <ZuGripperLib.h>
#include "zugripper_sim_capi.h"

#include <stddef.h>
#include <stdio.h>
#include <string.h>

/* Writes one JSON object to standard output, with an entry per record giving its size and a map
   from field name to byte offset, and a last entry holding a plain number. The text is built piece
   by piece: RECORD opens an entry, FIELD adds to it and END closes its field map, so the calls
   must come in that order for the braces to balance. Two static flags carry the comma state
   between the calls. The numbers hold for the compiler, target and packing options this program is
   built with. */
static int first = 1;

/* Opens a record's entry and leaves both the entry and its field map open for the FIELD calls that
   follow. */
static void record(const char* name, size_t size) {
    /* The first call prints the brace that opens the whole document; each later one prints "},"
       instead, which closes the entry before it. */
    printf("%s\n  \"%s\": {\"size\": %zu, \"fields\": {", first ? "{" : "},", name, size);
    first = 0;
}

/* Set again by each RECORD, so a comma goes before every field but the first of its record. */
static int firstField;
/* #T turns the type's name into the JSON key exactly as it is spelled here, so renaming a type
   also renames its key. The do/while wrapper makes the expansion a single statement. */
#define RECORD(T)                  \
    do {                           \
        record(#T, sizeof(T));     \
        firstField = 1;            \
    } while (0)
#define FIELD(T, f)                                                              \
    do {                                                                         \
        printf("%s\"%s\": %zu", firstField ? "" : ", ", #f, offsetof(T, f));     \
        firstField = 0;                                                          \
    } while (0)
/* Closes the field map only. The entry's own brace comes from the next record() call, or after the
   last record from the printf ahead of the status word. */
#define END() printf("}")

int main(void) {
    /* Offsets are looked up by name, so the order of the FIELD calls changes only the order of the
       output. A field missing from the list has no offset of its own in the output. */
    RECORD(ServoFrame); FIELD(ServoFrame, id); FIELD(ServoFrame, len); FIELD(ServoFrame, data); END();
    RECORD(HookSlot); FIELD(HookSlot, inUse); FIELD(HookSlot, ttl); FIELD(HookSlot, frame); FIELD(HookSlot, callback); END();
    /* code, statusHigh and statusLow are bit-fields, which offsetof cannot take; their placement
       is measured at the end of main instead. */
    RECORD(MotionStatus); FIELD(MotionStatus, value1); FIELD(MotionStatus, value2); FIELD(MotionStatus, value3);
    FIELD(MotionStatus, extra); END();
    RECORD(ListenSlot); FIELD(ListenSlot, inUse); FIELD(ListenSlot, ttl); FIELD(ListenSlot, frame);
    FIELD(ListenSlot, callback); FIELD(ListenSlot, status); FIELD(ListenSlot, spare); END();
    RECORD(ServoBus); FIELD(ServoBus, tickCounter); FIELD(ServoBus, tickModulus); FIELD(ServoBus, hookCapacity);
    FIELD(ServoBus, listenCapacity); FIELD(ServoBus, hooks); FIELD(ServoBus, listens); FIELD(ServoBus, sendFrame); END();
    RECORD(MotionCommand); FIELD(MotionCommand, byte0); FIELD(MotionCommand, word1); FIELD(MotionCommand, word2);
    FIELD(MotionCommand, word3); END();
    RECORD(ForceReport); FIELD(ForceReport, byte0); FIELD(ForceReport, readings); END();
    RECORD(TouchCalibrationPoint); FIELD(TouchCalibrationPoint, pointIndex); FIELD(TouchCalibrationPoint, pointByte1);
    FIELD(TouchCalibrationPoint, pointByte2); FIELD(TouchCalibrationPoint, pointWord3); FIELD(TouchCalibrationPoint, pointWord5);
    FIELD(TouchCalibrationPoint, pointWord7); FIELD(TouchCalibrationPoint, pointWord9); FIELD(TouchCalibrationPoint, pointByte11);
    END();
    RECORD(PidGains); FIELD(PidGains, kp); FIELD(PidGains, ki); FIELD(PidGains, kd); END();
    RECORD(CommMode); FIELD(CommMode, bytes); END();

    /* These entries join the same flat object as the ones above, so every record name has to be
       unique. */
    RECORD(ZuSimConfig); FIELD(ZuSimConfig, id); FIELD(ZuSimConfig, multiFrame); FIELD(ZuSimConfig, versionSegmentSize);
    FIELD(ZuSimConfig, chunkLimit); FIELD(ZuSimConfig, encoderLimit); FIELD(ZuSimConfig, encoderRated);
    FIELD(ZuSimConfig, defaultSpeed); FIELD(ZuSimConfig, maxSpeed); FIELD(ZuSimConfig, homingSpeed);
    FIELD(ZuSimConfig, defaultForce); FIELD(ZuSimConfig, updateRate); FIELD(ZuSimConfig, transferWord);
    FIELD(ZuSimConfig, ticksPerSecond); FIELD(ZuSimConfig, startPosition); FIELD(ZuSimConfig, objectPosition);
    FIELD(ZuSimConfig, imageCapacity); FIELD(ZuSimConfig, eraseTicks); FIELD(ZuSimConfig, prepareTicks);
    FIELD(ZuSimConfig, idChangeKey); FIELD(ZuSimConfig, logCapacity); FIELD(ZuSimConfig, bootLogEntries);
    FIELD(ZuSimConfig, logSeed); FIELD(ZuSimConfig, version); FIELD(ZuSimConfig, serial); END();
    RECORD(ZuSimFaults); FIELD(ZuSimFaults, refuse); FIELD(ZuSimFaults, drop); FIELD(ZuSimFaults, late);
    FIELD(ZuSimFaults, duplicate); FIELD(ZuSimFaults, corruptCode); FIELD(ZuSimFaults, corruptFlag);
    FIELD(ZuSimFaults, foreign); FIELD(ZuSimFaults, wrongId); FIELD(ZuSimFaults, seed); FIELD(ZuSimFaults, lateTicks);
    FIELD(ZuSimFaults, skipReplies); FIELD(ZuSimFaults, maxFaults); FIELD(ZuSimFaults, foreignCount);
    FIELD(ZuSimFaults, onlyCode); FIELD(ZuSimFaults, reserved); END();
    RECORD(ZuSimState); FIELD(ZuSimState, id); FIELD(ZuSimState, motion); FIELD(ZuSimState, flags); FIELD(ZuSimState, fault);
    FIELD(ZuSimState, position); FIELD(ZuSimState, target); FIELD(ZuSimState, speed); FIELD(ZuSimState, current);
    FIELD(ZuSimState, forceLimit); FIELD(ZuSimState, brakeEngaged); FIELD(ZuSimState, upgradeState);
    FIELD(ZuSimState, positionPid); FIELD(ZuSimState, speedPid); FIELD(ZuSimState, currentPid);
    FIELD(ZuSimState, protection); FIELD(ZuSimState, pureCurrent); FIELD(ZuSimState, commMode);
    FIELD(ZuSimState, controlPair); FIELD(ZuSimState, controlWord); FIELD(ZuSimState, encoderRated);
    FIELD(ZuSimState, updateRate); FIELD(ZuSimState, motionCurve); FIELD(ZuSimState, forceReportMode);
    FIELD(ZuSimState, forceReportPeriod); FIELD(ZuSimState, logEnable); FIELD(ZuSimState, logLevel);
    FIELD(ZuSimState, reserved); FIELD(ZuSimState, canNominalRate); FIELD(ZuSimState, canDataRate);
    FIELD(ZuSimState, rs485Rate); FIELD(ZuSimState, settingsSaves); FIELD(ZuSimState, resets); FIELD(ZuSimState, now);
    FIELD(ZuSimState, serial); END();
    printf("},\n");

    /* The bit-fields of the status word: where code, statusHigh and statusLow land in it. */
    {
        MotionStatus s;
        unsigned short word;
        /* Clears the bits that the three assignments don't cover, so the printed word depends on
           them alone. */
        memset(&s, 0, sizeof s);
        /* The three values differ, so swapped fields give another number: with code in bits 0 to
           7, statusLow in 8 to 11 and statusHigh in 12 to 15, the word is 0x5ACF, printed as
           23247; with the two nibbles exchanged it is 0xA5CF, or 42447. */
        s.code = 0xCF;
        s.statusHigh = 0x5;
        s.statusLow = 0xA;
        /* Copies the first bytes of the struct as they lie in memory, so the number also reflects
           the host's byte order. memcpy avoids reading the struct through a pointer of another
           type. */
        memcpy(&word, &s, sizeof word);
        printf("  \"MotionStatusWord\": %u\n}\n", (unsigned)word);
    }
    return 0;
}
