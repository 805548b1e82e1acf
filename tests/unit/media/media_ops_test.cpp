// media_ops_test.cpp - format, firmware upgrade, fonts and raw data against a
// scripted device: commands on the wire, progress shown, every answer shape.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "common/bytes.h"
#include "firmware/qmx560_usb_version.h"
#include "qmx560_texts.h"
#include "support/fixed_clock.h"
#include "support/host_dir.h"
#include "support/recording_windows.h"
#include "support/test_transport.h"

namespace qmx560 {
namespace {

using Bytes = std::vector<uint8_t>;

// Drives the device operations against a scripted device: a test queues answers in dev, makes its
// calls, then compares the packets in dev.sent, the recorded window texts and the error codes.
// Answers must be queued in the order the operation asks for them, because the script is the
// device's whole side of the exchange. The recorded windows and the fixed clock let dialogs and
// waits be checked without a screen or real delays. In the command frames spelled out here, '#' is
// followed by a big-endian length that counts from ':' through the closing '.', so 3A 4D 46 44 2E
// has length 5.
class MediaTest : public test::ScriptedDeviceTest {
protected:
    test::RecordingWindows windows;
    test::FixedClock clock;
    test::HostDir host{"qmx560_media"};
    std::string dir = host.Path();

    std::string MakeFile(const std::string &name, size_t nSize) { return host.MakeFile(name, nSize, 0xA5); }
    // Copies the first nBytes of packet n. A packet that was not sent makes at() throw, but nBytes
    // is not checked, so it must not exceed that packet's size.
    Bytes Head(size_t n, size_t nBytes) const {
        return Bytes(dev.sent.at(n).begin(), dev.sent.at(n).begin() + static_cast<long>(nBytes));
    }
};

TEST_F(MediaTest, FormatShowsTheDevicesPercentagesAndClearsTheError) {
    g_dwFirmwareVersion = 0x12000;
    QMX560_SetError(9);
    // The window shows one more than the device reports: 0, 50 and 99 become 1 %, 51 % and 100 %.
    // The answer without a data byte ends the format.
    for (uint8_t b : {0, 50, 99}) dev.AnswerStatus(0, {b});
    dev.AnswerStatus(0);
    ASSERT_EQ(1, QMX560_Format(nullptr, h, 0));
    EXPECT_EQ((Bytes{0x23, 0x00, 0x05, 0x3A, 0x4D, 0x46, 0x44, 0x2E}), Head(0, 8));
    QMX560_HWND hDlg = windows.LastCreated();
    EXPECT_EQ("Formating...", windows.Title(hDlg));
    EXPECT_EQ("Formating...", windows.ItemText(hDlg, IDC_STATUS));
    EXPECT_EQ((std::vector<std::string>{"1 %", "51 %", "100 %"}), windows.ItemHistory(hDlg, IDC_PERCENT));
    EXPECT_EQ("", windows.ItemText(hDlg, IDC_INDEX));
    EXPECT_EQ(0, QMX560_GetError());
    EXPECT_TRUE(dev.answers.empty());
}

TEST_F(MediaTest, LowLevelFormatTitleAndRefusalMidway) {
    g_dwFirmwareVersion = 0x12000;
    dev.AnswerStatus(0, {10});
    // The second answer refuses after progress has begun. Its status gives the general error 5,
    // while its data byte 29 is kept as the internal error.
    dev.AnswerStatus(1, {29});
    EXPECT_EQ(0, QMX560_FormatLow(nullptr, h, 1));
    // Offset 4 skips '#', the two length bytes and ':', leaving the command letters "SLD".
    EXPECT_EQ((Bytes{0x53, 0x4C, 0x44}), Bytes(dev.sent[0].begin() + 4, dev.sent[0].begin() + 7));
    EXPECT_EQ("Low Level Formating...", windows.Title(windows.LastCreated()));
    EXPECT_EQ("Formating...", windows.ItemText(windows.LastCreated(), IDC_STATUS));
    EXPECT_EQ(5, QMX560_GetError());
    EXPECT_EQ(29, QMX560_GetInternalError());
    EXPECT_FALSE(windows.Alive(windows.LastCreated()));
}

TEST_F(MediaTest, OldFirmwareFormatsWithTheWaitWindow) {
    g_dwFirmwareVersion = 0x11000;
    // Below the needed firmware, the low-level format fails with error 11 before a packet is sent,
    // so the answer queued next is still there for the normal format.
    EXPECT_EQ(0, QMX560_FormatLow(nullptr, h, 0));
    EXPECT_EQ(11, QMX560_GetError());
    EXPECT_TRUE(dev.sent.empty());
    dev.AnswerStatus(0);
    ASSERT_EQ(1, QMX560_Format(nullptr, h, 0));
    // The old command is "MF" without the 'D' of the newer one, so the length drops to 4, and one
    // answer without percentages finishes it.
    EXPECT_EQ((Bytes{0x23, 0x00, 0x04, 0x3A, 0x4D, 0x46, 0x2E}), Head(0, 7));
    EXPECT_EQ(IDD_FORMAT_WAIT, windows.TemplateOf(windows.LastCreated()));
    EXPECT_FALSE(windows.Alive(windows.LastCreated()));
    EXPECT_EQ(0, QMX560_GetError());
}

TEST_F(MediaTest, CancelDoesNotStopAFormat) {
    g_dwFirmwareVersion = 0x14300;
    // Control 2 is pressed at each message pump, yet the format must follow the script to its end
    // and return 1.
    windows.onPump = [&](int) { windows.Press(windows.LastCreated(), 2); };
    for (uint8_t b : {0, 99}) dev.AnswerStatus(0, {b});
    dev.AnswerStatus(0);
    EXPECT_EQ(1, QMX560_Format(nullptr, h, 0));
}

// ---- firmware upgrade ----

void CountedErase(test::ScriptedDevice &dev, uint16_t wSteps) {
    // Queues wSteps + 2 answers: the big-endian step total, one answer for each step index from 0,
    // and a plain status at the end. For 3 steps the numbers are 3, then 0, 1, 2.
    dev.AnswerStatus(0, {0, static_cast<uint8_t>(wSteps >> 8), static_cast<uint8_t>(wSteps)});
    for (uint16_t i = 0; i < wSteps; ++i) dev.AnswerStatus(0, {0, static_cast<uint8_t>(i >> 8), static_cast<uint8_t>(i)});
    dev.AnswerStatus(0);
}

TEST_F(MediaTest, CodecUpgradeSendsPaddedBlocks) {
    std::string image = MakeFile("codec.bin", 1000);
    dev.AnswerStatus(0);  // preparation
    CountedErase(dev, 3);
    dev.AnswerStatus(0);  // write command
    dev.AnswerStatus(0);  // final
    QMX560_SetError(9);
    ASSERT_EQ(1, QMX560_UpgradeFirmware(nullptr, h, 0, 0x1234, image.c_str(), "codec image"));
    // The value 0x1234 goes out as 10 34: the low byte is unchanged, the high byte is not.
    EXPECT_EQ((Bytes{0x23, 0x00, 0x06, 0x3A, 0x47, 0x4F, 0x10, 0x34, 0x2E}), Head(0, 9));
    EXPECT_EQ((Bytes{0x23, 0x00, 0x05, 0x3A, 0x43, 0x03, 0x50, 0x2E}), Head(1, 8));
    // The last two bytes before the dot are the block count: 1000 bytes need two blocks of 512.
    EXPECT_EQ((Bytes{0x23, 0x00, 0x07, 0x3A, 0x43, 0x01, 0x50, 0x00, 0x02, 0x2E}), Head(2, 10));
    // Three commands and two data blocks. The second block carries 1000 - 512 = 488 image bytes,
    // so its data ends at index 487.
    ASSERT_EQ(5u, dev.sent.size());
    EXPECT_EQ(0xA5, dev.sent[4][487]);
    EXPECT_EQ(0x00, dev.sent[4][488]) << "the last block is padded with zeros";
    EXPECT_EQ(0x00, dev.sent[4][511]);
    EXPECT_EQ(9, QMX560_GetError()) << "success leaves the error";
    EXPECT_EQ(20u, clock.dwSlept);
    // the erase window showed the steps
    std::vector<std::string> percents;
    // Scans the call log by control id, whatever the window, so later percentages may follow the
    // erase. The first three are (step + 1) * 100 / 3, rounded down: 33, 66, 100.
    for (const test::WindowCall &c : windows.Calls())
        if (c.kind == test::WindowCall::Text && c.nId == IDC_PERCENT) percents.push_back(c.text);
    EXPECT_EQ("33 %", percents.at(0));
    EXPECT_EQ("66 %", percents.at(1));
    EXPECT_EQ("100 %", percents.at(2));
}

TEST_F(MediaTest, PlainEraseWaitsWithTheSecondCommand) {
    std::string image = MakeFile("boot.bin", 8192);
    dev.AnswerStatus(0);
    // One data byte instead of a step total selects the path without counted steps; the upgrade
    // then sends 'C', 2, 'R' and takes the next answer as the end of the erase.
    dev.AnswerStatus(0, {7});  // a plain acknowledgement
    dev.AnswerStatus(0);       // the erase is done
    dev.AnswerStatus(0);
    dev.AnswerStatus(0);
    ASSERT_EQ(1, QMX560_UpgradeFirmware(nullptr, h, 1, 0, image.c_str(), nullptr));
    EXPECT_EQ((Bytes{0x43, 0x02, 0x52}), Bytes(dev.sent[2].begin() + 4, dev.sent[2].begin() + 7));
    EXPECT_TRUE(windows.Saw("text hwnd=1 id=1004 \"Wait about 20 seconds....\""));
    // Three commands up to the erase, one write command, and 8192 / 512 = 16 blocks. An image that
    // fills its last block gets no extra one.
    EXPECT_EQ(3u + 1u + 16u, dev.sent.size());
    EXPECT_EQ("Boot Code Upgrade", windows.Title(windows.LastCreated()));
}

// Pairs the reason byte of a refused erase with the error code the caller must see.
struct EraseRefusal {
    uint8_t bReason;
    int nError;
};

class EraseRefusalTest : public MediaTest, public ::testing::WithParamInterface<EraseRefusal> {};

TEST_P(EraseRefusalTest, ReasonLetterChoosesTheError) {
    std::string image = MakeFile("codec.bin", 512);
    dev.AnswerStatus(0);
    // Built by hand because the refusal carries 'N' and a reason letter. 'D' gives 15, 'X' and 'Y'
    // share 16, and a letter without its own meaning, here 'Q', falls back to 5.
    dev.Answer({'#', 0x00, 0x04, ':', 'N', GetParam().bReason, '.'});
    EXPECT_EQ(0, QMX560_UpgradeFirmware(nullptr, h, 0, 0, image.c_str(), nullptr));
    EXPECT_EQ(GetParam().nError, QMX560_GetError());
    EXPECT_EQ(-1, QMX560_GetInternalError());
    // Only the preparation and the erase request went out; no image data may follow a refusal.
    EXPECT_EQ(2u, dev.sent.size());
    EXPECT_FALSE(windows.Alive(windows.LastCreated()));
}

INSTANTIATE_TEST_SUITE_P(Reasons, EraseRefusalTest,
                         ::testing::Values(EraseRefusal{'D', 15}, EraseRefusal{'X', 16}, EraseRefusal{'Y', 16},
                                           EraseRefusal{'Q', 5}));

TEST_F(MediaTest, ImageSizesAreCheckedBeforeSending) {
    struct {
        const char *lpszName;
        size_t nSize;
        // A boot image may hold 8192 bytes, so 8193 is the first size refused; an empty image is
        // refused for the codec too. Both give error 6 with Windows error 1903.
        int bBoot;
    } cases[] = {{"boot8193.bin", 8193, 1}, {"empty.bin", 0, 0}};
    for (const auto &c : cases) {
        std::string image = MakeFile(c.lpszName, c.nSize);
        EXPECT_EQ(0, QMX560_UpgradeFirmware(nullptr, h, c.bBoot, 0, image.c_str(), nullptr)) << c.lpszName;
        EXPECT_EQ(6, QMX560_GetError());
        EXPECT_EQ(1903u, QMX560_GetWindowsError());
    }
    // A file that cannot be found reports Windows error 2 instead, again before anything is sent.
    EXPECT_EQ(0, QMX560_UpgradeFirmware(nullptr, h, 0, 0, (dir + "missing").c_str(), nullptr));
    EXPECT_EQ(2u, QMX560_GetWindowsError());
    EXPECT_TRUE(dev.sent.empty());
}

// ---- fonts ----

TEST_F(MediaTest, FontDownloadNeedsOnePointThree) {
    std::string font = MakeFile("font.fnt", 700);
    // The highest value below 0x13000, which pins the version check to its exact boundary.
    g_dwFirmwareVersion = 0x12FFF;
    EXPECT_EQ(0, QMX560_DownloadFont(nullptr, h, font.c_str()));
    EXPECT_EQ(11, QMX560_GetError());
    EXPECT_TRUE(dev.sent.empty());

    g_dwFirmwareVersion = 0x13000;
    dev.AnswerStatus(0);
    ASSERT_EQ(1, QMX560_DownloadFont(nullptr, h, font.c_str()));
    const Bytes &w = dev.sent[0];
    EXPECT_EQ((Bytes{0x55, 0x57}), Bytes(w.begin() + 4, w.begin() + 6));
    // The name is sent without its directory. Its 8 characters start at offset 6, which puts the
    // big-endian file size at 6 + 8 = 14.
    EXPECT_EQ("font.fnt", std::string(w.begin() + 6, w.begin() + 14));
    EXPECT_EQ(700u, GetBE32(&w[14]));
    // The 700 font bytes travel as one transfer filled up to 1024.
    EXPECT_EQ((std::vector<size_t>{1024}), (std::vector<size_t>{dev.sent[1].size()}));
    EXPECT_EQ("Font Downloading....", windows.Title(windows.LastCreated()));
}

TEST_F(MediaTest, FontInformationNeverReadsPastThePacket) {
    g_dwFirmwareVersion = 0x13000;  // the check reads both length bytes
    QMX560_FONTINFO info{};
    // The length is 7 plus the name length: ':', the status byte, four size bytes and '.'. With L
    // = 7 the name is empty and the size follows the status at once.
    dev.Answer({'#', 0x00, 0x07, ':', 0x00, 0x00, 0x00, 0x12, 0x34, '.'});
    ASSERT_EQ(1, QMX560_GetFontInfo(h, &info));
    EXPECT_STREQ("", info.szFontName);
    EXPECT_EQ(0x1234u, info.dwFontSize);

    Bytes a = {'#', 0x01, 0x33, ':', 0x00};  // L = 307: a 300-byte name
    for (int i = 0; i < 300; ++i) a.push_back(static_cast<uint8_t>('a' + i % 26));
    for (uint8_t b : {0x00, 0x01, 0x02, 0x03}) a.push_back(b);
    a.push_back('.');
    dev.Answer(a);
    ASSERT_EQ(1, QMX560_GetFontInfo(h, &info));
    // The name is cut to 260 characters, but the size is still read behind all 300 bytes sent.
    EXPECT_EQ(260u, std::strlen(info.szFontName));
    EXPECT_EQ(0x00010203u, info.dwFontSize);

    // L = 6 leaves no room for a four-byte size, so the answer is refused with error 4.
    dev.Answer({'#', 0x00, 0x06, ':', 0x00, 0, 0, 0, '.'});
    EXPECT_EQ(0, QMX560_GetFontInfo(h, &info));
    EXPECT_EQ(4, QMX560_GetError());

    Bytes longest(512, 0);
    // With the three bytes before the counted part, this frame would end at 3 + 511 = 514, beyond
    // the 512 bytes received.
    longest[0] = '#', longest[1] = 0x01, longest[2] = 0xFF, longest[3] = ':', longest[4] = 0;  // L = 511
    dev.Answer(longest);
    // Clears the 4 left by the previous refusal, so that the next check proves this call set it.
    QMX560_SetError(0);
    EXPECT_EQ(0, QMX560_GetFontInfo(h, &info));
    EXPECT_EQ(4, QMX560_GetError());

    dev.AnswerStatus(1, {20});
    EXPECT_EQ(0, QMX560_GetFontInfo(h, &info));
    EXPECT_EQ(5, QMX560_GetError());
    EXPECT_EQ(20, QMX560_GetInternalError());
}

TEST_F(MediaTest, FontEraseAndUpload) {
    dev.AnswerStatus(0);
    EXPECT_EQ(1, QMX560_EraseFont(h));
    EXPECT_EQ((Bytes{0x55, 0x45, 0x2E}), Bytes(dev.sent[0].begin() + 4, dev.sent[0].begin() + 7));
    dev.AnswerStatus(0);
    std::string out = dir + "font.out";
    // With a size of 0 no data is scripted, yet the output file must exist afterwards.
    ASSERT_EQ(1, QMX560_UploadFont(nullptr, h, out.c_str(), nullptr, 0));
    EXPECT_EQ(0, ::access(out.c_str(), F_OK));
    EXPECT_EQ("Font Uploading...", windows.Title(windows.LastCreated()));
}

// ---- raw data ----

TEST_F(MediaTest, RawRangesGoOutAsSixteenBitNumbers) {
    struct {
        unsigned int dwStart, dwCount;
        // The payload is start and start + count, each cut to 16 bits, high byte first. 0xFFF0 +
        // 0x20 = 0x10010 goes out as 00 10, and 0x12345 as 23 45.
        Bytes payload;
    } cases[] = {{0x1234, 0x10, {0x12, 0x34, 0x12, 0x44}}, {0xFFF0, 0x20, {0xFF, 0xF0, 0x00, 0x10}},
                 {0x12345, 0, {0x23, 0x45, 0x23, 0x45}}};
    for (const auto &c : cases) {
        // Empties the log so that sent[0] is this case's command.
        dev.sent.clear();
        dev.AnswerStatus(0);
        ASSERT_EQ(1, QMX560_UploadRawDataLogical(nullptr, h, 0, c.dwStart, c.dwCount, (dir + "raw").c_str(), nullptr, 0));
        EXPECT_EQ('A', dev.sent[0][5]);
        EXPECT_EQ(c.payload, Bytes(dev.sent[0].begin() + 6, dev.sent[0].begin() + 10));
    }
    dev.sent.clear();
    dev.AnswerStatus(0);
    // The device delivers a whole 512-byte packet although 100 bytes are wanted; the file must end
    // at 100.
    dev.answers.push_back(Bytes(512, 0x3C));
    ASSERT_EQ(1, QMX560_UploadRawData(nullptr, h, 1, 0, 1, (dir + "raw").c_str(), nullptr, 100, 0));
    EXPECT_EQ('B', dev.sent[0][5]);
    EXPECT_EQ('S', dev.sent[0][4]);
    EXPECT_EQ("Font Uploading...", windows.Title(windows.LastCreated()));
    std::ifstream in(dir + "raw", std::ios::binary);
    EXPECT_EQ(std::string(100, '\x3C'), std::string(std::istreambuf_iterator<char>(in), {}));
}

}  // namespace
}  // namespace qmx560
