// SPDX-License-Identifier: Apache-2.0
// The C API's contract where no bus is needed: a failed open says why, and every call takes a
// null port without harm.
#include <zugripper_socketcan.h>

#include <gtest/gtest.h>

#include <string>

TEST(SocketCanCApi, AFailedOpenReturnsNullAndSaysWhy) {
    const char* names[] = {"", "an-interface-name-longer-than-the-kernel-takes", "nosuchcan7"};
    for (const char* name : names) {
        const uint8_t ids[] = {5};
        EXPECT_EQ(ZuSocketCan_Open(name, 4, 4, ids, 1), nullptr) << name;
        const std::string why = ZuSocketCan_LastError(nullptr);
        EXPECT_FALSE(why.empty()) << name;
        // The reason names the interface, or says that this system has no CAN sockets at all.
        EXPECT_TRUE(why.find(name) != std::string::npos || why.find("no CAN sockets") != std::string::npos) << why;
    }
    EXPECT_EQ(ZuSocketCan_Open(nullptr, 4, 4, nullptr, 0), nullptr);
    EXPECT_EQ(ZuSocketCan_Open("vcan0", 4, 4, nullptr, 2), nullptr);  // device identifiers missing
    EXPECT_FALSE(std::string(ZuSocketCan_LastError(nullptr)).empty());
}

TEST(SocketCanCApi, ANullPortIsRefusedEverywhere) {
    ZuSocketCanCounts counts{};
    EXPECT_EQ(ZuSocketCan_Bus(nullptr), nullptr);
    EXPECT_EQ(ZuSocketCan_Admit(nullptr, 5), -1);
    EXPECT_EQ(ZuSocketCan_SetTap(nullptr, nullptr, nullptr), -1);
    EXPECT_EQ(ZuSocketCan_Alive(nullptr), 0);
    EXPECT_EQ(ZuSocketCan_GetCounts(nullptr, &counts), -1);
    ZuSocketCan_SetSendRetry(nullptr, 10);
    ZuSocketCan_Close(nullptr);
}
