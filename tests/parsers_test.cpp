// SPDX-License-Identifier: Apache-2.0
// The generic parsers: acknowledgement of any code and single 16-bit readings.
#include "fake_device.hpp"

#include <gtest/gtest.h>

using zutest::frame;

namespace {

TEST(AckParser, TestsLengthThenFlagAndIgnoresTheCode) {
    struct Case {
        const char* name;
        ServoFrame f;
        ResultCode expected;
    } cases[] = {
        {"len 1", frame(0x105, {0xC0, 0x01}, 1), ZU_RESULT_MALFORMED},
        {"flag 0 of any code", frame(0x105, {0xCF, 0x00}), ZU_RESULT_REFUSED},
        {"flag set", frame(0x105, {0x12, 0x01}), ZU_RESULT_OK},
    };
    for (const Case& c : cases) {
        uint16_t id = 0;
        EXPECT_EQ(AsynParse_ZuGripper_Ack(&c.f, &id), c.expected) << c.name;
        EXPECT_EQ(id, 0x105) << c.name;
    }
    const ServoFrame f = frame(0x105, {0xC0, 0x01});
    EXPECT_EQ(AsynParse_ZuGripper_Ack(&f, nullptr), ZU_RESULT_NULL_ARGUMENT);
    uint16_t id = 0;
    EXPECT_EQ(AsynParse_ZuGripper_Ack(nullptr, &id), ZU_RESULT_NULL_ARGUMENT);
}

TEST(GetParamParser, SingleValueCodesTestFlagBeforeLength) {
    struct Case {
        const char* name;
        ServoFrame f;
        ResultCode expected;
        uint16_t value;
    } cases[] = {
        {"value", frame(0x105, {0xAB, 0x01, 0x34, 0x12}), ZU_RESULT_OK, 0x1234},
        {"short", frame(0x105, {0xAB, 0x01, 0x34}), ZU_RESULT_MALFORMED, 7},
        {"short refusal", frame(0x105, {0xAB, 0x00, 0x34}), ZU_RESULT_REFUSED, 7},
        {"len 1", frame(0x105, {0xB6}), ZU_RESULT_MALFORMED, 7},
        {"protection", frame(0x105, {0xA8, 0x01, 0x0B, 0x0A}), ZU_RESULT_OK, 0x0A0B},
        {"touch adc", frame(0x105, {0xB6, 0x02, 0xFF, 0xFF}), ZU_RESULT_OK, 0xFFFF},
    };
    for (const Case& c : cases) {
        uint16_t id = 0, value = 7;
        EXPECT_EQ(AsynParse_ZuGripper_GetParam(&c.f, &id, &value), c.expected) << c.name;
        EXPECT_EQ(id, 0x105) << c.name;
        EXPECT_EQ(value, c.value) << c.name;
    }
}

TEST(GetParamParser, OtherCodesAreMalformedEvenWithNullValue) {
    const ServoFrame f = frame(0x105, {0xA9, 0x01, 0x34, 0x12});
    uint16_t id = 0;
    EXPECT_EQ(AsynParse_ZuGripper_GetParam(&f, &id, nullptr), ZU_RESULT_MALFORMED);
    EXPECT_EQ(id, 0x105);
    EXPECT_EQ(AsynParse_ZuGripper_GetParam(&f, nullptr, nullptr), ZU_RESULT_MALFORMED);
    const ServoFrame reading = frame(0x105, {0xAB, 0x01, 0x34, 0x12});
    id = 0;
    EXPECT_EQ(AsynParse_ZuGripper_GetParam(&reading, &id, nullptr), ZU_RESULT_NULL_ARGUMENT);
    EXPECT_EQ(id, 0);  // nothing written on 252
}

}  // namespace
