// format_e2e_test.cpp - formatting the simulated player's volumes through the C
// API: progress as the player reports it, a clean and empty volume afterwards,
// the low-level format's zeroed image, a format the player refuses halfway, and
// the one-letter format of older firmware.
#include <filesystem>

#include "e2e_media_fixture.h"
#include "qmx560_texts.h"

namespace qmx560::test {
namespace {

// Each test formats a volume, or has the format refused, and then looks at the return value with
// its error codes, at the texts the dialog showed and at the image file itself. The dialog is
// inspected after the call has returned, from the history the window recorder keeps. Where
// fsck.fat is used it comes last, because GTEST_SKIP leaves the test at once and any check behind
// it would not run on a host without the tool.
TEST_F(E2eMedia, FormatLeavesAnEmptyCleanVolumeAndShowsThePlayersProgress) {
    ASSERT_NO_FATAL_FAILURE(Start());
    PutFileInVolume('S', "OLD.TXT", Pattern(5000));
    // Without this check, an empty root after the format could just mean that the file never
    // arrived.
    ASSERT_EQ(1u, FilesInRoot('S'));
    // A nonzero error is planted so that the 0 below must come from the format.
    QMX560_SetError(9);
    ASSERT_EQ(1, QMX560_Format(nullptr, h, QMX560_TARGET_S));
    EXPECT_EQ(0, QMX560_GetError()) << "a format clears the error";
    QMX560_HWND hDlg = windows.LastCreated();
    EXPECT_EQ("Formating...", windows.Title(hDlg));
    // The dialog shows the reported value plus one, so 99 reads as 100 %.
    EXPECT_EQ((std::vector<std::string>{"1 %", "51 %", "100 %"}), windows.ItemHistory(hDlg, IDC_PERCENT))
        << "the player reports 0, 50 and 99";
    EXPECT_FALSE(windows.Alive(hDlg));
    EXPECT_EQ(0u, Player().Pending()) << "every answer was read";
    EXPECT_EQ(0u, FilesInRoot('S'));
    uint64_t qwFree = 0;
    ASSERT_EQ(0, Volume('S').FreeBytes(&qwFree));
    EXPECT_GT(qwFree, 250ull << 20);
    if (!HaveFsck()) GTEST_SKIP() << "fsck.fat missing";
    ExpectFsckClean(Path("S.img"));
}

TEST_F(E2eMedia, LowLevelFormatZeroesTheWholeImageFirst) {
    ASSERT_NO_FATAL_FAILURE(Start());
    Bytes data = Pattern(40000, 3);
    PutFileInVolume('M', "DATA.BIN", data);
    const uint64_t qwStray = 50ull << 20;  // past anything a format writes
    WriteFileRange(Path("M.img"), qwStray, Pattern(512, 9));
    sim::Fat16Geometry geo;
    // The geometry is read before the format, while the file is still there to confirm the offset.
    ASSERT_EQ(0, Volume('M').Geometry(&geo));
    const uint64_t qwData = uint64_t{geo.dwFirstDataSector} * 512;  // where the file's clusters start
    // Proves that the file's bytes really lie at this offset, so finding zeros there later means
    // they were wiped.
    ASSERT_EQ(data, ReadFileRange(Path("M.img"), qwData, data.size()));

    ASSERT_EQ(1, QMX560_FormatLow(nullptr, h, QMX560_TARGET_M));
    EXPECT_EQ("Low Level Formating...", windows.Title(windows.LastCreated()));
    EXPECT_EQ((std::vector<std::string>{"1 %", "51 %", "100 %"}),
              windows.ItemHistory(windows.LastCreated(), IDC_PERCENT));
    EXPECT_EQ(Bytes(512, 0), ReadFileRange(Path("M.img"), qwStray, 512));
    EXPECT_EQ(Bytes(data.size(), 0), ReadFileRange(Path("M.img"), qwData, data.size()));
    EXPECT_EQ(64ull << 20, std::filesystem::file_size(Path("M.img"))) << "the image keeps its size";
    EXPECT_EQ(0u, FilesInRoot('M'));
    if (!HaveFsck()) GTEST_SKIP() << "fsck.fat missing";
    ExpectFsckClean(Path("M.img"));
}

// An image too small for a FAT16 volume: the player starts, then refuses.
TEST_F(E2eMedia, AFormatThePlayerRefusesHalfwayFailsWithItsCode) {
    // Written before Start, so the player comes up with an image of 65536 bytes, which is 128
    // sectors.
    WriteFileBytes(Path("M.img"), Pattern(64 * 1024));
    ASSERT_NO_FATAL_FAILURE(Start());
    EXPECT_EQ(0, QMX560_Format(nullptr, h, QMX560_TARGET_M));
    EXPECT_EQ(5, QMX560_GetError());
    EXPECT_EQ(sim::kFatInvalidParam, QMX560_GetInternalError());
    // The missing 100 % shows that the refusal came after the player had reported 50.
    EXPECT_EQ((std::vector<std::string>{"1 %", "51 %"}), windows.ItemHistory(windows.LastCreated(), IDC_PERCENT));
    EXPECT_FALSE(windows.Alive(windows.LastCreated()));
    EXPECT_EQ(0u, Player().Pending()) << "nothing is left unread after the refusal";

    // The raw range beyond this small image is refused before any data.
    EXPECT_EQ(0, QMX560_UploadRawDataLogical(nullptr, h, QMX560_TARGET_M, 100, 64, Path("raw").c_str(), nullptr,
                                             64 * 512));
    EXPECT_EQ(5, QMX560_GetError());
    EXPECT_EQ(sim::kFatInvalidAddress, QMX560_GetInternalError());
    EXPECT_NE(0, ::access(Path("raw").c_str(), F_OK));
    EXPECT_EQ(0u, Player().Pending());
}

TEST_F(E2eMedia, OlderFirmwareFormatsWithOneLetterAndOneAnswer) {
    ASSERT_NO_FATAL_FAILURE(Start("1.10"));
    ASSERT_EQ(0x11000u, QMX560_GetFirmwareVersion());
    PutFileInVolume('M', "OLD.TXT", Pattern(100));
    // This firmware has no low-level format: the library refuses with 11 by itself, and the file
    // put in above survives.
    EXPECT_EQ(0, QMX560_FormatLow(nullptr, h, QMX560_TARGET_M));
    EXPECT_EQ(11, QMX560_GetError());
    EXPECT_EQ(0u, BulkOutCount()) << "nothing is sent";
    EXPECT_EQ(1u, FilesInRoot('M'));

    ASSERT_EQ(1, QMX560_Format(nullptr, h, QMX560_TARGET_M));
    EXPECT_EQ(0, QMX560_GetError());
    const std::vector<Bytes> commands = Commands();
    // Only the plain format counts here, as the refused call before it sent nothing.
    ASSERT_EQ(1u, commands.size());
    // From the fourth byte on this reads as a colon, the volume letter M, the single command
    // letter F and a closing period.
    EXPECT_EQ((Bytes{0x23, 0x00, 0x04, 0x3A, 0x4D, 0x46, 0x2E}), Bytes(commands[0].begin(), commands[0].begin() + 7));
    // With a single answer there is no progress to show, so a waiting dialog takes the place of
    // the percentages.
    EXPECT_EQ(IDD_FORMAT_WAIT, windows.TemplateOf(windows.LastCreated()));
    EXPECT_EQ(0u, Player().Pending());
    EXPECT_EQ(0u, FilesInRoot('M'));
    if (!HaveFsck()) GTEST_SKIP() << "fsck.fat missing";
    ExpectFsckClean(Path("M.img"));
}

}  // namespace
}  // namespace qmx560::test
