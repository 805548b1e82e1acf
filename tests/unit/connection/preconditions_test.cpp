// preconditions_test.cpp - the device calls' broken preconditions through both
// real backends over the simulated player: a null output of QMX560_GetOpenUSBInfo,
// a close with no device open, an open while one is open, and a record freed
// while open. A release build refuses each with the call's nearest failure and
// changes nothing; a debug build (assertions on) stops at the assertion with the
// condition's own text.
#include <gtest/gtest.h>

#include <string>

#include "qmx560sim.h"
#include "qmx560usb.h"
#include "support/host_dir.h"

namespace qmx560 {
namespace {

class Preconditions : public ::testing::TestWithParam<unsigned int> {
protected:
    test::HostDir dir{"qmx560-preconditions"};
    HQMX560 h = nullptr;

    void SetUp() override {
        ASSERT_EQ(1, QMX560SIM_Install(GetParam(), 1));
        ASSERT_EQ(1, QMX560SIM_AttachPlayer(0x11BB, 0x9003, 1, (dir.Path() + "media").c_str(), "1.43"));
        QMX560_StartDLL();
        ASSERT_EQ(1, QMX560_Open(&h)) << "error " << QMX560_GetError();
        QMX560_SetError(0);
    }
    void TearDown() override { QMX560SIM_Uninstall(); }
    // The handle still open and answering.
    void ExpectStillOpen() {
        EXPECT_EQ(1, QMX560_IsValidHandle(h));
        QMX560_DRIVEINFO info{};
        EXPECT_EQ(1, QMX560_Refresh(h, QMX560_TARGET_M, &info, nullptr, nullptr));
        EXPECT_EQ(0, QMX560_GetError());
    }
};

#if defined(QMX560_DEBUG_ASSERTS)
TEST_P(Preconditions, StopAtTheirAssertions) {
    unsigned int v = 0, p = 0, u = 0;
    EXPECT_DEATH(QMX560_GetOpenUSBInfo(h, nullptr, &p, &u), "Assertion failed: lpdwVendorId != ");
    HQMX560 hSecond = nullptr;
    EXPECT_DEATH(QMX560_Open(&hSecond), "Assertion failed: g_WD_nDeviceOpenCount == 0");
    EXPECT_DEATH(QMX560_Open(&h), "Assertion failed: g_WD_nDeviceOpenCount == 0");
    EXPECT_EQ(1, QMX560_GetOpenUSBInfo(h, &v, &p, &u));
    QMX560_Close(h);
    EXPECT_DEATH(QMX560_Close(h), "Assertion failed: g_WD_nDeviceOpenCount == 1");
    EXPECT_DEATH(QMX560_Close(nullptr), "Assertion failed: g_WD_nDeviceOpenCount == 1");
    QMX560_Free(h);
}

TEST_P(Preconditions, ARecordFreedOpenLeavesTheDeviceCountedOpen) {
    QMX560_Free(h);
    HQMX560 hNext = nullptr;
    EXPECT_DEATH(QMX560_Open(&hNext), "Assertion failed: g_WD_nDeviceOpenCount == 0");
}
#else
TEST_P(Preconditions, RefusedWithTheNearestFailure) {
    unsigned int p = 9, u = 9;
    EXPECT_EQ(0, QMX560_GetOpenUSBInfo(h, nullptr, &p, &u));
    EXPECT_EQ(9u, p) << "nothing is written";
    EXPECT_EQ(9u, u);
    HQMX560 hSecond = nullptr;
    EXPECT_EQ(0, QMX560_Open(&hSecond)) << "one device at a time";
    EXPECT_EQ(nullptr, hSecond);
    EXPECT_EQ(0, QMX560_Open(&h)) << "an open record is not opened again";
    EXPECT_EQ(0, QMX560_GetError()) << "unchanged";
    QMX560_Close(nullptr);  // a device is open: nothing happens
    ExpectStillOpen();
    QMX560_Close(h);
    QMX560_Close(h);  // none open: nothing happens
    QMX560_Close(nullptr);
    EXPECT_EQ(0, QMX560_IsValidHandle(h));
    ASSERT_EQ(1, QMX560_Open(&h)) << "the closed record opens again";
    ExpectStillOpen();
    QMX560_Close(h);
    QMX560_Free(h);
}

TEST_P(Preconditions, ARecordFreedOpenLeavesTheDeviceCountedOpen) {
    QMX560_Free(h);
    HQMX560 hNext = nullptr;
    EXPECT_EQ(0, QMX560_Open(&hNext)) << "the freed record still counts as the open device";
    EXPECT_EQ(nullptr, hNext);
}
#endif

INSTANTIATE_TEST_SUITE_P(Backends, Preconditions, ::testing::Values(602u, 520u),
                         [](const ::testing::TestParamInfo<unsigned int> &info) {
                             return info.param >= 600 ? std::string("Current") : std::string("Legacy");
                         });

}  // namespace
}  // namespace qmx560
