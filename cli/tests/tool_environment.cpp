// SPDX-License-Identifier: Apache-2.0
// The tool takes defaults from the environment and from a file of the person's own
// (ZUGRIPPER_CAN, ZUGRIPPER_DEVICE, $XDG_CONFIG_HOME/zugripper/config): none of them may reach the
// runs of the tool that the tests start, or a test would talk to whatever they name.
#include <gtest/gtest.h>

#include <cstdlib>

namespace {

class NoPersonalDefaults : public ::testing::Environment {
public:
    void SetUp() override {
#if defined(_WIN32)
        _putenv_s("ZUGRIPPER_CAN", "");
        _putenv_s("ZUGRIPPER_DEVICE", "");
        _putenv_s("XDG_CONFIG_HOME", "C:\\nonexistent-zugripper-test-config");
#else
        unsetenv("ZUGRIPPER_CAN");
        unsetenv("ZUGRIPPER_DEVICE");
        setenv("XDG_CONFIG_HOME", "/nonexistent-zugripper-test-config", 1);
#endif
    }
};

[[maybe_unused]] ::testing::Environment* const registered = ::testing::AddGlobalTestEnvironment(new NoPersonalDefaults);

}  // namespace
