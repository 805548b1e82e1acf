// connection_test.cpp - the connection test through the C API: present devices of
// the simulated bus as the system's list shows them (setup class, instance id),
// the driver stand-in's scan for the unique id, and a counting list in between
// for the instance id buffer's enlargement and for read failures.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "platform/device_list.h"
#include "platform/standin/driver_standin.h"
#include "qmx560sim.h"
#include "qmx560usb.h"
#include "sim/sim_bus.h"
#include "sim/sim_install.h"

namespace qmx560 {
namespace {

// A device that never answers: discovery sends nothing.
int NoOut(void *, unsigned, const unsigned char *, unsigned, unsigned) { return -1; }
int NoIn(void *, unsigned, unsigned char *, unsigned, unsigned) { return -1; }
int NoControl(void *, const unsigned char *, const unsigned char *, unsigned, unsigned) { return -1; }
const QMX560SIM_DEVICE_OPS kSilent = {NoOut, NoIn, NoControl, nullptr, nullptr};

// Stands between the library and the bus's list: counts instance id reads, and
// fails the reads of one device with another error than a too-small buffer.
class CountingList final : public platform::DeviceList {
public:
    explicit CountingList(platform::DeviceList &inner) : m_inner(inner) { m_lpOld = platform::ReplaceDevices(this); }
    ~CountingList() override { platform::ReplaceDevices(m_lpOld); }
    std::vector<uint32_t> sizes;  // buffer size of each instance id read
    int nFailIndex = -1;
    bool bNoSet = false;
    int nOpen = 0, nClose = 0;

    Set Open() override {
        ++nOpen;
        return bNoSet ? nullptr : m_inner.Open();
    }
    bool Enum(Set hSet, uint32_t dwIndex, uint8_t abGuid[16]) override { return m_inner.Enum(hSet, dwIndex, abGuid); }
    bool InstanceId(Set hSet, uint32_t dwIndex, char *lpBuffer, uint32_t dwSize, uint32_t *lpdwRequired,
                    uint32_t *lpdwError) override {
        sizes.push_back(dwSize);
        if (static_cast<int>(dwIndex) == nFailIndex) {
            *lpdwError = 13;
            return false;
        }
        return m_inner.InstanceId(hSet, dwIndex, lpBuffer, dwSize, lpdwRequired, lpdwError);
    }
    void Close(Set hSet) override {
        ++nClose;
        m_inner.Close(hSet);
    }

private:
    platform::DeviceList &m_inner;
    platform::DeviceList *m_lpOld;
};

class ConnectionTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(1, QMX560SIM_Install(602, 0));
        QMX560_StartDLL();
        QMX560_SetError(7);  // the test sets no error on any path
    }
    void TearDown() override {
        EXPECT_EQ(7, QMX560_GetError());
        QMX560SIM_Uninstall();
    }
    // A device under its ids as the driver knows them, listed with this class and instance id.
    void Present(unsigned int dwVendorId, unsigned int dwProductId, unsigned int dwUniqueId, const char *lpszClass,
                 const std::string &instanceId) {
        ASSERT_EQ(1, QMX560SIM_AttachDevice(dwVendorId, dwProductId, dwUniqueId, lpszClass, instanceId.c_str(),
                                            &kSilent, nullptr));
    }
    // Runs the test without a handle; the outputs start at 0xAA.
    int Test(HQMX560 h = nullptr) {
        v = p = u = 0xAA;
        return QMX560_TestConnectionEx(h, &v, &p, &u);
    }
    unsigned int v = 0, p = 0, u = 0;
};

TEST_F(ConnectionTest, UsbDeviceTheDriverKnowsIsFound) {
    Present(0x11BB, 0x9003, 17, "USB", "USB\\VID_11BB&PID_9003\\0001");
    EXPECT_EQ(1, Test());
    EXPECT_EQ(0x11BBu, v);
    EXPECT_EQ(0x9003u, p);
    EXPECT_EQ(17u, u);
    EXPECT_EQ(1, QMX560_TestConnection());
}

