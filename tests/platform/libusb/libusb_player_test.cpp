// libusb_player_test.cpp - the library on the POSIX platform's own driver port,
// end to end: the player emulator sits behind a device node faked by umockdev, so
// every call goes through the driver stand-in, the libusb bus and libusb's real
// Linux code down to usbfs requests. Also a host where no USB device is
// accessible, a player that goes away, and a player that stops answering.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

#include "umockdev_usb.h"
#include "qmx560usb.h"
#include "sim/player/player.h"
#include "support/fake_platform.h"

#if defined(QMX560_HAVE_LIBUSB)

namespace qmx560 {
namespace {

using test::FakeUsbDevice;

// The player emulator as a device on a usbfs node. bSilent: bulk reads are never
// answered, as from a player that hangs.
class PlayerOnUsbfs final : public FakeUsbDevice {
public:
    explicit PlayerOnUsbfs(sim::Player &player) : m_player(player) {}
    bool bSilent = false;

    int Bulk(uint8_t bEndpoint, uint8_t *lpData, int nLength) override {
        if ((bEndpoint & 0x80) != 0 && bSilent) return kNoAnswer;
        int nResult = (bEndpoint & 0x80) != 0 ? m_player.BulkIn(bEndpoint, lpData, static_cast<uint32_t>(nLength))
                                              : m_player.BulkOut(bEndpoint, lpData, static_cast<uint32_t>(nLength));
        return nResult < 0 ? kStall : nResult;
    }
    int Control(const uint8_t abSetup[8], uint8_t *lpData, int nLength) override {
        int nResult = m_player.ControlOut(abSetup, lpData, static_cast<uint32_t>(nLength));
        return nResult < 0 ? kStall : nResult;
    }
    void Claimed() override { m_player.Select(); }
    void HaltCleared(uint8_t bEndpoint) override { m_player.Halt(bEndpoint); }

private:
    sim::Player &m_player;
};

class LibusbPlayerTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!usb.Usable()) GTEST_SKIP() << usb.WhyNot();
        // The library and its USB context are process-wide and stay bound to the
        // first test bed; ctest gives every case a process of its own.
        static int nCasesInThisProcess = 0;
        if (++nCasesInThisProcess > 1) GTEST_SKIP() << "needs a process of its own (run it through ctest)";
        unsetenv("QMX560_SIM");
        char szTemplate[] = "/tmp/qmx560-libusb-XXXXXX";
        ASSERT_NE(mkdtemp(szTemplate), nullptr);
        m_dir = szTemplate;
    }
    void TearDown() override {
        if (!m_dir.empty()) std::filesystem::remove_all(m_dir);
    }
    // Attaches the player at bus 1, address 3 (unique id 0x103), serial "0001".
    int AttachPlayer() {
        sim::PlayerOptions options;
        options.dir = m_dir;
        m_player = std::make_unique<sim::Player>(options);
        m_device = std::make_unique<PlayerOnUsbfs>(*m_player);
        test::FakeDeviceSpec spec;
        spec.bBus = 1;
        spec.bAddress = 3;
        spec.serial = "0001";
        return usb.Add(spec, m_device.get());
    }

    test::UmockdevUsb usb;
    test::MessageBoxRecorder boxes;
    std::string m_dir;
    std::unique_ptr<sim::Player> m_player;
    std::unique_ptr<PlayerOnUsbfs> m_device;
};

