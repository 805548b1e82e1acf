// inject_test.cpp - QMX560SIM_InjectFault and QMX560SIM_GetTransferCount on a
// device model of the test's own, seen from the driver's side (QMX560_SendUSB,
// QMX560_RecvUSB): which transfer a fault hits, what each kind does to the bytes
// and counts, and that an unplugged player's folder is free to attach again.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "qmx560sim.h"
#include "qmx560usb.h"

namespace {

// Puts faults between the driver calls and a device whose behaviour is fully known, then compares
// what the host is told with what the device got. The fixture attaches a Model through three
// callbacks and opens a handle on it; each test arms a fault and makes transfers with Send and
// Receive. The last test does without the fixture and uses a simulated player, since it is about
// the player's folder.
constexpr unsigned kModel = 7;

// A model that keeps what it was sent and answers each read with bytes 0, 1, 2, ...
struct Model {
    // One element per bulk-out call, even one of no bytes, so an empty transfer differs from one
    // that never arrived.
    std::vector<std::vector<unsigned char>> received;
};
int ModelOut(void *lpContext, unsigned, const unsigned char *lpData, unsigned nLength, unsigned) {
    static_cast<Model *>(lpContext)->received.emplace_back(lpData, lpData + nLength);
    return static_cast<int>(nLength);
}
// Byte i is i modulo 256, so a changed byte shows at its own index.
int ModelIn(void *, unsigned, unsigned char *lpBuffer, unsigned nLength, unsigned) {
    for (unsigned i = 0; i < nLength; ++i) lpBuffer[i] = static_cast<unsigned char>(i);
    return static_cast<int>(nLength);
}
// Control data is accepted but not kept, so received holds bulk data only.
int ModelControl(void *, const unsigned char *, const unsigned char *, unsigned nLength, unsigned) {
    return static_cast<int>(nLength);
}

class InjectTest : public ::testing::Test {
protected:
    // The device must be attached before the open that looks for it. A failed ASSERT here skips
    // the test body but TearDown still runs, hence its null check.
    void SetUp() override {
        ASSERT_EQ(1, QMX560SIM_Install(602, 0));
        QMX560SIM_DEVICE_OPS ops{};
        ops.BulkOut = ModelOut, ops.BulkIn = ModelIn, ops.ControlOut = ModelControl;
        ASSERT_EQ(1, QMX560SIM_AttachDevice(0x11BB, 0x9003, kModel, "USB", "USB\\VID_11BB&PID_9003\\0007", &ops, &model));
        QMX560_StartDLL();
        ASSERT_EQ(1, QMX560_Open(&h)) << QMX560_GetError();
    }
    void TearDown() override {
        if (h != nullptr) {
            QMX560_Close(h);
            QMX560_Free(h);
        }
        QMX560SIM_Uninstall();
    }
    int Send(unsigned nLength) {
        std::vector<unsigned char> data(nLength, 0x11);
        return QMX560_SendUSB(h, data.data(), nLength);
    }
    // The 0xEE filling keeps bytes the driver never wrote from passing as zeros.
    int Receive(std::vector<unsigned char> *lpData, unsigned nLength = 512) {
        lpData->assign(nLength, 0xEE);
        return QMX560_RecvUSB(h, lpData->data(), nLength);
    }
    Model model;
    HQMX560 h = nullptr;
};

// Transfers count in both directions: send 1, receive 2, send 3 fails, send 4 passes. The failed
// one is counted too, which gives nBefore + 4.
TEST_F(InjectTest, TheKthTransferFromTheCallTakesTheFault) {
    unsigned nBefore = QMX560SIM_GetTransferCount(kModel);
    ASSERT_EQ(1, QMX560SIM_InjectFault(kModel, 3, QMX560SIM_FAULT_FAIL));
    std::vector<unsigned char> in;
    EXPECT_EQ(512, Send(512));
    EXPECT_EQ(512, Receive(&in));
    EXPECT_EQ(0, Send(512));    // the third
    EXPECT_EQ(512, Send(512));  // one fault, one transfer
    EXPECT_EQ(nBefore + 4, QMX560SIM_GetTransferCount(kModel));
}

TEST_F(InjectTest, EachKindDoesWhatItSays) {
    std::vector<unsigned char> in;
    size_t nReceived = model.received.size();
    // Short: half the bytes reach the device.
    ASSERT_EQ(1, QMX560SIM_InjectFault(kModel, 1, QMX560SIM_FAULT_SHORT));
    // The host's return value is left unchecked; the test fixes only what the device gets, 256 of
    // 512 bytes.
    Send(512);
    ASSERT_EQ(nReceived + 1, model.received.size());
    EXPECT_EQ(256u, model.received.back().size());
    // Empty: none.
    ASSERT_EQ(1, QMX560SIM_InjectFault(kModel, 1, QMX560SIM_FAULT_EMPTY));
    Send(512);
    // The model was called with no bytes; had it not been called, back() would still be the
    // 256-byte element.
    EXPECT_EQ(0u, model.received.back().size());
    // Corrupt, host to device: bytes 4, 65, ... inverted, the rest as sent.
    ASSERT_EQ(1, QMX560SIM_InjectFault(kModel, 1, QMX560SIM_FAULT_CORRUPT));
    // The full count comes back, so the host gets no sign of the corruption.
    EXPECT_EQ(512, Send(512));
    // The reference holds only until the next Send, which may reallocate the vector.
    const std::vector<unsigned char> &got = model.received.back();
    ASSERT_EQ(512u, got.size());
    // The positions are 4, 65, 126 and so on up to 492. The test i >= 4 comes first because i - 4
    // would wrap for smaller unsigned values.
    for (size_t i = 0; i < got.size(); ++i)
        EXPECT_EQ((i >= 4 && (i - 4) % 61 == 0) ? 0xEE : 0x11, got[i]) << i;
    // Corrupt, device to host.
    ASSERT_EQ(1, QMX560SIM_InjectFault(kModel, 1, QMX560SIM_FAULT_CORRUPT));
    EXPECT_EQ(512, Receive(&in));
    EXPECT_EQ(3, in[3]);
    // ~4 is the int -5; the cast makes it 251, the byte to expect.
    EXPECT_EQ(static_cast<unsigned char>(~4), in[4]);
    EXPECT_EQ(static_cast<unsigned char>(~65), in[65]);
    EXPECT_EQ(66, in[66]);
    // Time-out and failure: the transfer fails, the device sees nothing.
    nReceived = model.received.size();
    ASSERT_EQ(1, QMX560SIM_InjectFault(kModel, 1, QMX560SIM_FAULT_TIMEOUT));
    EXPECT_EQ(0, Send(512));
    EXPECT_EQ(nReceived, model.received.size());
}

// The second fault takes the same place, 1, as the first, so only it may show. Later two faults
// are armed and cleared, and two sends cover both places.
TEST_F(InjectTest, NoneDropsWaitingFaultsAndALaterFaultReplacesOne) {
    ASSERT_EQ(1, QMX560SIM_InjectFault(kModel, 1, QMX560SIM_FAULT_FAIL));
    ASSERT_EQ(1, QMX560SIM_InjectFault(kModel, 1, QMX560SIM_FAULT_SHORT));  // replaces the failure
    Send(512);
    EXPECT_EQ(256u, model.received.back().size()) << "the short fault, not the failure";
    ASSERT_EQ(1, QMX560SIM_InjectFault(kModel, 1, QMX560SIM_FAULT_FAIL));
    ASSERT_EQ(1, QMX560SIM_InjectFault(kModel, 2, QMX560SIM_FAULT_FAIL));
    ASSERT_EQ(1, QMX560SIM_InjectFault(kModel, 0, QMX560SIM_FAULT_NONE));
    EXPECT_EQ(512, Send(512));
    EXPECT_EQ(512, Send(512));
}

// Places count from 1, so 0 is refused for a real fault, though accepted with NONE. An unknown
// device has a transfer count of 0, like one that has moved nothing.
TEST_F(InjectTest, RefusesWhatItCannotDo) {
    EXPECT_EQ(0, QMX560SIM_InjectFault(kModel, 0, QMX560SIM_FAULT_FAIL));
    EXPECT_EQ(0, QMX560SIM_InjectFault(kModel, 1, 99));
    EXPECT_EQ(0, QMX560SIM_InjectFault(kModel + 1, 1, QMX560SIM_FAULT_FAIL));
    EXPECT_EQ(0u, QMX560SIM_GetTransferCount(kModel + 1));
}

TEST(InjectDisconnect, UnplugsThePlayerAndFreesItsFolder) {
    // The process id keeps runs going on at once out of each other's folder.
    std::string dir = ::testing::TempDir() + "qmx560_inject_" + std::to_string(getpid());
    std::filesystem::remove_all(dir);
    ASSERT_EQ(1, QMX560SIM_Install(602, 0));
    ASSERT_EQ(1, QMX560SIM_AttachPlayer(0x11BB, 0x9003, 1, dir.c_str(), nullptr));
    QMX560_StartDLL();
    HQMX560 h = nullptr;
    ASSERT_EQ(1, QMX560_Open(&h));
    ASSERT_EQ(1, QMX560SIM_InjectFault(1, 1, QMX560SIM_FAULT_DISCONNECT));
    QMX560_DRIVEINFO info{};
    QMX560_ENTRY files[8];
    int nFiles = 8;
    // The first transfer of the refresh meets the disconnect.
    EXPECT_EQ(0, QMX560_Refresh(h, QMX560_TARGET_M, &info, files, &nFiles));
    EXPECT_EQ(QMX560USB_ERR_USB, QMX560_GetError());
    // The count went with the device: 0 is the answer for an unknown id.
    EXPECT_EQ(0u, QMX560SIM_GetTransferCount(1));
    EXPECT_EQ(0, QMX560SIM_InjectFault(1, 1, QMX560SIM_FAULT_FAIL)) << "no such device any more";
    QMX560_Close(h);
    // Plugged in again: the folder is free, the player opens and answers.
    ASSERT_EQ(1, QMX560SIM_AttachPlayer(0x11BB, 0x9003, 1, dir.c_str(), nullptr));
    ASSERT_EQ(1, QMX560_Open(&h));
    // Capacity on the way in, count on the way out, so it is set again for each call.
    nFiles = 8;
    EXPECT_EQ(1, QMX560_Refresh(h, QMX560_TARGET_M, &info, files, &nFiles));
    // The handle was opened twice but is freed once, here; the folder goes after the simulation
    // that used it.
    QMX560_Close(h);
    QMX560_Free(h);
    QMX560SIM_Uninstall();
    std::filesystem::remove_all(dir);
}

}  // namespace
