/* SPDX-License-Identifier: Apache-2.0 */
/* Compiled as strict C99 (-std=c99 -Wall -Wextra -pedantic -Werror): the public header is valid C. */
#include <ZuGripperLib.h>

/* A transport written in C that reports refusal as the unsigned byte 255. */
static uint8_t sendReturning255(ServoFrame frame) {
    (void)frame;
    return 255;
}

/* Its function, as an application in C hands it over: the library reads the result's 8 bits. */
SendFrameFn zu_c_send_returning_255(void) { return (SendFrameFn)(void (*)(void))sendReturning255; }

/* The records as C sees them. */
size_t zu_c_sizeof_motion_status(void) { return sizeof(MotionStatus); }
size_t zu_c_sizeof_listen_slot(void) { return sizeof(ListenSlot); }
size_t zu_c_sizeof_servo_bus(void) { return sizeof(ServoBus); }