// Whether one listed device is found: its class, its instance id, the ids the driver has it under.
struct ListedCase {
    const char *lpszName;
    const char *lpszClass;
    const char *lpszInstanceId;
    unsigned int dwVendorId, dwProductId;  // as the driver scans it
    int nFound;
};
void PrintTo(const ListedCase &c, std::ostream *os) { *os << c.lpszName; }

class ListedTest : public ConnectionTest, public ::testing::WithParamInterface<ListedCase> {};

TEST_P(ListedTest, FoundOrNot) {
    const ListedCase &c = GetParam();
    Present(c.dwVendorId, c.dwProductId, 5, c.lpszClass, c.lpszInstanceId);
    EXPECT_EQ(c.nFound, Test());
    if (c.nFound) {
        EXPECT_EQ(c.dwVendorId, v);
        EXPECT_EQ(c.dwProductId, p);
        EXPECT_EQ(5u, u);
    } else {
        EXPECT_EQ(0xAAu, v) << "outputs unchanged";
        EXPECT_EQ(0xAAu, p);
        EXPECT_EQ(0xAAu, u);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Devices, ListedTest,
    ::testing::Values(
        ListedCase{"hid class", "HID", "HID\\VID_11BB&PID_9003\\7&1", 0x11BB, 0x9003, 1},
        ListedCase{"driver lists none for the pair", "USB", "USB\\VID_11BB&PID_9003\\0001", 0x1111, 0x2222, 0},
        ListedCase{"lower-case digits", "USB", "USB\\VID_11bb&PID_9003\\0001", 0x11BB, 0x9003, 0},
        ListedCase{"lower-case prefix", "USB", "USB\\vid_11BB&pid_9003\\0001", 0x11BB, 0x9003, 0},
        ListedCase{"product before vendor", "USB", "USB\\PID_1003&VID_04E8\\0001", 0x04E8, 0x1003, 1},
        ListedCase{"the two apart", "USB", "VID_04E8\\something\\PID_1003", 0x04E8, 0x1003, 1},
        ListedCase{"vendor only", "USB", "USB\\VID_04E8&PID_1004\\0001", 0x04E8, 0x1003, 0},
        ListedCase{"other class", "Ports", "USB\\VID_11BB&PID_9003\\0001", 0x11BB, 0x9003, 0},
        ListedCase{"unknown class", "MEDIA", "USB\\VID_11BB&PID_9003\\0001", 0x11BB, 0x9003, 0},
        ListedCase{"five hex digits still hold the four", "USB", "USB\\VID_11BB0&PID_90031", 0x11BB, 0x9003, 1}));

TEST_F(ConnectionTest, LongInstanceIdIsReadAfterOneEnlargement) {
    std::string id = "USB\\VID_11BB&PID_9003\\" + std::string(150 - 22, 'X');
    ASSERT_EQ(150u, id.size());
    Present(0x11BB, 0x9003, 8, "USB", id);
    Present(0x11BB, 0x9003, 9, "USB", "USB\\VID_11BB&PID_9003\\short");
    CountingList list(platform::Devices());
    EXPECT_EQ(1, Test());
    EXPECT_EQ(8u, u);
    EXPECT_EQ((std::vector<uint32_t>{100, 151}), list.sizes);
    EXPECT_EQ(1, list.nClose);
}

TEST_F(ConnectionTest, LargerBufferServesTheDevicesThatFollow) {
    Present(0x1111, 0x2222, 8, "USB", "USB\\VID_1111&PID_2222\\" + std::string(130, 'Y'));
    Present(0x11BB, 0x9003, 9, "USB", "USB\\VID_11BB&PID_9003\\1");
    CountingList list(platform::Devices());
    EXPECT_EQ(1, Test());
    EXPECT_EQ(9u, u);
    EXPECT_EQ((std::vector<uint32_t>{100, 153, 153}), list.sizes);
}

TEST_F(ConnectionTest, UnreadableInstanceIdSkipsOnlyThatDevice) {
    Present(0x11BB, 0x9003, 8, "USB", "USB\\VID_11BB&PID_9003\\1");
    Present(0x11BB, 0x9003, 9, "HID", "HID\\VID_11BB&PID_9003\\2");
    CountingList list(platform::Devices());
    list.nFailIndex = 0;
    EXPECT_EQ(1, Test());
    EXPECT_EQ(8u, u) << "the first unique id the driver lists for the pair, whichever device matched";
    EXPECT_EQ(2u, list.sizes.size());
}

TEST_F(ConnectionTest, NoDeviceSetGivesZero) {
    Present(0x11BB, 0x9003, 8, "USB", "USB\\VID_11BB&PID_9003\\1");
    CountingList list(platform::Devices());
    list.bNoSet = true;
    EXPECT_EQ(0, Test());
    EXPECT_EQ(0xAAu, u);
    EXPECT_EQ(0, list.nClose);
}

TEST_F(ConnectionTest, FirstListedDeviceDecidesAndTriesTheUserPairFirst) {
    QMX560_SetUserUSBID(0x1234, 0x5678);
    // Listed first: a device under the built-in pair; then one under the user pair.
    Present(0x11BB, 0x9003, 30, "USB", "USB\\VID_11BB&PID_9003\\1");
    Present(0x1234, 0x5678, 40, "USB", "USB\\VID_1234&PID_5678\\2");
    EXPECT_EQ(1, Test());
    EXPECT_EQ(0x11BBu, v);
    EXPECT_EQ(30u, u);
    // An instance id naming both pairs is tried with the user pair first.
    QMX560SIM_Detach(30);
    Present(0x11BB, 0x9003, 30, "USB", "USB\\VID_11BB&PID_9003&VID_1234&PID_5678\\1");
    QMX560SIM_Detach(40);
    Present(0x1234, 0x5678, 40, "USB", "USB\\VID_1234&PID_5678\\2");
    EXPECT_EQ(1, Test());
    EXPECT_EQ(0x1234u, v);
    EXPECT_EQ(40u, u);
}

TEST_F(ConnectionTest, HandleLimitsTheSearchToItsPairAndAClosedOneToZeros) {
    std::string dir = (std::filesystem::temp_directory_path() / ("qmx560-discovery-" + std::to_string(getpid()))).string();
    ASSERT_EQ(1, QMX560SIM_AttachPlayer(0x04E8, 0x1003, 3, dir.c_str(), "1.43"));
    Present(0x11BB, 0x9003, 4, "USB", "USB\\VID_11BB&PID_9003\\1");  // listed after the player
    Present(0, 0, 6, "USB", "USB\\VID_0000&PID_0000\\odd");
    HQMX560 h = nullptr;
    ASSERT_EQ(1, QMX560_OpenEx(&h, 0x11BB, 0x9003, 3)) << "ids stored untested; the player is unique id 3";
    EXPECT_EQ(1, Test(h));
    EXPECT_EQ(0x11BBu, v);
    EXPECT_EQ(4u, u) << "any device with the handle's pair, not the handle's own";
    EXPECT_EQ(1, Test());
    EXPECT_EQ(0x04E8u, v) << "without a handle the first device listed that matches any pair";
    EXPECT_EQ(3u, u);
    QMX560_Close(h);
    EXPECT_EQ(1, Test(h));
    EXPECT_EQ(0u, v);
    EXPECT_EQ(0u, p);
    EXPECT_EQ(6u, u);
    QMX560_Free(h);
    std::error_code error;
    std::filesystem::remove_all(dir, error);
}

TEST_F(ConnectionTest, NoDriverGivesZero) {
    ASSERT_EQ(1, QMX560SIM_Install(0, 0));
    QMX560SIM_AttachDevice(0x11BB, 0x9003, 8, "USB", "USB\\VID_11BB&PID_9003\\1", &kSilent, nullptr);
    EXPECT_EQ(0, Test());
    EXPECT_EQ(0, QMX560_TestConnection());
}

}  // namespace
}  // namespace qmx560
