// backend_switch_test.cpp - a device record kept across a second start of the
// library that chose the other backend (the driver's version changed): the
// record reopens, whole, under the other backend, in both directions. Under
// AddressSanitizer a backend that wrote past the block another one allocated
// fails here.
#include <gtest/gtest.h>

#include <string>

#include "qmx560sim.h"
#include "qmx560usb.h"
#include "support/host_dir.h"

namespace qmx560 {
namespace {

struct Driver {
    unsigned int dwVersion;
    int bLegacy;
};
struct SwitchCase {
    const char *lpszName;
    Driver first, second;
};
void PrintTo(const SwitchCase &c, std::ostream *lpOut) { *lpOut << c.lpszName; }

class BackendSwitch : public ::testing::TestWithParam<SwitchCase> {
protected:
    test::HostDir dir{"qmx560-backend-switch"};

    void Start(const Driver &driver) {
        ASSERT_EQ(1, QMX560SIM_Install(driver.dwVersion, driver.bLegacy));
        ASSERT_EQ(1, QMX560SIM_AttachPlayer(0x11BB, 0x9003, 1, (dir.Path() + "media").c_str(), "1.43"));
        QMX560_StartDLL();
        ASSERT_EQ(driver.dwVersion, QMX560_GetDriverVersion());
    }
    void TearDown() override { QMX560SIM_Uninstall(); }
};

TEST_P(BackendSwitch, KeptRecordReopensUnderOtherBackend) {
    const SwitchCase &c = GetParam();
    HQMX560 h = nullptr;
    Start(c.first);
    ASSERT_EQ(1, QMX560_Open(&h)) << "error " << QMX560_GetError();
    QMX560_Close(h);

    Start(c.second);
    HQMX560 hKept = h;
    ASSERT_EQ(1, QMX560_Open(&h)) << "error " << QMX560_GetError();
    EXPECT_EQ(hKept, h) << "the kept record is reopened";
    unsigned int dwVendor = 0, dwProduct = 0, dwUnique = 0;
    EXPECT_EQ(1, QMX560_GetOpenUSBInfo(h, &dwVendor, &dwProduct, &dwUnique));
    EXPECT_EQ(0x11BBu, dwVendor);
    EXPECT_EQ(0x9003u, dwProduct);
    EXPECT_EQ(1u, dwUnique);
    EXPECT_EQ(0x14300u, QMX560_GetFirmwareVersion()) << "the player answers through the reopened record";
    QMX560_DRIVEINFO info{};
    EXPECT_EQ(1, QMX560_Refresh(h, QMX560_TARGET_M, &info, nullptr, nullptr));
    QMX560_Close(h);
    EXPECT_EQ(0, QMX560_IsValidHandle(h));
    QMX560_Free(h);
}

INSTANTIATE_TEST_SUITE_P(Drivers, BackendSwitch,
                         ::testing::Values(SwitchCase{"CurrentThenLegacy", {602, 0}, {502, 1}},
                                           SwitchCase{"LegacyThenCurrent", {502, 1}, {602, 0}}),
                         [](const ::testing::TestParamInfo<SwitchCase> &info) { return info.param.lpszName; });

}  // namespace
}  // namespace qmx560
