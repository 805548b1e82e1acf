// font_raw_e2e_test.cpp - the simulated player's font and raw sectors through the
// C API: a font sent, described, read back and erased, the refusals with no font,
// the name lengths of the description, a cancelled font that leaves the old one;
// raw sectors of the volume and of the whole medium against the image's bytes.
#include <cstring>

#include "e2e_media_fixture.h"
#include "qmx560_texts.h"
#include "sim/player/player_media_commands.h"

namespace qmx560::test {
namespace {

// The tests drive the C API through the handle h and check it against the files that the simulated
// player keeps in its folder. Some tests write those files directly to set up a state, others read
// them to see what a call really stored. Start has to succeed first, since every API call here
// needs the handle. Several tests end a step by checking that Pending is 0, because an answer left
// unread could be taken for the reply to the next command.
TEST_F(E2eMedia, FontSentDescribedReadBackAndErased) {
    ASSERT_NO_FATAL_FAILURE(Start());
    // 1300 is no multiple of 512 (2 * 512 + 276), so a font stored or read back with its padding
    // would differ in length.
    const Bytes font = Pattern(1300, 21);
    WriteFileBytes(Path("big5.fnt"), font);
    ASSERT_EQ(1, QMX560_DownloadFont(nullptr, h, Path("big5.fnt").c_str()));
    EXPECT_EQ(font, ReadFileBytes(Path(sim::kPlayerFontFile))) << "the padding of the last block is dropped";
    EXPECT_EQ(Bytes({'b', 'i', 'g', '5', '.', 'f', 'n', 't'}), ReadFileBytes(Path(sim::kPlayerFontNameFile)));

    QMX560_FONTINFO info;
    // The fill holds no zero byte, so a field the call leaves unwritten shows up, and so does a
    // name without its terminator.
    std::memset(&info, 0x55, sizeof info);
    ASSERT_EQ(1, QMX560_GetFontInfo(h, &info));
    EXPECT_STREQ("big5.fnt", info.szFontName);
    EXPECT_EQ(1300u, info.dwFontSize);

    // The size to read comes from the description just fetched, as the upload takes it from the
    // caller.
    ASSERT_EQ(1, QMX560_UploadFont(nullptr, h, Path("back.fnt").c_str(), nullptr, info.dwFontSize));
    EXPECT_EQ(font, ReadFileBytes(Path("back.fnt")));
    EXPECT_EQ(0u, Player().Pending());

    ASSERT_EQ(1, QMX560_EraseFont(h));
    EXPECT_EQ(0, QMX560_GetFontInfo(h, &info));
    EXPECT_EQ(5, QMX560_GetError());
    EXPECT_EQ(sim::kPlayerNoFont, QMX560_GetInternalError());
    // The refused description left 5 behind; clearing it proves that the 5 below comes from the
    // upload.
    QMX560_SetError(0);
    EXPECT_EQ(0, QMX560_UploadFont(nullptr, h, Path("none.fnt").c_str(), nullptr, 1300));
    EXPECT_EQ(5, QMX560_GetError());
    EXPECT_EQ(sim::kPlayerNoFont, QMX560_GetInternalError());
    EXPECT_NE(0, ::access(Path("none.fnt").c_str(), F_OK)) << "no file without a font";
    EXPECT_EQ(1, QMX560_EraseFont(h)) << "erasing no font succeeds";
    EXPECT_EQ(0u, Player().Pending());
}

// The player's folder decides the description: an empty name (L = 7) and a name of
// 300 bytes (cut to 260, the size still read behind the whole name).
TEST_F(E2eMedia, FontDescriptionWithEmptyAndOverlongNames) {
    ASSERT_NO_FATAL_FAILURE(Start());
    WriteFileBytes(Path(sim::kPlayerFontFile), Pattern(5));
    WriteFileBytes(Path(sim::kPlayerFontNameFile), {});
    QMX560_FONTINFO info;
    ASSERT_EQ(1, QMX560_GetFontInfo(h, &info));
    EXPECT_STREQ("", info.szFontName);
    EXPECT_EQ(5u, info.dwFontSize);

    std::string name;
    // The letters run through the alphabet, so a name that is shifted or has a gap does not match
    // its first 260 characters.
    for (int i = 0; i < 300; ++i) name += static_cast<char>('a' + i % 26);
    WriteFileBytes(Path(sim::kPlayerFontNameFile), Bytes(name.begin(), name.end()));
    // 70000 does not fit in 16 bits, so a size cut to its low half would read 4464.
    WriteFileBytes(Path(sim::kPlayerFontFile), Pattern(70000));
    ASSERT_EQ(1, QMX560_GetFontInfo(h, &info));
    // The conversion stops at the first zero byte, so equality also needs a terminator right after
    // character 260.
    EXPECT_EQ(name.substr(0, 260), std::string(info.szFontName));
    EXPECT_EQ(70000u, info.dwFontSize);
}

TEST_F(E2eMedia, CancelledFontTransferKeepsTheOldFont) {
    ASSERT_NO_FATAL_FAILURE(Start());
    const Bytes old = Pattern(600, 1);
    WriteFileBytes(Path("old.fnt"), old);
    ASSERT_EQ(1, QMX560_DownloadFont(nullptr, h, Path("old.fnt").c_str()));
    // 49152 bytes give the cancel time to land while the transfer is still running.
    WriteFileBytes(Path("new.fnt"), Pattern(3 * 16384, 2));
    // Cancel is pressed from inside the message pump, once the bus has logged more than three
    // entries and the transfer is under way.
    windows.onPump = [&](int) {
        if (sim::InstalledBus()->Log(kId).size() > 3) windows.Press(windows.LastCreated(), IDC_CANCEL);
    };
    // Entries left from sending the old font would count towards the three and trigger the cancel
    // too early.
    sim::InstalledBus()->ClearLog();
    EXPECT_EQ(0, QMX560_DownloadFont(nullptr, h, Path("new.fnt").c_str()));
    EXPECT_EQ(QMS560USB_ERR_USERBREAK, QMX560_GetError());
    EXPECT_EQ(old, ReadFileBytes(Path(sim::kPlayerFontFile)));
    QMX560_FONTINFO info;
    ASSERT_EQ(1, QMX560_GetFontInfo(h, &info)) << "the player takes commands again after the abort";
    EXPECT_STREQ("old.fnt", info.szFontName);
}

// ---- raw sectors ----

TEST_F(E2eMedia, LogicalSectorsAreTheVolumeImagesBytes) {
    ASSERT_NO_FATAL_FAILURE(Start());
    ASSERT_EQ(1, QMX560_Format(nullptr, h, QMX560_TARGET_M));
    PutFileInVolume('M', "HELLO.TXT", Pattern(3000, 4));
    // Marks where the two ranges below read, so that no run of zeros passes for data.
    WriteFileRange(Path("M.img"), 0x1234ull * 512, Pattern(0x10 * 512, 8));
    WriteFileRange(Path("M.img"), 0xFFF0ull * 512, Pattern(0x20 * 512, 9));
    // The payload holds the start sector and the sector after the last, each as 16 bits with the
    // high byte first. Start 0x1234 with count 0x10 ends at 0x1244; 0xFFF0 with 0x20 ends at
    // 0x10010, of which 0x0010 is sent.
    struct {
        unsigned int dwStart, dwCount;
        Bytes payload;
    } cases[] = {{0, 64, {0x00, 0x00, 0x00, 0x40}},
                 {0x1234, 0x10, {0x12, 0x34, 0x12, 0x44}},
                 {0xFFF0, 0x20, {0xFF, 0xF0, 0x00, 0x10}}};  // the end wraps; the player counts on from the start
    for (const auto &c : cases) {
        SCOPED_TRACE(c.dwStart);
        // Emptied for each case, so that the one command expected below belongs to this upload.
        sim::InstalledBus()->ClearLog();
        const uint32_t dwSize = c.dwCount * 512;
        ASSERT_EQ(1, QMX560_UploadRawDataLogical(nullptr, h, QMX560_TARGET_M, c.dwStart, c.dwCount,
                                                 Path("raw.bin").c_str(), nullptr, dwSize));
        ASSERT_EQ(1u, Commands().size());
        const Bytes command = Commands()[0];
        // These are the letters M, for the volume, and A, where the physical read in the next test
        // sends B.
        EXPECT_EQ((Bytes{0x4D, 0x41}), Bytes(command.begin() + 4, command.begin() + 6));
        EXPECT_EQ(c.payload, Bytes(command.begin() + 6, command.begin() + 10));
        EXPECT_EQ(ReadFileRange(Path("M.img"), uint64_t{c.dwStart} * 512, dwSize), ReadFileBytes(Path("raw.bin")));
        EXPECT_EQ(0u, Player().Pending());
    }
    EXPECT_EQ("Font Uploading...", windows.Title(windows.LastCreated()));
}

// Sixty-four sectors are the fewest that reach the volume: sector 0 holds the partition table, 1
// to 62 are empty and 63 is the first of the volume.
TEST_F(E2eMedia, PhysicalSectorsShowThePartitionTableThenTheVolume) {
    ASSERT_NO_FATAL_FAILURE(Start());
    ASSERT_EQ(1, QMX560_UploadRawData(nullptr, h, QMX560_TARGET_S, 0, 64, Path("medium.bin").c_str(), nullptr,
                                      64 * 512, 0));
    EXPECT_EQ('B', Commands().at(0)[5]);
    const Bytes medium = ReadFileBytes(Path("medium.bin"));
    ASSERT_EQ(64u * 512, medium.size());
    // The first partition entry starts at byte 446 of the sector, with its type at offset 4, its
    // first sector at 8 and its sector count at 12, both little-endian.
    const uint8_t *lpEntry = medium.data() + 446;
    EXPECT_EQ(sim::kFatPartitionType, lpEntry[4]);
    EXPECT_EQ(63u, uint32_t{lpEntry[8]} | lpEntry[9] << 8 | lpEntry[10] << 16 | uint32_t{lpEntry[11]} << 24);
    EXPECT_EQ(Volume('S').ImageSectors(),
              uint32_t{lpEntry[12]} | lpEntry[13] << 8 | lpEntry[14] << 16 | uint32_t{lpEntry[15]} << 24);
    EXPECT_EQ((Bytes{0x55, 0xAA}), Bytes(medium.begin() + 510, medium.begin() + 512));
    EXPECT_EQ(Bytes(62 * 512, 0), Bytes(medium.begin() + 512, medium.begin() + 63 * 512));
    EXPECT_EQ(ReadFileRange(Path("S.img"), 0, 512), Bytes(medium.begin() + 63 * 512, medium.end()))
        << "sector 63 is the volume's boot sector";
    // The comparison above would also pass if both sides were zeros; the signature shows that a
    // real boot sector was read.
    EXPECT_EQ(0x55, medium[63 * 512 + 510]);
    EXPECT_EQ(0xAA, medium[63 * 512 + 511]);
}

}  // namespace
}  // namespace qmx560::test
