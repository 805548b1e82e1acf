// listing_player_test.cpp - the listing against the simulated player: a directory
// without files still sends its slots (a fresh root its volume label, a directory
// of directories their entries), and the session stays in step for the next command.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "qmx560sim.h"
#include "qmx560usb.h"
#include "support/host_dir.h"

namespace qmx560 {
namespace {

class ListingPlayerTest : public ::testing::Test {
protected:
    test::HostDir dir{"qmx560-listing"};
    HQMX560 h = nullptr;

    void SetUp() override {
        ASSERT_EQ(1, QMX560SIM_Install(602, 0));
        ASSERT_EQ(1, QMX560SIM_AttachPlayer(0x11BB, 0x9003, 1, (dir.Path() + "media").c_str(), "1.43"));
        QMX560_StartDLL();
        ASSERT_EQ(1, QMX560_Open(&h)) << "error " << QMX560_GetError();
    }
    void TearDown() override {
        if (h != nullptr) {
            QMX560_Close(h);
            QMX560_Free(h);
        }
        QMX560SIM_Uninstall();
    }

    // The next command after a listing is answered as its own: the medium
    // information names the target and counts the current directory.
    void ExpectInStep(int nFiles, int nDirs) {
        QMX560_MEDIUMINFO medium{};
        ASSERT_EQ(1, QMX560_GetMediumInfo(h, QMX560_TARGET_M, &medium)) << "error " << QMX560_GetError();
        EXPECT_EQ('#', medium.abAnswer[0]);
        EXPECT_EQ('M', medium.abAnswer[5]);
        EXPECT_EQ(nFiles, medium.abAnswer[28] * 256 + medium.abAnswer[29]);
        EXPECT_EQ(nDirs, medium.abAnswer[30] * 256 + medium.abAnswer[31]);
        char szPath[300] = {};
        ASSERT_EQ(1, QMX560_GetCurrentDirectory(h, QMX560_TARGET_M, szPath, sizeof szPath));
    }
};

TEST_F(ListingPlayerTest, FreshFormatThenListingThenAnotherCommand) {
    ASSERT_EQ(1, QMX560_Format(nullptr, h, QMX560_TARGET_M));
    QMX560_DRIVEINFO info{};
    QMX560_ENTRY files[4]{};
    int nFiles = 4;
    ASSERT_EQ(1, QMX560_Refresh(h, QMX560_TARGET_M, &info, files, &nFiles));
    EXPECT_EQ(0, nFiles);
    EXPECT_EQ(0, info.nFileCount);
    EXPECT_GT(info.nValue1, 0) << "the volume's size";
    ExpectInStep(0, 0);
}

TEST_F(ListingPlayerTest, DirectoryOfDirectoriesThenAnotherCommand) {
    ASSERT_EQ(1, QMX560_Format(nullptr, h, QMX560_TARGET_M));
    for (const char *lpszName : {"First directory", "Second", "Third one here"})
        ASSERT_EQ(1, QMX560_MakeDirectory(h, QMX560_TARGET_M, lpszName));
    QMX560_DRIVEINFO info{};
    QMX560_ENTRY files[4]{};
    int nFiles = 4;
    ASSERT_EQ(1, QMX560_Refresh(h, QMX560_TARGET_M, &info, files, &nFiles));
    EXPECT_EQ(0, nFiles);
    ExpectInStep(0, 3);

    // The listing with directories sees them, and stays in step too.
    QMX560_ENTRY dirs[4]{};
    int nDirs = 4;
    nFiles = 4;
    ASSERT_EQ(1, QMX560_RefreshEx(h, QMX560_TARGET_M, &info, files, &nFiles, dirs, &nDirs));
    EXPECT_EQ(3, nDirs);
    EXPECT_STREQ("First directory", dirs[0].szLongFileName);
    ExpectInStep(0, 3);
}

}  // namespace
}  // namespace qmx560
