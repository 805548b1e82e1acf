// firmware_e2e_test.cpp - firmware upgrades into the simulated player: each answer
// the player can give to the erase, the boot image at and past its limit, and a
// codec image converted from Intel HEX landing in the player's codec area whole,
// padding included.
#include <cstdio>
#include <ostream>

#include "e2e_media_fixture.h"
#include "qmx560_texts.h"
#include "sim/player/player_media_commands.h"

namespace qmx560::test {
namespace {

using sim::PlayerEraseAnswer;

// Rounds up to whole blocks of 512 and fills with zeros: 1000 bytes give 1511 / 512 = 2 blocks, so
// 1024 bytes, while 1024 stays as it is.
Bytes Padded(Bytes bytes) {
    bytes.resize((bytes.size() + 511) / 512 * 512, 0);
    return bytes;
}

// The first progress window the call created: the erase window.
QMX560_HWND EraseWindow(const RecordingWindows &windows) {
    for (const WindowCall &c : windows.Calls())
        if (c.kind == WindowCall::Create && c.nId == IDD_PROGRESS) return c.hWnd;
    return nullptr;
}

// One answer to the erase and what the upgrade must make of it. An nError of 0 also selects the
// part of the test that expects the image to be stored.
struct EraseCase {
    const char *lpszName;
    PlayerEraseAnswer answer;
    int nResult;
    int nError;  // 0: success
};

// GoogleTest finds this overload by argument lookup and prints the case's name in its messages in
// place of the raw bytes.
void PrintTo(const EraseCase &c, std::ostream *lpOut) { *lpOut << c.lpszName; }

class EraseAnswerTest : public E2eMedia, public ::testing::WithParamInterface<EraseCase> {};

TEST_P(EraseAnswerTest, TheUpgradeFollowsTheErasesAnswer) {
    const EraseCase &c = GetParam();
    // A failed ASSERT inside Start only leaves Start, so without this wrapper the test would go on
    // with a null handle.
    ASSERT_NO_FATAL_FAILURE(Start());
    // The answer can be set only once Start has attached the player, and it must be in place
    // before the upgrade asks for the erase.
    sim::SetPlayerEraseAnswer(Player(), c.answer);
    // The old contents use a different seed and size from the image, so an untouched area cannot
    // be mistaken for a written one.
    const Bytes old = Pattern(512, 77);
    WriteFileBytes(Path("codec.bin"), old);
    const Bytes image = Pattern(1000);
    WriteFileBytes(Path("image.bin"), image);

    EXPECT_EQ(c.nResult, QMX560_UpgradeFirmware(nullptr, h, 0, 0x21, Path("image.bin").c_str(), "codec"));
    // No answer may be left unread, or the next command would receive it as its own.
    EXPECT_EQ(0u, Player().Pending());
    const std::vector<Bytes> commands = Commands();
    // The comparisons below index the first two commands, so the test has to stop here if there
    // are fewer.
    ASSERT_GE(commands.size(), 2u);
    // The comparison starts at byte 4 of the packet. The last byte, 0x21, is the value passed to
    // the upgrade call above; the second command is the erase.
    EXPECT_EQ((Bytes{0x47, 0x4F, 0x10, 0x21}), Bytes(commands[0].begin() + 4, commands[0].begin() + 8));
    EXPECT_EQ((Bytes{0x43, 0x03, 0x50}), Bytes(commands[1].begin() + 4, commands[1].begin() + 7));
    QMX560_HWND hErase = EraseWindow(windows);
    EXPECT_EQ("Codec Area Erasing...", windows.ItemText(hErase, IDC_STATUS));
    EXPECT_FALSE(windows.Alive(hErase));

    if (c.nError != 0) {
        EXPECT_EQ(c.nError, QMX560_GetError());
        EXPECT_EQ(-1, QMX560_GetInternalError());
        EXPECT_EQ(2u, commands.size()) << "nothing follows a refused erase";
        EXPECT_EQ(old, ReadFileBytes(Path("codec.bin"))) << "a refused erase leaves the area";
        return;
    }
    EXPECT_EQ(Padded(image), ReadFileBytes(Path("codec.bin")));
    const Bytes &write = commands.back();
    // The two bytes after 0x50 are the number of 512-byte blocks, high byte first: 1000 bytes
    // padded to 1024 make 0x0002. The 0x2E is the closing dot.
    EXPECT_EQ((Bytes{0x43, 0x01, 0x50, 0x00, 0x02, 0x2E}), Bytes(write.begin() + 4, write.begin() + 10));
    // A plain answer brings one more command between the erase and the write, four in all, and the
    // window shows a fixed text because there are no steps to count.
    if (c.answer.kind == PlayerEraseAnswer::kPlain) {
        ASSERT_EQ(4u, commands.size());
        EXPECT_EQ((Bytes{0x43, 0x02, 0x50}), Bytes(commands[2].begin() + 4, commands[2].begin() + 7));
        EXPECT_EQ("Wait about 20 seconds....", windows.ItemText(hErase, IDC_PERCENT));
    } else {
        EXPECT_EQ(3u, commands.size());
        std::vector<std::string> expected;
        // Integer division gives the shown percentages: three steps read 33 %, 66 % and 100 %.
        // With no steps the loop never runs, so nothing is divided by zero and the history must be
        // empty.
        for (uint32_t i = 1; i <= c.answer.wSteps; ++i) expected.push_back(std::to_string(i * 100 / c.answer.wSteps) + " %");
        EXPECT_EQ(expected, windows.ItemHistory(hErase, IDC_PERCENT));
    }
}

// X and Y lead to the same verify error, D to its own, and Q stands for a letter without a meaning
// of its own. The names become part of the test names, so they must be unique and free of spaces
// and punctuation.
INSTANTIATE_TEST_SUITE_P(
    Answers, EraseAnswerTest,
    ::testing::Values(EraseCase{"CountedThree", {PlayerEraseAnswer::kCounted, 3, 0}, 1, 0},
                      EraseCase{"CountedDefault", {}, 1, 0},
                      EraseCase{"CountedNone", {PlayerEraseAnswer::kCounted, 0, 0}, 1, 0},
                      EraseCase{"Plain", {PlayerEraseAnswer::kPlain, 0, 0}, 1, 0},
                      EraseCase{"DeniedD", {PlayerEraseAnswer::kRefused, 0, 'D'}, 0, QMX560USB_ERR_ERASE_DENIED},
                      EraseCase{"VerifyX", {PlayerEraseAnswer::kRefused, 0, 'X'}, 0, QMS560USB_ERR_VERIFY},
                      EraseCase{"VerifyY", {PlayerEraseAnswer::kRefused, 0, 'Y'}, 0, QMS560USB_ERR_VERIFY},
                      EraseCase{"OtherLetter", {PlayerEraseAnswer::kRefused, 0, 'Q'}, 0, QMX560USB_ERR_INTERNAL}),
    [](const ::testing::TestParamInfo<EraseCase> &info) { return std::string(info.param.lpszName); });

TEST_F(E2eMedia, BootImageOfTheAreasSizeIsStoredAndOneByteMoreIsRefusedBeforeSending) {
    ASSERT_NO_FATAL_FAILURE(Start());
    const Bytes boot = Pattern(8192, 5);
    WriteFileBytes(Path("boot8192.bin"), boot);
    ASSERT_EQ(1, QMX560_UpgradeFirmware(nullptr, h, 1, 0, Path("boot8192.bin").c_str(), nullptr));
    EXPECT_EQ(boot, ReadFileBytes(Path("boot.bin")));
    EXPECT_EQ("Boot Code Upgrade", windows.Title(windows.LastCreated()));
    // Commands returns a temporary vector, so its last element is copied here; a pointer or
    // iterator into it would dangle. The block count is 8192 / 512 = 16, sent as 0x00 0x10.
    const Bytes write = Commands().back();
    EXPECT_EQ((Bytes{0x43, 0x01, 0x52, 0x00, 0x10}), Bytes(write.begin() + 4, write.begin() + 9));

    // Clearing the log makes the count below cover the refused call alone.
    sim::InstalledBus()->ClearLog();
    WriteFileBytes(Path("boot8193.bin"), Pattern(8193));
    EXPECT_EQ(0, QMX560_UpgradeFirmware(nullptr, h, 1, 0, Path("boot8193.bin").c_str(), nullptr));
    EXPECT_EQ(QMX560USB_ERR_WINDOWS, QMX560_GetError());
    EXPECT_EQ(1903u, QMX560_GetWindowsError());
    EXPECT_EQ(0u, BulkOutCount()) << "nothing is sent";
    // The refused image has another seed, so even a partial write would show: its first byte is 1
    // where the stored one is 5.
    EXPECT_EQ(boot, ReadFileBytes(Path("boot.bin")));
}

// One Intel HEX record ":" count address type data checksum.
std::string HexRecord(uint16_t wAddress, uint8_t bType, const Bytes &data) {
    Bytes record = {static_cast<uint8_t>(data.size()), static_cast<uint8_t>(wAddress >> 8),
                    static_cast<uint8_t>(wAddress), bType};
    record.insert(record.end(), data.begin(), data.end());
    uint8_t bSum = 0;
    for (uint8_t b : record) bSum = static_cast<uint8_t>(bSum + b);
    // The checksum brings the sum of all the record's bytes to 0 modulo 256. The extended address
    // record below sums to 7 and ends in F9, giving :020000040001F9. A sum of 0 wraps back to 0.
    record.push_back(static_cast<uint8_t>(0x100 - bSum));
    std::string line = ":";
    char sz[3];
    for (uint8_t b : record) {
        std::snprintf(sz, sizeof sz, "%02X", b);
        line += sz;
    }
    return line + "\r\n";
}

TEST_F(E2eMedia, CodecImageFromHexLandsInTheCodecAreaWithItsPadding) {
    ASSERT_NO_FATAL_FAILURE(Start());
    // Data from 0x18000 up to 0x18000 + 1000, in records of 40 bytes, with a gap
    // of 80 bytes at 400, under an extended linear address of 0x0001.
    const Bytes data = Pattern(1000, 11);
    // Starting from zeros leaves the gap as zeros, which is what the converter has to put there.
    Bytes expected(1000, 0);
    // This record supplies the upper 16 bits of the addresses that follow: 0x0001 makes the base
    // 0x10000, and the offset 0x8000 in the data records completes 0x18000.
    std::string hex = HexRecord(0, 0x04, {0x00, 0x01});
    for (size_t nOff = 0; nOff < 1000; nOff += 40) {
        if (nOff >= 400 && nOff < 480) continue;
        Bytes part(data.begin() + static_cast<long>(nOff), data.begin() + static_cast<long>(nOff + 40));
        std::copy(part.begin(), part.end(), expected.begin() + static_cast<long>(nOff));
        // The last record starts at 0x8000 + 960 = 0x83C0, which still fits 16 bits, so one
        // extended address is enough. Of 25 possible records, the two at 400 and 440 are left out.
        hex += HexRecord(static_cast<uint16_t>(0x8000 + nOff), 0x00, part);
    }
    hex += HexRecord(0, 0x01, {});
    {
        // The stream is a temporary that closes at the end of the statement, so the file is
        // complete before the converter opens it.
        std::ofstream(Path("codec.hex"), std::ios::binary) << hex;
    }
    // The last argument is the address that becomes offset 0 of the binary file; without it the
    // data would not start at the first byte.
    ASSERT_EQ(1, ConvertHexToBin(Path("codec.hex").c_str(), Path("codec_image.bin").c_str(), 0x18000));
    ASSERT_EQ(expected, ReadFileBytes(Path("codec_image.bin")));

    ASSERT_EQ(1, QMX560_UpgradeFirmware(nullptr, h, 0, 0, Path("codec_image.bin").c_str(), "codec from HEX"));
    const Bytes stored = ReadFileBytes(Path("codec.bin"));
    EXPECT_EQ(Padded(expected), stored);
    // This has to stop the test on a wrong size, because the next check steps 1000 bytes into the
    // stored area to compare the 24 bytes of padding.
    ASSERT_EQ(1024u, stored.size()) << "two blocks";
    EXPECT_EQ(Bytes(24, 0), Bytes(stored.begin() + 1000, stored.end()));
    EXPECT_EQ("codec from HEX", windows.ItemText(windows.LastCreated(), IDC_STATUS));
}

}  // namespace
}  // namespace qmx560::test
