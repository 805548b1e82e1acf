// libusb_bus_test.cpp - the libusb bus over devices faked beneath libusb: the
// device list with its ids and texts, the claim on selection, bulk and control
// transfers with their failures and time-outs, halts, a device that goes away,
// one this process may not open, and a host with no USB device at all.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <deque>
#include <vector>

#include "umockdev_usb.h"
#include "platform/libusb/libusb_bus.h"

#if defined(QMX560_HAVE_LIBUSB)

namespace qmx560 {
namespace {

using platform::LibusbBus;
using test::FakeDeviceSpec;
using test::FakeUsbDevice;
using test::UmockdevUsb;

// Keeps what comes in on endpoint 2, answers endpoint 0x83 from a queue (nothing
// queued: no answer), and answers control requests with a fixed result.
class QueueDevice final : public FakeUsbDevice {
public:
    std::vector<std::vector<uint8_t>> received;
    std::deque<std::vector<uint8_t>> answers;  // an empty answer stalls the endpoint
    int nControlResult = 0;

    int Bulk(uint8_t bEndpoint, uint8_t *lpData, int nLength) override {
        if (bEndpoint == 0x02) {
            received.emplace_back(lpData, lpData + nLength);
            return nLength;
        }
        if (bEndpoint != 0x83 || answers.empty()) return bEndpoint == 0x83 ? kNoAnswer : kStall;
        std::vector<uint8_t> answer = answers.front();
        answers.pop_front();
        if (answer.empty()) return kStall;
        int nCopy = std::min<int>(nLength, static_cast<int>(answer.size()));
        std::memcpy(lpData, answer.data(), static_cast<size_t>(nCopy));
        return nCopy;
    }
    int Control(const uint8_t *, uint8_t *, int) override { return nControlResult; }
};

// A device at a bus number, address and root-hub port, the player's ids by default.
FakeDeviceSpec At(uint8_t bBus, uint8_t bAddress, uint8_t bPort = 1) {
    FakeDeviceSpec spec;
    spec.bBus = bBus;
    spec.bAddress = bAddress;
    spec.bPort = bPort;
    return spec;
}

class LibusbBusTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!usb.Usable()) GTEST_SKIP() << usb.WhyNot();
    }
    // The bus is made after the devices are in place: libusb starts on first use.
    UmockdevUsb usb;
    QueueDevice player;
};

TEST(LibusbBusIds, UniqueIdFromBusAndAddressIsNeverZero) {
    EXPECT_EQ(LibusbBus::UniqueId(1, 3), 0x103u);
    EXPECT_EQ(LibusbBus::UniqueId(2, 127), 0x27Fu);
    EXPECT_EQ(LibusbBus::UniqueId(255, 255), 0xFFFFu);
    EXPECT_NE(LibusbBus::UniqueId(0, 0), 0u);
    EXPECT_NE(LibusbBus::UniqueId(0, 0), LibusbBus::UniqueId(0, 1));
}

TEST_F(LibusbBusTest, ListsDevicesWithIdsClassAndInstanceId) {
    FakeDeviceSpec player = At(1, 5);
    player.serial = "0001";
    FakeDeviceSpec hid = At(2, 7, 3);
    hid.wVendorId = 0x04E8;
    hid.wProductId = 0x1003;
    hid.bInterfaceClass = 3;
    usb.Add(player, &this->player);
    usb.Add(hid, &this->player);
    LibusbBus bus;
    std::vector<platform::UsbDeviceInfo> devices = bus.List();
    ASSERT_EQ(devices.size(), 2u);
    std::sort(devices.begin(), devices.end(), [](auto &a, auto &b) { return a.dwUniqueId < b.dwUniqueId; });
    EXPECT_EQ(devices[0].dwVendorId, 0x11BBu);
    EXPECT_EQ(devices[0].dwProductId, 0x9003u);
    EXPECT_EQ(devices[0].dwUniqueId, 0x105u);
    EXPECT_EQ(devices[0].setupClass, "USB");
    EXPECT_EQ(devices[0].instanceId, "USB\\VID_11BB&PID_9003\\0001");
    EXPECT_EQ(devices[1].dwVendorId, 0x04E8u);
    EXPECT_EQ(devices[1].dwProductId, 0x1003u);
    EXPECT_EQ(devices[1].dwUniqueId, 0x207u);
    EXPECT_EQ(devices[1].setupClass, "HID");
    EXPECT_EQ(devices[1].instanceId, "USB\\VID_04E8&PID_1003\\2-3");  // no serial number: the port path

    // The same devices keep their ids while they stay attached.
    std::vector<platform::UsbDeviceInfo> again = bus.List();
    ASSERT_EQ(again.size(), 2u);
    std::sort(again.begin(), again.end(), [](auto &a, auto &b) { return a.dwUniqueId < b.dwUniqueId; });
    EXPECT_EQ(again[0].dwUniqueId, 0x105u);
    EXPECT_EQ(again[1].dwUniqueId, 0x207u);
    EXPECT_TRUE(bus.Accessible());
}

