/* SPDX-License-Identifier: Apache-2.0 */
/*
 * The smallest complete use of ZuGripperLib: set up a bus handle, read the encoder count of the
 * gripper with device identifier 5, print the result code by name and meaning, tear down.
 *
 * A real application's send_frame hands the frame to its CAN FD adapter, a timer advances the
 * tick counter, and a receive thread feeds every frame from the bus to ZuCanServoLibRcvMsg. So
 * that this program runs on any machine, its transport is a stand-in for the gripper: it answers
 * the encoder read itself, from inside the send call. That works because a command arms its
 * reply hook before it sends the request.
 */
#include <ZuGripperLib.h>

#include <stdio.h>
#include <string.h>

enum { DEVICE_ID = 5, TIMEOUT_TICKS = 100 };

static ServoBus bus;
static uint16_t ticks; /* advanced by the application's timer; this program never waits */

/* The stand-in gripper: replies come from 0x100 + its identifier, data[0] repeats the code,
 * data[1] is the success flag, data[2..3] the count, low byte first. */
static void stand_in_gripper(const ServoFrame* request) {
    ServoFrame reply;
    if (request->id != DEVICE_ID || request->data[0] != ZU_CODE_ENCODER_NOW) return;
    memset(&reply, 0, sizeof reply);
    reply.id = ZU_REPLY_ID_OFFSET + DEVICE_ID;
    reply.len = 4;
    reply.data[0] = ZU_CODE_ENCODER_NOW;
    reply.data[1] = 1;
    reply.data[2] = 0x34;
    reply.data[3] = 0x12;
    ZuCanServoLibRcvMsg(&bus, &reply);
}

static int8_t ZU_CALL send_frame(ServoFrame frame) {
    stand_in_gripper(&frame);
    return 0; /* -1 would tell the library that the transport refused the frame */
}

int main(void) {
    uint16_t count = 0;
    ResultCode result;

    memset(&bus, 0, sizeof bus);
    bus.hookCapacity = 1; /* one command at a time, no hooks of our own */
    bus.listenCapacity = 0;
    result = ZuGripper_BusInit(&bus, send_frame, &ticks, 60000);
    if (result != ZU_RESULT_OK) {
        fprintf(stderr, "ZuGripper_BusInit: %s (%s)\n", ZuResultName(result), ZuResultText(result));
        return 1;
    }

    result = ZuGripper_GetEncoderNow(&bus, DEVICE_ID, &count, TIMEOUT_TICKS);
    if (result == ZU_RESULT_OK) {
        printf("ZuGripper_GetEncoderNow: result %s (%s), encoder count %u\n", ZuResultName(result),
               ZuResultText(result), (unsigned)count);
    } else {
        printf("ZuGripper_GetEncoderNow: result %s (%s)\n", ZuResultName(result), ZuResultText(result));
    }

    ZuGripper_BusDeInit(&bus);
    return result == ZU_RESULT_OK ? 0 : 1;
}
