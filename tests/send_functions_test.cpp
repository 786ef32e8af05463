// SPDX-License-Identifier: Apache-2.0
// The pool of send functions a transport gives its buses: every function reaches its own owner,
// through the library as through a direct call; the pool refuses one more than it holds, a
// released function refuses frames and serves the next owner.
#include <send_functions.hpp>

#include <ZuGripperLib.h>

#include <gtest/gtest.h>

#include <array>
#include <set>
#include <vector>

namespace {

constexpr size_t kPool = 64;
using Pool = zu::wire::SendFunctionPool<struct SendFunctionsTest, kPool>;

struct Owner {
    uint8_t index = 0;
    std::vector<uint32_t> sent;  // identifiers of the frames it was given
};

int8_t forward(void* owner, const ServoFrame& frame) {
    auto* o = static_cast<Owner*>(owner);
    o->sent.push_back(frame.id);
    return static_cast<int8_t>(o->index);
}

ServoFrame request(uint32_t id) {
    ServoFrame f{};
    f.id = id;
    f.len = 1;
    f.data[0] = ZU_CODE_ENCODER_NOW;
    return f;
}

TEST(SendFunctionPool, EveryOwnerHasAFunctionOfItsOwnUpToTheLimit) {
    std::array<Owner, kPool> owners;
    std::vector<SendFrameFn> fns;
    for (size_t i = 0; i < kPool; ++i) {
        owners[i].index = static_cast<uint8_t>(i);
        fns.push_back(Pool::claim(&owners[i], &forward));
        ASSERT_NE(fns.back(), nullptr) << i;
    }
    EXPECT_EQ(std::set<SendFrameFn>(fns.begin(), fns.end()).size(), kPool);
    EXPECT_EQ(Pool::inUse(), kPool);
    Owner extra;
    extra.index = 99;
    EXPECT_EQ(Pool::claim(&extra, &forward), nullptr);
    EXPECT_EQ((zu::wire::SendFunctionPool<struct AnotherTransport, 1>::inUse()), 0u) << "each tag is a pool of its own";

    for (size_t i = 0; i < kPool; ++i) EXPECT_EQ(fns[i](request(static_cast<uint32_t>(i))), static_cast<int8_t>(i)) << i;
    for (size_t i = 0; i < kPool; ++i) EXPECT_EQ(owners[i].sent, std::vector<uint32_t>{static_cast<uint32_t>(i)}) << i;

    // A bus of the library on the last function: its request reaches the last owner alone.
    ServoBus bus{};
    uint16_t tick = 0;
    ASSERT_EQ(ZuGripper_BusInit(&bus, fns[kPool - 1], &tick, 60000), ZU_RESULT_OK);
    uint16_t value = 0;
    EXPECT_EQ(ZuGripper_GetEncoderNow(&bus, 7, &value, 0), ZU_RESULT_OK);
    ZuGripper_BusDeInit(&bus);
    EXPECT_EQ(owners[kPool - 1].sent, (std::vector<uint32_t>{kPool - 1, 7}));
    EXPECT_EQ(owners[0].sent.size(), 1u);

    // Released: it refuses frames (the library's -1) until it is claimed again, by the next owner.
    Pool::release(fns[10]);
    EXPECT_EQ(fns[10](request(1)), -1);
    EXPECT_EQ(owners[10].sent.size(), 1u);
    const SendFrameFn again = Pool::claim(&extra, &forward);
    EXPECT_EQ(again, fns[10]);
    EXPECT_EQ(again(request(2)), 99);
    EXPECT_EQ(extra.sent, std::vector<uint32_t>{2});

    for (SendFrameFn fn : fns) Pool::release(fn);
    EXPECT_EQ(Pool::inUse(), 0u);
}

}  // namespace