TEST_F(LibusbBusTest, SelectClaimsInterfaceZeroAndBulkReachesTheDevice) {
    int nNode = usb.Add(At(1, 3), &player);
    LibusbBus bus;
    ASSERT_EQ(bus.Bulk(0x103, 0x02, nullptr, 0, 1000), -1) << "no transfer before the device is selected";
    ASSERT_TRUE(bus.Select(0x103));
    EXPECT_EQ(usb.Log(nNode).claimed, std::vector<uint32_t>{0});
    EXPECT_TRUE(bus.Select(0x103)) << "selecting again keeps the claim";
    EXPECT_EQ(usb.Log(nNode).claimed.size(), 1u);

    std::vector<uint8_t> command(512);
    for (size_t i = 0; i < command.size(); ++i) command[i] = static_cast<uint8_t>(i * 7);
    EXPECT_EQ(bus.Bulk(0x103, 0x02, command.data(), 512, 1000), 512);
    ASSERT_EQ(player.received.size(), 1u);
    EXPECT_EQ(player.received[0], command);

    std::vector<uint8_t> answer(512, 0xA5);
    answer[0] = '#';
    player.answers.push_back(answer);
    player.answers.push_back(std::vector<uint8_t>(500, 0x11));  // a short answer is no failure
    player.answers.push_back({});                               // a stall
    std::vector<uint8_t> buffer(512);
    EXPECT_EQ(bus.Bulk(0x103, 0x83, buffer.data(), 512, 1000), 512);
    EXPECT_EQ(buffer, answer);
    EXPECT_EQ(bus.Bulk(0x103, 0x83, buffer.data(), 512, 1000), 500);
    EXPECT_EQ(buffer[499], 0x11);
    EXPECT_EQ(bus.Bulk(0x103, 0x83, buffer.data(), 512, 1000), -1);
}

TEST_F(LibusbBusTest, SelectDetachesAKernelDriverBeforeItClaims) {
    FakeDeviceSpec spec = At(1, 3);
    spec.kernelDriver = "usbhid";
    int nNode = usb.Add(spec, &player);
    LibusbBus bus;
    ASSERT_TRUE(bus.Select(0x103));
    EXPECT_EQ(usb.Log(nNode).nDetached, 1);
    EXPECT_EQ(usb.Log(nNode).claimed, std::vector<uint32_t>{0});
}

TEST_F(LibusbBusTest, ATransferThatRunsIntoItsTimeOutFails) {
    int nNode = usb.Add(At(1, 3), &player);
    LibusbBus bus;
    ASSERT_TRUE(bus.Select(0x103));
    std::vector<uint8_t> buffer(512);
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(bus.Bulk(0x103, 0x83, buffer.data(), 512, 200), -1);
    auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_GE(elapsed, std::chrono::milliseconds(150));
    EXPECT_EQ(usb.Log(nNode).nDiscarded, 1) << "libusb cancels the transfer at its time-out";
    // The device answers the next read as usual.
    player.answers.push_back(std::vector<uint8_t>(512, 0x42));
    EXPECT_EQ(bus.Bulk(0x103, 0x83, buffer.data(), 512, 1000), 512);
}

