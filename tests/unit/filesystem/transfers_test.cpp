// transfers_test.cpp - download and upload against a scripted device: the
// announcement in both dialects, block sizes and padding, the acknowledgements,
// Cancel with the abort request, and host-file failures on either side.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/bytes.h"
#include "firmware/qmx560_usb_version.h"
#include "qmx560_texts.h"
#include "protocol/qmx560_usb_packet.h"
#include "support/fake_platform.h"
#include "support/host_dir.h"
#include "support/fixed_clock.h"
#include "support/recording_windows.h"
#include "support/test_transport.h"

namespace qmx560 {
namespace {

using Bytes = std::vector<uint8_t>;
// The eight setup bytes as a vector, so that they compare directly with a recorded control
// request.
const Bytes kAbort(kAbortSetup, kAbortSetup + 8);

class TransferTest : public test::ScriptedDeviceTest {
protected:
    test::RecordingWindows windows;
    test::FixedClock clock;
    test::HostDir host{"qmx560_transfers"};
    // Must stay below host: members are initialised in the order of their declaration, and this
    // one reads host.Path().
    std::string dir = host.Path();

    std::string MakeFile(const std::string &name, size_t nSize) { return host.MakeFile(name, nSize); }
    static Bytes Content(const std::string &path) { return test::HostDir::Content(path); }
    static bool Exists(const std::string &path) { return test::HostDir::Exists(path); }
    // The acknowledgement of a write command with a file index.
    void AckIndex(int nIndex) {
        // the index stands at offset 6, behind one data byte of the device's own
        if (g_dwFirmwareVersion < kVersion1_3) dev.AnswerStatus(0, {0x99, static_cast<uint8_t>(nIndex)});
        else dev.AnswerStatus(0, {0x99, static_cast<uint8_t>(nIndex >> 8), static_cast<uint8_t>(nIndex)});
    }
    // Starting at 1 leaves out the announcement, so that just the data blocks are listed.
    std::vector<size_t> DataSizes(size_t nFrom) const {
        std::vector<size_t> sizes;
        for (size_t i = nFrom; i < dev.sent.size(); ++i) sizes.push_back(dev.sent[i].size());
        return sizes;
    }
};

TEST_F(TransferTest, DownloadOldDialectAnnouncesShortNameDateTimeSize) {
    g_dwFirmwareVersion = 0x12FFF;
    // One byte more than a full block: the second block carries a single byte and is padded to
    // 512.
    std::string path = MakeFile("song.mp3", 16385);
    // Set the firmware version before this call, since AckIndex picks the width of the index by
    // it.
    AckIndex(0x42);
    ASSERT_EQ(1, QMX560_Download(nullptr, h, 0, path.c_str()));
    const Bytes &w = dev.sent[0];
    EXPECT_EQ('W', w[5]);
    EXPECT_EQ("SONG.MP3", std::string(w.begin() + 6, w.begin() + 14));
    // Packed as in a FAT entry: the years since 1980 from bit 9, the month from bit 5, then the
    // day; the hour from bit 11, the minute from bit 5, then the seconds in steps of two, so 15
    // means 30.
    uint16_t wDate = (2024 - 1980) << 9 | 5 << 5 | 17, wTime = 13 << 11 | 45 << 5 | 15;
    EXPECT_EQ(wDate, GetLE16(&w[14]));
    EXPECT_EQ(wTime, GetLE16(&w[16]));
    // The size is sent high byte first, unlike the date and time just before it.
    EXPECT_EQ(16385u, GetBE32(&w[18]));
    EXPECT_EQ(0x2E, w[22]);
    EXPECT_EQ((std::vector<size_t>{16384, 512}), DataSizes(1));
    Bytes file = Content(path);
    EXPECT_TRUE(std::equal(file.begin(), file.begin() + 16384, dev.sent[1].begin()));
    EXPECT_EQ(file[16384], dev.sent[2][0]);
    QMX560_HWND hDlg = windows.LastCreated();
    EXPECT_EQ(IDD_PROGRESS, windows.TemplateOf(hDlg));
    EXPECT_EQ("Downloading", windows.Title(hDlg));
    // 66 is 0x42, the index from the device's acknowledgement.
    EXPECT_EQ("66", windows.ItemText(hDlg, IDC_INDEX));
    EXPECT_EQ(path, windows.ItemText(hDlg, IDC_STATUS));
    EXPECT_EQ("100 %", windows.ItemText(hDlg, IDC_PERCENT));
    EXPECT_FALSE(windows.Alive(hDlg));
}

TEST_F(TransferTest, DownloadNewDialectSendsRecordsWithTheSize) {
    g_dwFirmwareVersion = 0x13000;
    std::string path = MakeFile("a long name.mp3", 1024);
    AckIndex(0x0123);
    ASSERT_EQ(1, QMX560_Download(nullptr, h, 1, path.c_str()));
    const Bytes &w = dev.sent[0];
    EXPECT_EQ((Bytes{0x23, 0x00, 0x02, 0x3A, 0x53, 0x57}), Bytes(w.begin(), w.begin() + 6));
    // The length counts the closing byte as well, so one is taken off to get the bytes of the
    // records.
    int nStream = GetBE16(&w[6]) - 1;
    ASSERT_EQ(3 * 32, nStream) << "two long-name entries and the short entry";
    // The records begin at byte 8 and the two long-name entries take 64 bytes; the file size is at
    // offset 28 of the short entry, low byte first.
    const uint8_t *lpShort = &w[8 + 64];
    EXPECT_EQ(1024u, GetLE32(lpShort + 28));
    EXPECT_EQ("291", windows.ItemText(windows.LastCreated(), IDC_INDEX));
    // 1024 is already a multiple of 512, so nothing is padded.
    EXPECT_EQ((std::vector<size_t>{1024}), DataSizes(1));
}

TEST_F(TransferTest, DownloadEmptyFileShowsTheWindowAndSendsNoData) {
    g_dwFirmwareVersion = 0x13000;
    std::string path = MakeFile("EMPTY.TXT", 0);
    AckIndex(1);
    ASSERT_EQ(1, QMX560_Download(nullptr, h, 0, path.c_str()));
    // The announcement is the only packet: an empty file does not lead to an empty block.
    EXPECT_EQ(1u, dev.sent.size());
    EXPECT_TRUE(windows.Saw("create template=1009"));
    EXPECT_TRUE(windows.Saw("destroy"));
}

TEST_F(TransferTest, DownloadRefusals) {
    g_dwFirmwareVersion = 0x13000;
    std::string path = MakeFile("x.bin", 10);
    // Code 25 has an error of its own, 9, while 14 below gives the general refusal 5; the device's
    // code can be read in both cases.
    dev.AnswerStatus(1, {25});
    EXPECT_EQ(0, QMX560_Download(nullptr, h, 0, path.c_str()));
    EXPECT_EQ(9, QMX560_GetError());
    EXPECT_EQ(25, QMX560_GetInternalError());
    dev.AnswerStatus(1, {14});
    EXPECT_EQ(0, QMX560_Download(nullptr, h, 0, path.c_str()));
    EXPECT_EQ(5, QMX560_GetError());
    EXPECT_EQ(14, QMX560_GetInternalError());
    EXPECT_EQ(0, QMX560_Download(nullptr, h, 0, path.c_str())) << "no acknowledgement";
    EXPECT_EQ(4, QMX560_GetError());
    EXPECT_EQ(3u, dev.sent.size()) << "no data after a failed announcement";
}

TEST_F(TransferTest, DownloadHostFileErrorsAndRefusedNames) {
    g_dwFirmwareVersion = 0x13000;
    EXPECT_EQ(0, QMX560_Download(nullptr, h, 0, (dir + "missing").c_str()));
    EXPECT_EQ(6, QMX560_GetError());
    // The host's own code for a file that is not found, kept beside error 6.
    EXPECT_EQ(2u, QMX560_GetWindowsError());
    MakeFile(".hidden", 3);
    // Moving into the folder allows the name to be passed without a path in front; the relative
    // "DIR/.hidden" further down depends on it too.
    ASSERT_EQ(0, ::chdir(dir.c_str()));  // a name whose only dot is its first character
    EXPECT_EQ(0, QMX560_Download(nullptr, h, 0, ".hidden"));
    EXPECT_EQ(13, QMX560_GetError());
    EXPECT_TRUE(dev.sent.empty());
    g_dwFirmwareVersion = 0x12000;
    EXPECT_EQ(0, QMX560_Download(nullptr, h, 0, ".hidden"));
    EXPECT_EQ(13, QMX560_GetError());
    EXPECT_TRUE(dev.sent.empty());
    // Only a path whose first character is its only dot is refused: with a folder
    // in front, the name has an empty base and goes out under the stand-in base.
    std::filesystem::create_directories(dir + "DIR");
    MakeFile("DIR/.hidden", 3);
    AckIndex(1);
    EXPECT_EQ(1, QMX560_Download(nullptr, h, 0, "DIR/.hidden"));
    ASSERT_FALSE(dev.sent.empty());
    EXPECT_EQ("qmx560.HID", std::string(dev.sent[0].begin() + 6, dev.sent[0].begin() + 16));
    g_dwFirmwareVersion = 0x13000;
    dev.sent.clear();
    EXPECT_EQ(0, QMX560_Download(nullptr, h, 0, "DIR/.hidden"));
    EXPECT_EQ(13, QMX560_GetError()) << "from 1.3 the name part alone is checked";
    EXPECT_TRUE(dev.sent.empty());
}

// A host file that fails or shrinks once its data has begun: the data stops, the
// device is sent the abort request, and the call ends with error 4 (part of the
// file may be on the player), the host file's code kept for QMX560_GetWindowsError.
TEST_F(TransferTest, HostReadFailureMidSendIsATransferErrorWithTheAbortRequest) {
    g_dwFirmwareVersion = 0x13000;
    std::string path = MakeFile("big.bin", 3 * 16384);
    // nFailReadAt counts the reads from 0, so it is also the number of blocks sent before the
    // failure. bShort makes that read end early instead of failing with dwCode.
    struct Case {
        const char *lpszCall;
        int nFailReadAt;
        bool bShort;
    };
    for (const Case &c : {Case{"Download", 0, false}, Case{"Download", 1, false}, Case{"Download", 2, true},
                          Case{"DownloadFont", 0, false}, Case{"DownloadFont", 1, true}}) {
        SCOPED_TRACE(std::string(c.lpszCall) + ", read " + std::to_string(c.nFailReadAt) + (c.bShort ? " short" : ""));
        dev.sent.clear();
        dev.controls.clear();
        // Error state outlives a call, so it is cleared for each case; otherwise the code of the
        // case before could satisfy the checks.
        QMX560_SetError(0);
        bool bFont = std::string(c.lpszCall) == "DownloadFont";
        int nResult;
        {
            // Lives in a block of its own, so the faulty files are gone before the results are
            // checked.
            test::FaultyFiles files;
            files.nFailReadAt = c.nFailReadAt;
            files.bShort = c.bShort;
            files.dwCode = 5;
            // The font download is acknowledged by a bare status, the file download by a status
            // with the new index.
            if (bFont) dev.AnswerStatus(0);
            else AckIndex(1);
            nResult = bFont ? QMX560_DownloadFont(nullptr, h, path.c_str()) : QMX560_Download(nullptr, h, 0, path.c_str());
        }
        EXPECT_EQ(0, nResult);
        EXPECT_EQ(QMX560USB_ERR_USB, QMX560_GetError());
        // A read that comes up short brings no code from the host, so the end-of-file code is
        // expected in place of 5.
        EXPECT_EQ(c.bShort ? platform::kErrorEndOfFile : 5u, QMX560_GetWindowsError());
        // The parentheses matter: this is nFailReadAt elements of 16384 each, where braces would
        // make a list of two numbers. For a failure at read 0 the list is empty, so no data
        // followed the announcement.
        EXPECT_EQ(std::vector<size_t>(static_cast<size_t>(c.nFailReadAt), 16384), DataSizes(1))
            << "the blocks read whole went out, and nothing after the failure";
        ASSERT_EQ(1u, dev.controls.size());
        EXPECT_EQ(kAbort, dev.controls[0]);
        EXPECT_FALSE(windows.Alive(windows.LastCreated()));
    }
}

TEST_F(TransferTest, DownloadCancelSendsTheAbortRequest) {
    g_dwFirmwareVersion = 0x13000;
    std::string path = MakeFile("big.bin", 10 * 16384);
    // Runs whenever the window's messages are pumped. Four packets are the announcement and three
    // blocks, so the press comes with seven of the ten blocks still unsent.
    windows.onPump = [&](int) {
        if (dev.sent.size() == 4) windows.Press(windows.LastCreated(), 2);
    };
    AckIndex(1);
    EXPECT_EQ(0, QMX560_Download(nullptr, h, 0, path.c_str()));
    EXPECT_EQ(14, QMX560_GetError());
    EXPECT_EQ(4u, dev.sent.size()) << "three blocks, then the cancel is seen";
    ASSERT_EQ(1u, dev.controls.size());
    EXPECT_EQ(kAbort, dev.controls[0]);
}

TEST_F(TransferTest, DownloadFailedBlockIsATransportError) {
    g_dwFirmwareVersion = 0x13000;
    std::string path = MakeFile("big.bin", 2 * 16384);
    // Write 0 is the announcement and 1 the first block, so the second block reports 100 of 16384
    // bytes taken. A partial write counts as a failure, and the packet is still recorded, which
    // makes three.
    dev.writeResult = [](size_t n, uint32_t len) { return n == 2 ? 100 : static_cast<int>(len); };
    AckIndex(1);
    EXPECT_EQ(0, QMX560_Download(nullptr, h, 0, path.c_str()));
    EXPECT_EQ(4, QMX560_GetError());
    EXPECT_EQ(3u, dev.sent.size());
}

class UploadTest : public TransferTest {
protected:
    // Two acknowledgements, then the data in the given receive sizes.
    void Script(const std::vector<size_t> &receives) {
        dev.AnswerStatus(0);
        dev.AnswerStatus(0);
        // Runs on from block to block and wraps to 0 after 255; the blocks are queued raw, without
        // a status head.
        uint8_t b = 1;
        for (size_t n : receives) {
            Bytes block(n);
            for (auto &x : block) x = b++;
            dev.answers.push_back(block);
        }
    }
};

TEST_F(UploadTest, ReceivesInBlocksAndWritesExactlyTheSize) {
    g_dwFirmwareVersion = 0x13000;
    // For 32769 bytes the last receive is 512 long although one byte is wanted; the rest must not
    // reach the file.
    Script({16384, 16384, 512});
    std::string path = dir + "out.bin";
    ASSERT_EQ(1, QMX560_Upload(nullptr, h, 0, 0x0105, path.c_str(), nullptr, 2 * 16384 + 1, 0));
    EXPECT_EQ((Bytes{0x23, 0x00, 0x06, 0x3A, 0x4D, 0x52, 0x01, 0x05, 0x2E}),
              Bytes(dev.sent[0].begin(), dev.sent[0].begin() + 9));
    EXPECT_EQ(32769u, Content(path).size());
    EXPECT_EQ("Uploading...", windows.Title(windows.LastCreated()));
    // No status text was given, so the window shows the path instead.
    EXPECT_EQ(path, windows.ItemText(windows.LastCreated(), IDC_STATUS));
}

TEST_F(UploadTest, SmallAndEmptyFiles) {
    g_dwFirmwareVersion = 0x12000;
    // 1000 bytes are received as 1024, the next multiple of 512, and the file is cut back to 1000.
    Script({1024});
    std::string path = dir + "small.bin";
    ASSERT_EQ(1, QMX560_Upload(nullptr, h, 0, 300, path.c_str(), "status", 1000, 0));
    EXPECT_EQ(44, dev.sent[0][6]) << "one-byte index below 1.3";
    EXPECT_EQ(1000u, Content(path).size());
    EXPECT_EQ("status", windows.ItemText(windows.LastCreated(), IDC_STATUS));

    // Size 0 reads both acknowledgements and no data, yet the empty file must still be created.
    Script({});
    ASSERT_EQ(1, QMX560_Upload(nullptr, h, 0, 1, (dir + "empty").c_str(), nullptr, 0, 0));
    EXPECT_TRUE(Exists(dir + "empty"));
    EXPECT_EQ(0u, Content(dir + "empty").size());
}

TEST_F(UploadTest, ModeThreeIsRefusedBeforeSending) {
    // The last argument is the mode; 3 is turned down with error 11, so no answer needs to be
    // scripted.
    EXPECT_EQ(0, QMX560_Upload(nullptr, h, 0, 1, (dir + "x").c_str(), nullptr, 10, 3));
    EXPECT_EQ(11, QMX560_GetError());
    EXPECT_TRUE(dev.sent.empty());
}

TEST_F(UploadTest, AcknowledgementFailures) {
    g_dwFirmwareVersion = 0x13000;
    // Just one of the two acknowledgements is there, so the wait for the second ends in error 4.
    dev.AnswerStatus(0);
    EXPECT_EQ(0, QMX560_Upload(nullptr, h, 0, 1, (dir + "x").c_str(), nullptr, 10, 0));
    EXPECT_EQ(4, QMX560_GetError());
    dev.AnswerStatus(0);
    // Here the second acknowledgement arrives but refuses, which gives error 5 and the device's
    // code 18.
    dev.AnswerStatus(1, {18});
    EXPECT_EQ(0, QMX560_Upload(nullptr, h, 0, 1, (dir + "x").c_str(), nullptr, 10, 0));
    EXPECT_EQ(5, QMX560_GetError());
    EXPECT_EQ(18, QMX560_GetInternalError());
    EXPECT_FALSE(Exists(dir + "x"));
}

TEST_F(UploadTest, MissingDataDeletesTheHostFile) {
    g_dwFirmwareVersion = 0x13000;
    // One block of the three announced arrives; the part already written must be removed again.
    Script({16384});
    EXPECT_EQ(0, QMX560_Upload(nullptr, h, 0, 1, (dir + "cut").c_str(), nullptr, 3 * 16384, 0));
    EXPECT_EQ(4, QMX560_GetError());
    EXPECT_FALSE(Exists(dir + "cut"));
}

TEST_F(UploadTest, CancelAbortsAndLeavesNoFile) {
    g_dwFirmwareVersion = 0x13000;
    Script({16384, 16384, 16384, 16384});
    // Presses button 2 at the fourth pump, before the upload is complete.
    windows.PressAtPump(4, 2);
    EXPECT_EQ(0, QMX560_Upload(nullptr, h, 0, 1, (dir + "cancelled").c_str(), nullptr, 4 * 16384, 0));
    EXPECT_EQ(14, QMX560_GetError());
    ASSERT_EQ(1u, dev.controls.size());
    EXPECT_EQ(kAbort, dev.controls[0]);
    EXPECT_FALSE(Exists(dir + "cancelled"));
}

TEST_F(UploadTest, WriteFailureStillTakesTheDataThenReportsTheHostError) {
    g_dwFirmwareVersion = 0x13000;
    Script({16384, 16384, 16384});
    test::FaultyFiles files;
    // The very first write fails, yet the remaining blocks are still received, so the device can
    // finish its data phase and no abort is needed.
    files.nFailWriteAt = 0;
    files.dwCode = 28;
    EXPECT_EQ(0, QMX560_Upload(nullptr, h, 0, 1, (dir + "full").c_str(), nullptr, 3 * 16384, 0));
    EXPECT_EQ(6, QMX560_GetError());
    EXPECT_EQ(28u, QMX560_GetWindowsError());
    EXPECT_TRUE(dev.answers.empty()) << "every block was taken from the device";
    EXPECT_FALSE(Exists(dir + "full"));
}

TEST_F(UploadTest, ConvertingModesReplaceTheCallersFileOnlyWhenWhole) {
    g_dwFirmwareVersion = 0x13000;
    std::string path = MakeFile("keep.wav", 5);
    // A temporary folder of the test's own, so that the check at the end would find any file left
    // behind.
    std::string tmp = dir + "tmp/";
    std::filesystem::create_directories(tmp);
    ::setenv("TMPDIR", tmp.c_str(), 1);
    // Modes 1 and 2 must not touch the target before all data is there: the failed upload leaves
    // its 5 bytes, the complete one replaces them with 1000.
    Script({16384});  // announced 2 blocks, one arrives
    EXPECT_EQ(0, QMX560_Upload(nullptr, h, 0, 1, path.c_str(), nullptr, 2 * 16384, 1));
    EXPECT_EQ(5u, Content(path).size()) << "the caller's file is untouched";
    Script({1024});
    ASSERT_EQ(1, QMX560_Upload(nullptr, h, 0, 1, path.c_str(), nullptr, 1000, 2));
    EXPECT_EQ(1000u, Content(path).size());
    EXPECT_TRUE(std::filesystem::is_empty(tmp)) << "no temporary file is left";
    ::unsetenv("TMPDIR");
}

TEST_F(UploadTest, UncreatableFileAbortsTheDataPhase) {
    g_dwFirmwareVersion = 0x13000;
    Script({1024});
    // The folders do not exist, so creating the file fails with host code 2. The device has
    // already agreed to send by then, which is why the abort request must follow.
    EXPECT_EQ(0, QMX560_Upload(nullptr, h, 0, 1, (dir + "no/such/dir/file").c_str(), nullptr, 1000, 0));
    EXPECT_EQ(6, QMX560_GetError());
    EXPECT_EQ(2u, QMX560_GetWindowsError());
    ASSERT_EQ(1u, dev.controls.size());
    EXPECT_EQ(kAbort, dev.controls[0]);
}

}  // namespace
}  // namespace qmx560
