// library_test.cpp - starting the library: the driver probe that chooses the
// backend, the old-driver warning shown once, and the settings calls.
#include <gtest/gtest.h>

#include <string>

#include "connection/qmx560_usb_lib.h"
#include "connection/transport.h"
#include "support/fake_platform.h"

namespace qmx560 {
namespace {

// Starts the library over a fake driver that answers the version probe, then reads what the start
// left behind: g_dwDriverVersion, the transport CurrentTransport() gives and the message boxes a
// recorder caught. The recorder and the fake driver are locals that must exist before
// QMX560_StartDLL runs. The warning is shown once per process and the settings outlive
// QMX560_ExitDLL, so the tests that expect a box or a default value need that state fresh, not
// carried over from an earlier test.
const char kAdvice[] = "\nPlease use WinDriver 6.0 or higher version";

// An absent driver or a non-zero dwStatus gives the expected version 0, whatever dwReported holds.
struct ProbeCase {
    uint32_t dwReported;
    bool bPresent;
    uint32_t dwStatus;
    uint32_t dwExpected;
    const char *lpszMiddle;  // null: no warning
};

// GoogleTest finds this by argument-dependent lookup and prints it in place of the struct's raw
// bytes.
void PrintTo(const ProbeCase &c, std::ostream *os) { *os << c.dwReported << (c.bPresent ? "" : " absent"); }

class ProbeTest : public ::testing::TestWithParam<ProbeCase> {};

TEST_P(ProbeTest, ChoosesBackendAndWarnsBelowSix) {
    const ProbeCase &c = GetParam();
    test::MessageBoxRecorder windows;
    test::VersionOnlyDriver driver(c.dwReported, c.bPresent, c.dwStatus);
    QMX560_StartDLL();
    EXPECT_EQ(c.dwExpected, g_dwDriverVersion);
    EXPECT_EQ(c.dwExpected, QMX560_GetDriverVersion());
    // 600 itself already selects the newer backend; 599 and the 0 of a failed probe both select
    // the legacy one.
    EXPECT_EQ(c.dwExpected >= 600 ? &g_Wd6Transport : &g_LegacyTransport, &CurrentTransport());
    EXPECT_EQ(0, driver.nOpenHandles) << "the probe closes its handle";
    if (c.lpszMiddle == nullptr) {
        EXPECT_TRUE(windows.boxes.empty());
    } else {
        // An assertion rather than an expectation, because boxes[0] is read next.
        ASSERT_EQ(1u, windows.boxes.size());
        EXPECT_EQ(std::string("You are using version WinDriver ") + c.lpszMiddle + kAdvice, windows.boxes[0].text);
        EXPECT_EQ("Warning - VERSION", windows.boxes[0].caption);
        EXPECT_EQ(0x30u, windows.boxes[0].dwFlags);
        EXPECT_EQ(nullptr, windows.boxes[0].hOwner);
    }
    EXPECT_EQ(0, QMX560_GetError()) << "starting sets no error";
}

// The text shows the version divided by 100 and the remainder without a leading zero: 599 gives
// v5.99, 502 gives v5.2 and a failed probe v0.0.
INSTANTIATE_TEST_SUITE_P(Versions, ProbeTest,
                         ::testing::Values(ProbeCase{602, true, 0, 602, nullptr}, ProbeCase{600, true, 0, 600, nullptr},
                                           ProbeCase{599, true, 0, 599, "v5.99 (< 6.00)"},
                                           ProbeCase{502, true, 0, 502, "v5.2 (< 6.00)"},
                                           ProbeCase{602, true, 1, 0, "v0.0 (< 6.00)"},
                                           ProbeCase{602, false, 0, 0, "v0.0 (< 6.00)"}));

TEST(Library, WarningIsShownOncePerProcess) {
    test::MessageBoxRecorder windows;
    test::VersionOnlyDriver driver(502);
    QMX560_StartDLL();
    QMX560_StartDLL();
    EXPECT_EQ(1u, windows.boxes.size());
}

TEST(Library, SecondStartProbesAgain) {
    test::MessageBoxRecorder windows;
    {
        // The inner scope removes this driver before the absent one is set up.
        test::VersionOnlyDriver driver(602);
        QMX560_StartDLL();
        EXPECT_EQ(&g_Wd6Transport, &CurrentTransport());
    }
    test::VersionOnlyDriver absent(0, false);  // no driver now (the platform's own may find USB here)
    QMX560_StartDLL();
    EXPECT_EQ(0u, g_dwDriverVersion);
    EXPECT_EQ(&g_LegacyTransport, &CurrentTransport());
}

TEST(Library, SettingsAndModuleHandle) {
    // The defaults can be seen only before the first QMX560_SetTimeout of the process.
    EXPECT_EQ(30000u, g_dwReadTimeout);
    EXPECT_EQ(20000u, g_dwWriteTimeout);
    QMX560_SetTimeout(5000, 1000);
    EXPECT_EQ(5000u, g_dwReadTimeout);
    EXPECT_EQ(1000u, g_dwWriteTimeout);

    QMX560_SetUserUSBID(0x1234, 0x5678);
    EXPECT_EQ(0x1234u, g_dwUserVendorId);
    EXPECT_EQ(0x5678u, g_dwUserProductId);

    QMX560_HMODULE hBefore = QMX560_GetModuleHandle();
    EXPECT_NE(nullptr, hBefore);
    test::MessageBoxRecorder windows;
    QMX560_StartDLL();
    EXPECT_EQ(hBefore, QMX560_GetModuleHandle());
    QMX560_ExitDLL();
    EXPECT_EQ(5000u, g_dwReadTimeout) << "exit resets nothing";
}

}  // namespace
}  // namespace qmx560
