// SPDX-License-Identifier: Apache-2.0
// Maintenance against the virtual gripper: firmware upgrade, version, device log, identifier change.
#include "fake_device.hpp"

#include <zugripper_sim.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <thread>

namespace {

constexpr uint16_t kWait = 100;
constexpr uint16_t kThreadedWait = 2000;  // ticks of 1 ms on the threaded loopback

std::vector<uint8_t> makeImage(size_t size, uint32_t seed) {
    std::mt19937 gen(seed);
    std::vector<uint8_t> image(size);
    for (uint8_t& b : image) b = static_cast<uint8_t>(gen());
    return image;
}

// The largest piece of at most n bytes whose data frame (4 bytes, then the piece) has a CAN FD
// length: the bus pads any other, and the device reads the piece's size from the frame's length.
uint8_t pieceFor(size_t n) {
    size_t m = std::min<size_t>(n, ZU_FRAME_DATA_SIZE - 4);
    while (zusim::canFdLength(uint8_t(m + 4)) != m + 4) --m;
    return uint8_t(m);
}

// The whole transfer as an application does it: start, every chunk at its position, finish.
ResultCode upgrade(ServoBus* bus, uint8_t id, const std::vector<uint8_t>& image, uint16_t timeout, uint8_t& firstState,
                   uint32_t& finishStatus, uint32_t& deviceValue) {
    uint16_t transferWord = 0x0200;  // not the device's: it makes the device renegotiate
    uint8_t chunk = ZU_UPGRADE_MAX_CHUNK;
    ResultCode rc = ZuFunc_StartUpgrade(bus, id, uint32_t(image.size()), &transferWord, &chunk, &firstState, timeout);
    if (rc != ZU_RESULT_OK) return rc;
    EXPECT_EQ(transferWord, 0x0400);
    EXPECT_EQ(chunk, 48);
    for (size_t pos = 0, n = 0; pos < image.size(); pos += n) {
        n = pieceFor(std::min<size_t>(chunk, image.size() - pos));
        uint32_t returned = 0;
        rc = ZuFunc_WriteUpgradeData(bus, id, uint32_t(pos), &image[pos], uint8_t(n), &returned, timeout);
        if (rc != ZU_RESULT_OK) return rc;
        if (returned != pos) return ZU_RESULT_MALFORMED;
    }
    deviceValue = zusim::crc32(image.data(), image.size());
    return ZuFunc_FinishUpgrade(bus, id, &deviceValue, &finishStatus, timeout);
}

TEST(SimMaintenance, FirmwareUpgradeOfALargeImageStoresItByteForByte) {
    zusim::VirtualGripper dev;
    zusim::Loopback loop(dev);
    ASSERT_TRUE(loop.start());
    const std::vector<uint8_t> image = makeImage(100 * 1024 + 77, 1);
    uint8_t state = 0xEE;
    uint32_t status = 0xEE, value = 0;
    ASSERT_EQ(upgrade(loop.bus(), 5, image, kThreadedWait, state, status, value), ZU_RESULT_OK);
    EXPECT_EQ(state, zusim::UpgradeErasing);  // first reply of the repeated start; 3 and 5 followed
    EXPECT_EQ(status, 0u);
    EXPECT_EQ(value, zusim::crc32(image.data(), image.size()));
    loop.stop();
    EXPECT_TRUE(dev.installedImage() == image);
}

TEST(SimMaintenance, FinishReportsAWrongChecksumAnIncompleteImageAndNoUpgrade) {
    zusim::VirtualGripper dev;
    zusim::SyncLink link(dev);
    const std::vector<uint8_t> image = makeImage(1000, 2);
    uint16_t word = 0x0400;
    uint8_t chunk = 48, state = 0;
    ASSERT_EQ(ZuFunc_StartUpgrade(link.bus(), 5, 1000, &word, &chunk, &state, kWait), ZU_RESULT_OK);
    EXPECT_EQ(state, zusim::UpgradeReady);  // one frame per request on the synchronous link

    uint32_t value = 0, status = 0;
    ASSERT_EQ(ZuFunc_FinishUpgrade(link.bus(), 5, &value, &status, kWait), ZU_RESULT_REFUSED);
    EXPECT_EQ(status, uint32_t{zusim::FinishIncomplete});

    for (uint32_t pos = 0; pos < 1000; pos += 20) {  // 24-byte frames
        uint32_t returned = 0;
        ASSERT_EQ(ZuFunc_WriteUpgradeData(link.bus(), 5, pos, &image[pos], 20, &returned, kWait), ZU_RESULT_OK);
        ASSERT_EQ(returned, pos);
    }
    const uint32_t crc = zusim::crc32(image.data(), image.size());
    value = crc ^ 1;
    ASSERT_EQ(ZuFunc_FinishUpgrade(link.bus(), 5, &value, &status, kWait), ZU_RESULT_REFUSED);
    EXPECT_EQ(status, uint32_t{zusim::FinishCrcMismatch});
    EXPECT_EQ(value, crc);  // the device tells its own checksum
    EXPECT_TRUE(dev.installedImage().empty());

    value = crc;
    ASSERT_EQ(ZuFunc_FinishUpgrade(link.bus(), 5, &value, &status, kWait), ZU_RESULT_OK);
    EXPECT_TRUE(dev.installedImage() == image);
    ASSERT_EQ(ZuFunc_FinishUpgrade(link.bus(), 5, &value, &status, kWait), ZU_RESULT_REFUSED);
    EXPECT_EQ(status, uint32_t{zusim::FinishNoUpgrade});
}

TEST(SimMaintenance, ImageLargerThanTheFlashIsAskedForAgainUntilTheHostGivesUp) {
    zusim::Config cfg;
    cfg.imageCapacity = 4096;
    zusim::VirtualGripper dev(cfg);
    zusim::SyncLink link(dev);
    int starts = 0;
    link.setTap([&](zusim::Direction d, const ServoFrame& f) { starts += d == zusim::Direction::Sent && f.data[0] == 0xF1; });
    uint16_t word = 0x0400;
    uint8_t chunk = 48, state = 0xEE;
    EXPECT_EQ(ZuFunc_StartUpgrade(link.bus(), 5, 4097, &word, &chunk, &state, kWait), ZU_RESULT_REFUSED);
    EXPECT_EQ(state, zusim::UpgradeRenegotiate);
    EXPECT_EQ(starts, 1 + ZU_UPGRADE_MAX_RESTARTS);
    EXPECT_EQ(dev.state().upgradeState, 0xFF);  // no upgrade in progress
}

TEST(SimMaintenance, VersionInSegmentsLandsWholeInTheBuffer) {
    zusim::VirtualGripper dev;  // six-byte segments: 27 bytes of text and terminator in five
    zusim::Loopback loop(dev);
    ASSERT_TRUE(loop.start());
    uint8_t version[64];
    std::memset(version, 0xAA, sizeof version);
    ASSERT_EQ(ZuFunc_GetVersion(loop.bus(), 5, version, kThreadedWait), ZU_RESULT_OK);
    EXPECT_STREQ(reinterpret_cast<const char*>(version), "ZuGripper FW 3.2.1 virtual");
    EXPECT_EQ(version[29], 0);     // the padded last segment
    EXPECT_EQ(version[30], 0xAA);  // untouched past it

    zusim::VirtualGripper single;
    zusim::SyncLink link(single);
    std::memset(version, 0xAA, sizeof version);
    ASSERT_EQ(ZuFunc_GetVersion(link.bus(), 5, version, kWait), ZU_RESULT_OK);
    EXPECT_STREQ(reinterpret_cast<const char*>(version), "ZuGripper FW 3.2.1 virtual");
}

// The five segments come back to back, as a device sends them, between other nodes' frames: every
// read gets the whole text.
TEST(SimMaintenance, VersionSegmentsBackToBackAmidOtherTrafficAlwaysGiveTheWholeText) {
    zusim::Config cfg;
    cfg.faults.otherPerTick = 2;
    zusim::VirtualGripper dev(cfg);
    zusim::Loopback loop(dev);
    ASSERT_TRUE(loop.start());
    for (int i = 0; i < 100; ++i) {
        uint8_t version[64];
        std::memset(version, 0xAA, sizeof version);
        ASSERT_EQ(ZuFunc_GetVersion(loop.bus(), 5, version, kThreadedWait), ZU_RESULT_OK) << "read " << i;
        ASSERT_STREQ(reinterpret_cast<const char*>(version), "ZuGripper FW 3.2.1 virtual") << "read " << i;
        std::this_thread::sleep_for(std::chrono::microseconds(700));  // other frames come in between
    }
}

TEST(SimMaintenance, LogReadsBackByteForByteAndClearErasesIt) {
    zusim::VirtualGripper dev;
    zusim::SyncLink link(dev);
    ServoBus* bus = link.bus();
    const std::vector<uint8_t> expected = dev.log();
    ASSERT_EQ(expected.size(), 17u * 8);  // history and the power-on entry

    uint8_t chunk = 16, state = 0;
    uint32_t total = 0;
    ASSERT_EQ(ZuFunc_StartLogUpload(bus, 5, 0, &chunk, &total, &state, kWait), ZU_RESULT_OK);
    EXPECT_EQ(state, 1);
    EXPECT_EQ(chunk, 4);
    ASSERT_EQ(total, expected.size());
    std::vector<uint8_t> read(total);
    for (uint32_t pos = 0; pos < total; pos += 4) {
        ASSERT_EQ(ZuFunc_ReadLogData(bus, 5, pos, &read[pos], uint8_t(std::min<uint32_t>(4, total - pos)), kWait),
                  ZU_RESULT_OK);
    }
    EXPECT_EQ(read, expected);
    uint32_t crc = 0;
    ASSERT_EQ(ZuFunc_StopLogUpload(bus, 5, &crc, kWait), ZU_RESULT_OK);
    EXPECT_EQ(crc, zusim::crc32(expected.data(), expected.size()));
    uint8_t piece[4];
    EXPECT_EQ(ZuFunc_ReadLogData(bus, 5, 0, piece, 4, kWait), ZU_RESULT_REFUSED);  // upload closed

    // An upload from a later position counts from there.
    ASSERT_EQ(ZuFunc_StartLogUpload(bus, 5, 100, nullptr, &total, nullptr, kWait), ZU_RESULT_OK);
    EXPECT_EQ(total, expected.size() - 100);

    ASSERT_EQ(ZuFunc_ClearLogData(bus, 5, kWait), ZU_RESULT_OK);
    ASSERT_EQ(ZuFunc_StartLogUpload(bus, 5, 0, nullptr, &total, nullptr, kWait), ZU_RESULT_OK);
    EXPECT_EQ(total, 0u);

    // New entries are written only while logging is enabled.
    ASSERT_EQ(ZuFunc_LogSetEnable(bus, 5, 0, 0, kWait), ZU_RESULT_OK);
    ASSERT_EQ(ZuGripper_SetMotionEnable(bus, 5, 1, kWait), ZU_RESULT_OK);
    EXPECT_TRUE(dev.log().empty());
    ASSERT_EQ(ZuFunc_LogSetEnable(bus, 5, 1, 0, kWait), ZU_RESULT_OK);
    ASSERT_EQ(ZuGripper_SetMotionEnable(bus, 5, 0, kWait), ZU_RESULT_OK);
    ASSERT_EQ(dev.log().size(), 8u);
    EXPECT_EQ(dev.log()[4], 0x11);  // disabled
}

TEST(SimMaintenance, AfterAnIdentifierChangeTheDeviceAnswersOnlyUnderItsNewIdentifier) {
    zusim::VirtualGripper dev;
    zusim::SyncLink link(dev);
    ServoBus* bus = link.bus();
    uint32_t word = 0;
    ASSERT_EQ(ZuParam_SetID(bus, 5, 9, &word, kWait), ZU_RESULT_OK);
    uint16_t value = 0;
    EXPECT_EQ(ZuGripper_GetEncoderNow(bus, 5, &value, kWait), ZU_RESULT_TIMEOUT);
    ASSERT_EQ(ZuGripper_GetEncoderNow(bus, 9, &value, kWait), ZU_RESULT_OK);
    EXPECT_EQ(value, 5000);
    ASSERT_EQ(ZuFunc_Reset(bus, 9, kWait), ZU_RESULT_OK);
    EXPECT_EQ(ZuGripper_GetEncoderNow(bus, 9, &value, kWait), ZU_RESULT_OK);  // kept over a reset

    word = 0;
    EXPECT_EQ(ZuParam_SetID(bus, 9, 0, &word, kWait), ZU_RESULT_REFUSED);
    EXPECT_EQ(word, 1u);  // reserved identifier
    EXPECT_EQ(dev.id(), 9);
}

TEST(SimMaintenance, IdentifierChangeNeedsTheDevicesKey) {
    zusim::Config cfg;
    cfg.idChangeKey = 0xC0DE;
    zusim::VirtualGripper dev(cfg);
    zusim::SyncLink link(dev);
    uint32_t word = 0;
    EXPECT_EQ(ZuParam_SetID(link.bus(), 5, 7, &word, kWait), ZU_RESULT_REFUSED);
    EXPECT_EQ(word, 2u);
    word = 0xC0DE;
    EXPECT_EQ(ZuParam_SetID(link.bus(), 5, 7, &word, kWait), ZU_RESULT_OK);
    EXPECT_EQ(word, 0xC0DEu);
    EXPECT_EQ(dev.id(), 7);
}

}  // namespace
