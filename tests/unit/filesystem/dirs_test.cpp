// dirs_test.cpp - the commands on existing files and directories seen on the wire:
// file indexes in both widths, clusters, firmware thresholds, refusals.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "firmware/qmx560_usb_version.h"
#include "support/test_transport.h"

namespace qmx560 {
namespace {

using Bytes = std::vector<uint8_t>;

class FileOpsTest : public test::ScriptedDeviceTest {
protected:
    // Both the packet number and the byte range count from 0; at() throws when too few packets
    // went out, but the range itself must lie inside the packet.
    Bytes Sent(size_t n, size_t nFrom, size_t nCount) const {
        return Bytes(dev.sent.at(n).begin() + static_cast<long>(nFrom),
                     dev.sent.at(n).begin() + static_cast<long>(nFrom + nCount));
    }
};

TEST_F(FileOpsTest, ReplaceSendsIndexesInTheFirmwaresWidth) {
    // One below 0x13000, so the index is a single byte; from 0x13000 on it takes two, high byte
    // first: 300 is 0x01, 0x2C.
    g_dwFirmwareVersion = 0x12FFF;
    dev.AnswerStatus(0);
    ASSERT_EQ(1, QMX560_Replace(h, 0, 5, 7));
    EXPECT_EQ((Bytes{0x23, 0x00, 0x06, 0x3A, 0x4D, 0x50, 0x05, 0x07, 0x2E}), Sent(0, 0, 9));
    g_dwFirmwareVersion = 0x13000;
    dev.AnswerStatus(0);
    ASSERT_EQ(1, QMX560_Replace(h, 1, 300, 7));
    EXPECT_EQ((Bytes{0x53, 0x50, 0x01, 0x2C, 0x00, 0x07, 0x2E}), Sent(1, 4, 7));
}

TEST_F(FileOpsTest, RefusalAndTransportErrors) {
    g_dwFirmwareVersion = 0x14300;
    dev.AnswerStatus(1, {20});
    EXPECT_EQ(0, QMX560_Replace(h, 0, 1, 2));
    EXPECT_EQ(5, QMX560_GetError());
    EXPECT_EQ(20, QMX560_GetInternalError());
    // No answer is queued for this second call, which gives error 4 instead of the refusal's 5.
    EXPECT_EQ(0, QMX560_Replace(h, 0, 1, 2)) << "no answer";
    EXPECT_EQ(4, QMX560_GetError());
}

TEST_F(FileOpsTest, DirectoryCommandsNeedOnePointFortyThree) {
    g_dwFirmwareVersion = 0x142FF;
    EXPECT_EQ(0, QMX560_ChangeDirectory(h, 0, 5));
    EXPECT_EQ(11, QMX560_GetError());
    EXPECT_EQ(0, QMX560_RemoveDirectory(h, 0, 5));
    EXPECT_TRUE(dev.sent.empty());
    // The old text shows that the call fills the buffer itself: below 0x14300 it reports the root
    // without asking the device.
    char szPath[16] = "junk";
    EXPECT_EQ(1, QMX560_GetCurrentDirectory(h, 0, szPath, sizeof szPath));
    EXPECT_STREQ("/", szPath);
    // A size of 1 leaves room for the terminator alone.
    EXPECT_EQ(1, QMX560_GetCurrentDirectory(h, 0, szPath, 1));
    EXPECT_STREQ("", szPath);
    EXPECT_TRUE(dev.sent.empty());
}

TEST_F(FileOpsTest, ChangeAndRemoveDirectorySendTheClusterLow16Bits) {
    g_dwFirmwareVersion = 0x14300;
    dev.AnswerStatus(0);
    // 0x12345 does not fit in two bytes; the packet carries 0x23, 0x45 and drops the leading 1.
    ASSERT_EQ(1, QMX560_ChangeDirectory(h, 0, 0x12345));
    EXPECT_EQ((Bytes{0x23, 0x00, 0x07, 0x3A, 0x4D, 0x44, 0x43, 0x23, 0x45, 0x2E}), Sent(0, 0, 10));
    dev.AnswerStatus(1, {24});
    // Cleared so that the 5 checked below can come from the removal alone.
    QMX560_SetError(0);
    EXPECT_EQ(0, QMX560_RemoveDirectory(h, 0, 9));
    EXPECT_EQ((Bytes{0x44, 0x52, 0x00, 0x09}), Sent(1, 5, 4));
    EXPECT_EQ(5, QMX560_GetError());
    EXPECT_EQ(24, QMX560_GetInternalError());
}

TEST_F(FileOpsTest, MediumInformation) {
    g_dwFirmwareVersion = 0x141FF;
    QMX560_MEDIUMINFO info;
    EXPECT_EQ(0, QMX560_GetMediumInfo(h, 0, &info));
    EXPECT_EQ(11, QMX560_GetError());
    EXPECT_TRUE(dev.sent.empty());

    g_dwFirmwareVersion = 0x14200;
    Bytes data(40);
    // Each value is its position plus one, so a copied byte tells where it came from: abAnswer[5]
    // is data[0] and abAnswer[31] is data[26].
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i + 1);
    dev.AnswerStatus(0, data);
    // Filled with a non-zero pattern so that zeros in abZero must have been written by the call.
    std::memset(&info, 0xEE, sizeof info);
    ASSERT_EQ(1, QMX560_GetMediumInfo(h, 0, &info));
    EXPECT_EQ('I', dev.sent[0][5]);
    EXPECT_EQ(0x23, info.abAnswer[0]);
    EXPECT_EQ(0x00, info.abAnswer[4]);
    EXPECT_EQ(1, info.abAnswer[5]);
    EXPECT_EQ(27, info.abAnswer[31]);
    for (unsigned char b : info.abZero) EXPECT_EQ(0, b);

    dev.AnswerStatus(1, {9});
    EXPECT_EQ(0, QMX560_GetMediumInfo(h, 0, &info));
    EXPECT_EQ(11, QMX560_GetError()) << "a refusal reads as unsupported";
    EXPECT_EQ(9, QMX560_GetInternalError());
}

}  // namespace
}  // namespace qmx560