TEST_F(LibusbBusTest, ControlCarriesTheSetupPacketUnchangedAndHaltClearsThePipe) {
    int nNode = usb.Add(At(1, 3), &player);
    LibusbBus bus;
    const uint8_t abAbort[8] = {0x40, 0xA1, 0x34, 0x12, 0x78, 0x56, 0x00, 0x00};
    EXPECT_EQ(bus.Control(0x103, abAbort, nullptr, 0, 1000), -1) << "not selected";
    ASSERT_TRUE(bus.Select(0x103));
    EXPECT_EQ(bus.Control(0x103, abAbort, nullptr, 0, 1000), 0);
    ASSERT_EQ(usb.Log(nNode).setups.size(), 1u);
    EXPECT_EQ(usb.Log(nNode).setups[0], std::vector<uint8_t>(abAbort, abAbort + 8));

    // A setup packet that asks for more data than the buffer holds is refused
    // before it reaches the device.
    const uint8_t abLong[8] = {0x40, 0xA2, 0, 0, 0, 0, 0x10, 0x00};
    uint8_t abData[8] = {};
    EXPECT_EQ(bus.Control(0x103, abLong, abData, sizeof abData, 1000), -1);
    EXPECT_EQ(usb.Log(nNode).setups.size(), 1u);
    player.nControlResult = FakeUsbDevice::kStall;
    EXPECT_EQ(bus.Control(0x103, abAbort, nullptr, 0, 1000), -1);

    EXPECT_TRUE(bus.Halt(0x103, 0x83, 1000));
    EXPECT_FALSE(bus.Halt(0x103, 0x82, 1000)) << "the device has no endpoint 0x82";
    EXPECT_EQ(usb.Log(nNode).clearedHalt, (std::vector<uint8_t>{0x83, 0x82}));
}

TEST_F(LibusbBusTest, ADeviceThatGoesAwayFailsItsTransfersAndLeavesTheList) {
    int nNode = usb.Add(At(1, 3), &player);
    LibusbBus bus;
    ASSERT_TRUE(bus.Select(0x103));
    usb.Unplug(nNode);
    uint8_t abCommand[512] = {};
    EXPECT_EQ(bus.Bulk(0x103, 0x02, abCommand, sizeof abCommand, 1000), -1);
    EXPECT_TRUE(bus.List().empty());
    EXPECT_FALSE(bus.Select(0x103));
    EXPECT_EQ(bus.Bulk(0x103, 0x02, abCommand, sizeof abCommand, 1000), -1);
}

TEST_F(LibusbBusTest, ADeviceThisProcessMayNotOpenIsListedButCannotBeSelected) {
    FakeDeviceSpec locked = At(1, 4, 2);
    locked.serial = "0001";
    usb.AddUnopenable(locked);
    if (!usb.Usable()) GTEST_SKIP() << usb.WhyNot();
    LibusbBus bus;
    std::vector<platform::UsbDeviceInfo> devices = bus.List();
    ASSERT_EQ(devices.size(), 1u);
    EXPECT_EQ(devices[0].instanceId, "USB\\VID_11BB&PID_9003\\1-2") << "serial unreadable: the port path";
    EXPECT_FALSE(bus.Select(devices[0].dwUniqueId));
    EXPECT_FALSE(bus.Accessible());

    // One device that opens is enough for the bus to count as usable.
    usb.Add(At(1, 9, 3), &player);
    EXPECT_TRUE(bus.Accessible());
}

TEST_F(LibusbBusTest, WithoutAnyDeviceTheBusIsNotAccessible) {
    LibusbBus bus;
    EXPECT_FALSE(bus.Accessible());
    EXPECT_TRUE(bus.List().empty());
    EXPECT_FALSE(bus.Select(0x101));
    uint8_t abBuffer[512];
    EXPECT_EQ(bus.Bulk(0x101, 0x83, abBuffer, sizeof abBuffer, 100), -1);
    EXPECT_FALSE(bus.Halt(0x101, 0x83, 100));
}

}  // namespace
}  // namespace qmx560

#endif  // QMX560_HAVE_LIBUSB