TEST_F(LibusbPlayerTest, OpensThePlayerReadsItsFirmwareVersionAndClosesIt) {
    int nNode = AttachPlayer();
    QMX560_StartDLL();
    EXPECT_TRUE(boxes.boxes.empty()) << "the stand-in answers as driver 6.02: no old-driver warning";

    HQMX560 hDevice = nullptr;
    ASSERT_EQ(QMX560_Open(&hDevice), 1);
    EXPECT_EQ(QMX560_GetFirmwareVersion(), 0x14300u);
    EXPECT_EQ(QMX560_GetError(), 0);
    EXPECT_EQ(QMX560_IsValidHandle(hDevice), 1);
    unsigned int dwVendor = 0, dwProduct = 0, dwUnique = 0;
    EXPECT_EQ(QMX560_GetOpenUSBInfo(hDevice, &dwVendor, &dwProduct, &dwUnique), 1);
    EXPECT_EQ(dwVendor, 0x11BBu);
    EXPECT_EQ(dwProduct, 0x9003u);
    EXPECT_EQ(dwUnique, 0x103u);

    test::UsbfsLog log = usb.Log(nNode);
    EXPECT_EQ(log.claimed, std::vector<uint32_t>{0});
    EXPECT_EQ(log.clearedHalt, (std::vector<uint8_t>{0x82, 0x83})) << "the halts at open";

    // The present-device list and the driver's scan agree on the player.
    unsigned int dwFoundVendor = 0, dwFoundProduct = 0, dwFoundUnique = 0;
    EXPECT_EQ(QMX560_TestConnectionEx(nullptr, &dwFoundVendor, &dwFoundProduct, &dwFoundUnique), 1);
    EXPECT_EQ(dwFoundVendor, 0x11BBu);
    EXPECT_EQ(dwFoundUnique, 0x103u);

    QMX560_Close(hDevice);
    EXPECT_EQ(QMX560_IsValidHandle(hDevice), 0);
    // The same handle opens again, by unique id this time.
    ASSERT_EQ(QMX560_OpenEx(&hDevice, 0x11BB, 0x9003, 0x103), 1);
    EXPECT_EQ(QMX560_GetFirmwareVersion(), 0x14300u);
    QMX560_Close(hDevice);
    QMX560_Free(hDevice);
}

// No USB device at all, or only a player whose node this process may not open.
class LibusbMissingDriverTest : public LibusbPlayerTest, public ::testing::WithParamInterface<bool> {};

// Without an accessible USB device the driver is missing.
TEST_P(LibusbMissingDriverTest, DriverIsMissing) {
    if (GetParam()) {
        test::FakeDeviceSpec locked;
        locked.serial = "0001";
        usb.AddUnopenable(locked);
        if (!usb.Usable()) GTEST_SKIP() << usb.WhyNot();
    }
    QMX560_StartDLL();
    ASSERT_EQ(boxes.boxes.size(), 1u) << "no driver answered the version request";
    EXPECT_NE(boxes.boxes[0].text.find("v0.0 (< 6.00)"), std::string::npos);
    HQMX560 hDevice = nullptr;
    EXPECT_EQ(QMX560_Open(&hDevice), 0);
    EXPECT_EQ(QMX560_GetError(), QMX560USB_ERR_DEVICEDRIVER_OPEN);
    EXPECT_EQ(hDevice, nullptr);
    unsigned int adwIds[4] = {};
    EXPECT_EQ(QMX560_GetUniqueID(0x11BB, 0x9003, adwIds, 4), 0u);
    EXPECT_EQ(QMX560_TestConnection(), 0);
}

INSTANTIATE_TEST_SUITE_P(NoAccess, LibusbMissingDriverTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool> &info) {
                             return std::string(info.param ? "PlayerNodeNotOpenable" : "NoDevice");
                         });

TEST_F(LibusbPlayerTest, APlayerThatGoesAwayFailsEveryTransfer) {
    int nNode = AttachPlayer();
    QMX560_StartDLL();
    HQMX560 hDevice = nullptr;
    ASSERT_EQ(QMX560_Open(&hDevice), 1);
    usb.Unplug(nNode);
    uint8_t abPacket[512] = {};
    EXPECT_EQ(QMX560_SendUSB(hDevice, abPacket, sizeof abPacket), 0);
    EXPECT_EQ(QMX560_RecvUSB(hDevice, abPacket, sizeof abPacket), 0);
    EXPECT_EQ(QMX560_TestConnection(), 0);
    unsigned int adwIds[4] = {};
    EXPECT_EQ(QMX560_GetUniqueID(0x11BB, 0x9003, adwIds, 4), 0u);
    QMX560_Close(hDevice);
    QMX560_Free(hDevice);
}

TEST_F(LibusbPlayerTest, AReadFromAPlayerThatStopsAnsweringEndsAtTheReadTimeOut) {
    AttachPlayer();
    QMX560_StartDLL();
    HQMX560 hDevice = nullptr;
    ASSERT_EQ(QMX560_Open(&hDevice), 1);
    m_device->bSilent = true;
    QMX560_SetTimeout(300, 5000);
    uint8_t abPacket[512] = {};
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(QMX560_RecvUSB(hDevice, abPacket, sizeof abPacket), 0);
    auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_GE(elapsed, std::chrono::milliseconds(250));
    EXPECT_LT(elapsed, std::chrono::milliseconds(4000)) << "the read time-out, not the write time-out";
    QMX560_Close(hDevice);
    QMX560_Free(hDevice);
}

}  // namespace
}  // namespace qmx560

#endif  // QMX560_HAVE_LIBUSB
