// handle_test.cpp - the device handle's states (none, open, closed, freed), the
// calls that inspect it, and the raw transfers, above a scripted transport.
#include <gtest/gtest.h>

#include "connection/qmx560_usb_lib.h"
#include "firmware/qmx560_usb_version.h"
#include "support/test_transport.h"

namespace qmx560 {
namespace {

class HandleTest : public ::testing::Test {
protected:
    // Must stay above dev, which is bound to its device during construction. Nothing is opened
    // here, so the tests can begin with a null handle.
    test::ScriptedTransport transport;
    test::ScriptedDevice &dev = transport.Device();
};

TEST_F(HandleTest, OpenCloseReopenFree) {
    // Stands in for starting the library: with a driver version of 0, QMX560_IsValidHandle would
    // reject even an open handle.
    g_dwDriverVersion = 602;
    HQMX560 h = nullptr;
    ASSERT_EQ(1, QMX560_Open(&h));
    ASSERT_NE(nullptr, h);
    EXPECT_EQ(1, QMX560_IsValidHandle(h));
    unsigned int v = 1, p = 1, u = 1;
    EXPECT_EQ(1, QMX560_GetOpenUSBInfo(h, &v, &p, &u));
    EXPECT_EQ(0x11BBu, v);
    EXPECT_EQ(0x9003u, p);
    EXPECT_EQ(7u, u);

    QMX560_Close(h);
    EXPECT_EQ(0, QMX560_IsValidHandle(h));
    // The closed record still exists and holds zeros, so the unique id is 0 here and not the
    // 0xFFFFFFFF that a null handle gives.
    EXPECT_EQ(0, QMX560_GetOpenUSBInfo(h, &v, &p, &u));
    EXPECT_EQ(0u, v);
    EXPECT_EQ(0u, p);
    EXPECT_EQ(0u, u);

    HQMX560 hSame = h;
    ASSERT_EQ(1, QMX560_Open(&h));
    EXPECT_EQ(hSame, h) << "a closed handle reopens into the same record";
    QMX560_Close(h);
    QMX560_Free(h);
    EXPECT_EQ(1, dev.nFree);
    QMX560_Free(nullptr);
    EXPECT_EQ(2, dev.nFree) << "the backend is asked, and does nothing with null";
}

TEST_F(HandleTest, FailedOpenLeavesVariableNull) {
    dev.bPresent = false;
    HQMX560 h = nullptr;
    EXPECT_EQ(0, QMX560_Open(&h));
    EXPECT_EQ(nullptr, h);
    EXPECT_TRUE(dev.sent.empty()) << "no version exchange without a device";
}

TEST_F(HandleTest, OpenExPassesTheIdsThrough) {
    HQMX560 h = nullptr;
    // These are not the script's own ids. The scripted OpenById stores what it is given without
    // comparing, so reading them back shows that the library passed them on unchanged.
    ASSERT_EQ(1, QMX560_OpenEx(&h, 0x04E8, 0x1003, 55));
    unsigned int v, p, u;
    EXPECT_EQ(1, QMX560_GetOpenUSBInfo(h, &v, &p, &u));
    EXPECT_EQ(0x04E8u, v);
    EXPECT_EQ(0x1003u, p);
    EXPECT_EQ(55u, u);
    EXPECT_EQ(1, dev.nOpenById);
}

TEST_F(HandleTest, ValidityNeedsAStartedLibrary) {
    HQMX560 h = transport.Open();
    g_dwDriverVersion = 0;
    EXPECT_EQ(0, QMX560_IsValidHandle(h));
    // The record stays open throughout and only the version changes. The same scripted table
    // stands behind both backends, so it does not matter which one this version selects.
    g_dwDriverVersion = 599;
    EXPECT_EQ(1, QMX560_IsValidHandle(h));
}

TEST_F(HandleTest, NullHandleIdentity) {
    // Starting at 1 shows that the zeros below were really written.
    unsigned int v = 1, p = 1, u = 1;
    EXPECT_EQ(0, QMX560_GetOpenUSBInfo(nullptr, &v, &p, &u));
    EXPECT_EQ(0u, v);
    EXPECT_EQ(0u, p);
    EXPECT_EQ(0xFFFFFFFFu, u);
}

TEST_F(HandleTest, OpenReadsTheFirmwareVersionAndKeepsAFailedReadOpen) {
    HQMX560 h = nullptr;
    // no answer queued: the identification read times out
    ASSERT_EQ(1, QMX560_Open(&h));
    EXPECT_EQ(1u, dev.sent.size());
    // The command letter follows the first four bytes of the packet.
    EXPECT_EQ('Y', dev.sent[0][4]);
    // The open still returned 1, so the failed version read shows only in the error code and in
    // the missing version string.
    EXPECT_EQ(4, QMX560_GetError());
    EXPECT_EQ(nullptr, QMX560_GetFirmwareVersionString());
}

TEST_F(HandleTest, TransfersReportCountsAndFailuresAsZero) {
    // Opened through the script, which sends nothing, so the first QMX560_SendUSB below is write
    // number 0. QMX560_Open would have used that number for its identification packet.
    HQMX560 h = transport.Open();
    uint8_t ab[512] = {};
    // The three sends meet a short count, a failure and a full count, in that order.
    dev.writeResult = [](size_t n, uint32_t len) { return n == 0 ? 500 : (n == 1 ? -1 : static_cast<int>(len)); };
    EXPECT_EQ(500, QMX560_SendUSB(h, ab, 512));
    EXPECT_EQ(0, QMX560_SendUSB(h, ab, 512));
    EXPECT_EQ(512, QMX560_SendUSB(h, ab, 512));
    dev.Answer(std::vector<uint8_t>(500, 1));
    // Answer has padded the 500 bytes to 512, so they are cut back to make the receive a short
    // one.
    dev.answers.back().resize(500);
    EXPECT_EQ(500, QMX560_RecvUSB(h, ab, 512)) << "a short receive passes";
    // The queue is empty now, so the scripted read returns -1, which the library reports as 0.
    EXPECT_EQ(0, QMX560_RecvUSB(h, ab, 512)) << "nothing to answer";
    EXPECT_EQ(0, QMX560_GetError()) << "raw transfers set no error";
}

TEST_F(HandleTest, UniqueIdsCopyAtMostTheCapacity) {
    unsigned int ids[2] = {0, 0};
    EXPECT_EQ(1u, QMX560_GetUniqueID(0x11BB, 0x9003, ids, 2));
    EXPECT_EQ(7u, ids[0]);
    EXPECT_EQ(0u, QMX560_GetUniqueID(0x1111, 0x2222, ids, 2));
    // The scripted scan writes ids[0] for any capacity above 0, so the library must not hand it
    // the null array together with the 5.
    EXPECT_EQ(1u, QMX560_GetUniqueID(0x11BB, 0x9003, nullptr, 5)) << "a null array takes nothing";
}

}  // namespace
}  // namespace qmx560
