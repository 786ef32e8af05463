/* SPDX-License-Identifier: Apache-2.0 */
/* A C99 program built against the installed library: it links, loads, and the calls it makes
 * reach the library's code. Exits 0 when every check holds. */
#include <ZuGripperLib.h>

#include <stdio.h>
#include <string.h>

/* Sets up a bus whose send function records each frame instead of carrying it, issues one command
   and inspects the recorded frame, then gives a hand-built reply to a parser. A failed check is
   printed and counted without ending the run, so one run reports them all, and the count decides
   the exit status. */
static ServoFrame last_sent;
static int sent_count;

static int8_t ZU_CALL record_frame(ServoFrame frame) {
    last_sent = frame;
    ++sent_count;
    return 0;
}

static int failures;

static void check(int condition, const char* what) {
    if (!condition) {
        fprintf(stderr, "consumer_c: %s\n", what);
        ++failures;
    }
}

int main(void) {
    ServoBus bus;
    uint16_t ticks = 0;
    char version[30];
    ServoFrame reply;
    uint16_t id = 0, value = 0;

    /* The non-zero fill means the prefix check can pass only on bytes the version call wrote. */
    memset(version, 0x55, sizeof version);
    check(GetZuCanServoLibVersion(version) == ZU_RESULT_OK, "version call fails");
    check(strncmp(version, "ZuCanServoLib-", 14) == 0, "version text has the wrong prefix");

    /* Every field not set below, listenCapacity among them, goes into the set-up as zero. */
    memset(&bus, 0, sizeof bus);
    bus.hookCapacity = 1;
    check(ZuGripper_BusInit(&bus, record_frame, &ticks, 1000) == ZU_RESULT_OK, "bus set-up fails");

    /* Timeout 0: send only, so no device is needed. */
    check(ZuGripper_SetMotionEnable(&bus, 3, 1, 0) == ZU_RESULT_OK, "send-only command fails");
    check(sent_count == 1, "the command did not reach the send function once");
    check(last_sent.id == 3 && last_sent.len == 2 && last_sent.data[0] == ZU_CODE_MOTION_ENABLE &&
              last_sent.data[1] == 1,
          "the request frame is not {id 3, len 2, 0xC0, 1}");
    ZuGripper_BusDeInit(&bus);
    check(bus.hooks == NULL, "tear-down leaves the hook table");

    memset(&reply, 0, sizeof reply);
    reply.id = 0x103;
    reply.len = 4;
    reply.data[0] = ZU_CODE_ENCODER_NOW;
    reply.data[1] = 1;
    /* The value travels low byte first: 0x34 then 0x12 must decode to 0x1234. */
    reply.data[2] = 0x34;
    reply.data[3] = 0x12;
    check(AsynParse_ZuGripper_GetEncoderNow(&reply, &id, &value) == ZU_RESULT_OK, "parser refuses a good reply");
    check(id == 0x103 && value == 0x1234, "parser decodes the wrong id or value");
    check(strcmp(ZuResultName(ZU_RESULT_TIMEOUT), "timeout") == 0, "inline result helper");

    if (failures == 0) printf("consumer_c: all checks passed\n");
    return failures == 0 ? 0 : 1;
}
