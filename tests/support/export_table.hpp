// SPDX-License-Identifier: Apache-2.0
// A table of exports of one family, each with the request it sends and a reply that would complete
// it, held to the rules every command obeys:
//   - timeout 0 sends exactly the request and writes nothing, even when a reply arrives;
//   - a request nobody answers ends with a timeout, outputs untouched and no slot left armed;
//   - a call with an invalid argument gives 252, sends nothing and writes nothing.
// Outputs is the family's record of every output, with untouched() true while nothing was written.
#pragma once

#include "fake_device.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace zutest {

template <class Outputs>
struct ExportRow {
    const char* name;
    std::function<ResultCode(ServoBus*, Outputs&, uint16_t)> call;
    ServoFrame request;  // what the call sends
    ServoFrame reply;    // a reply that would complete it and write its outputs
};

template <class Outputs>
void expectTimeoutZeroSendsOnly(const std::vector<ExportRow<Outputs>>& rows) {
    for (const ExportRow<Outputs>& row : rows) {
        SCOPED_TRACE(row.name);
        FakeDevice dev;
        dev.replyFrames({row.reply});  // arrives, but nobody waits for it
        Outputs out;
        EXPECT_EQ(row.call(&dev.bus, out, 0), ZU_RESULT_OK);
        ASSERT_EQ(dev.sent.size(), 1u);
        EXPECT_EQ(dev.sent[0], row.request);
        EXPECT_TRUE(out.untouched());
        EXPECT_TRUE(dev.hooksIdle());
    }
}

template <class Outputs>
void expectSilenceTimesOut(const std::vector<ExportRow<Outputs>>& rows) {
    for (const ExportRow<Outputs>& row : rows) {
        SCOPED_TRACE(row.name);
        FakeDevice dev;
        dev.silence();
        Outputs out;
        EXPECT_EQ(row.call(&dev.bus, out, 50), ZU_RESULT_TIMEOUT);
        EXPECT_EQ(dev.sent.size(), 1u);
        EXPECT_TRUE(out.untouched());
        EXPECT_TRUE(dev.hooksIdle());
    }
}

// One call with an invalid argument (a null pointer, an oversize count).
template <class Outputs>
struct InvalidCall {
    const char* name;
    std::function<ResultCode(ServoBus*, Outputs&)> call;
};

template <class Outputs>
void expectInvalidArgumentsSendNothing(const std::vector<InvalidCall<Outputs>>& calls) {
    for (const InvalidCall<Outputs>& c : calls) {
        SCOPED_TRACE(c.name);
        FakeDevice dev;
        Outputs out;
        EXPECT_EQ(c.call(&dev.bus, out), ZU_RESULT_NULL_ARGUMENT);
        EXPECT_TRUE(dev.sent.empty());
        EXPECT_TRUE(out.untouched());
    }
}

}  // namespace zutest
