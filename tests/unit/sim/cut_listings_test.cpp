// cut_listings_test.cpp - listings the environment cuts (QMX560_SIM_CUT_LISTINGS):
// the named listings of the process answer their header and every read of their
// slot packets fails, the library's listing then succeeds with the slots missing
// counted, the next command is answered in step, and a value the setting does not
// understand is said once and cuts nothing.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "qmx560sim.h"
#include "qmx560usb.h"
#include "sim/qmx560_sim_env.h"
#include "support/host_dir.h"

namespace qmx560::sim {
namespace {

constexpr int kDirectories = 20;  // their slots take two slot packets

class CutListingsTest : public ::testing::Test {
protected:
    void TearDown() override {
        Close();
        QMX560SIM_Uninstall();
        unsetenv(kSimEnvironment);
        unsetenv(kSimCutListingsEnvironment);
    }
    void Close() {
        if (h == nullptr) return;
        QMX560_Close(h);
        QMX560_Free(h);
        h = nullptr;
    }
    // Starts the library with the player in the scratch folder and the setting, and
    // opens the player; what the start said on standard error.
    std::string Start(const char *lpszCuts) {
        Close();
        QMX560SIM_Uninstall();
        setenv(kSimEnvironment, (scratch.Path() + "player").c_str(), 1);
        setenv(kSimCutListingsEnvironment, lpszCuts, 1);
        ::testing::internal::CaptureStderr();
        QMX560_StartDLL();
        QMX560_StartDLL();  // a second start keeps the simulation
        std::string said = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(1, QMX560_Open(&h)) << "error " << QMX560_GetError();
        return said;
    }
    // Fills the root with directories only, through commands that are no listings.
    void MakeDirectories() {
        for (int n = 1; n <= kDirectories; ++n) {
            char szName[32];
            std::snprintf(szName, sizeof szName, "Folder %02d", n);
            ASSERT_EQ(1, QMX560_MakeDirectory(h, QMX560_TARGET_M, szName)) << "error " << QMX560_GetError();
        }
    }
    struct Listing {
        int nOk = 0;
        int nDirs = 0;
        QMX560_DRIVEINFO info{};
    };
    Listing List() {
        Listing listing;
        QMX560_ENTRY files[4], dirs[kDirectories + 4];
        int nFiles = 4;
        listing.nDirs = kDirectories + 4;
        listing.nOk = QMX560_RefreshEx(h, QMX560_TARGET_M, &listing.info, files, &nFiles, dirs, &listing.nDirs);
        return listing;
    }
    void ExpectWhole(const Listing &listing) {
        EXPECT_EQ(1, listing.nOk);
        EXPECT_EQ(kDirectories, listing.nDirs);
        EXPECT_EQ(0, listing.info.nSlotsMissing);
    }
    void ExpectCut(const Listing &listing) {
        EXPECT_EQ(1, listing.nOk) << "a cut listing still succeeds";
        EXPECT_EQ(0, listing.nDirs);
        EXPECT_GT(listing.info.nSlotsMissing, 16) << "none of its two slot packets arrived";
    }
    // The next command is answered as its own: the medium information names the
    // target and counts the root's directories.
    void ExpectInStep() {
        QMX560_MEDIUMINFO medium{};
        ASSERT_EQ(1, QMX560_GetMediumInfo(h, QMX560_TARGET_M, &medium)) << "error " << QMX560_GetError();
        EXPECT_EQ('M', medium.abAnswer[5]);
        EXPECT_EQ(kDirectories, medium.abAnswer[30] * 256 + medium.abAnswer[31]);
    }

    test::HostDir scratch{"qmx560-cut-listings"};
    HQMX560 h = nullptr;
};

TEST_F(CutListingsTest, TheNamedListingIsCutAndTheOthersAreWhole) {
    EXPECT_EQ("", Start("2"));
    MakeDirectories();
    ExpectWhole(List());
    ExpectCut(List());
    ExpectInStep();
    ExpectWhole(List());
    ExpectWhole(List());
}

TEST_F(CutListingsTest, AListOfListings) {
    EXPECT_EQ("", Start("1,3"));
    MakeDirectories();
    ExpectCut(List());
    ExpectWhole(List());
    ExpectCut(List());
    ExpectWhole(List());
}

// Every read of a cut listing's slot packets fails, however often the host asks,
// and the command after it gets its own answer; the library's listing counts every
// announced slot as missing.
TEST_F(CutListingsTest, AllListingsLoseEverySlotPacketAndThePlayerStaysInStep) {
    EXPECT_EQ("", Start("all"));
    MakeDirectories();
    ASSERT_EQ(1, QMX560_SendCommandEx(h, QMX560_TARGET_M, 0x4747, nullptr, 0));
    unsigned char abPacket[512] = {};
    ASSERT_EQ(512, QMX560_RecvUSB(h, abPacket, sizeof abPacket)) << "the header arrives";
    const int nSlots = abPacket[8] * 256 + abPacket[9];
    ASSERT_GT(nSlots, 16);
    for (int n = 0; n < 3; ++n) EXPECT_EQ(0, QMX560_RecvUSB(h, abPacket, sizeof abPacket)) << "read " << n;
    ExpectInStep();

    Listing listing = List();
    ExpectCut(listing);
    EXPECT_EQ(nSlots, listing.info.nSlotsMissing);
    ExpectInStep();
    char szPath[300] = {};
    EXPECT_EQ(1, QMX560_GetCurrentDirectory(h, QMX560_TARGET_M, szPath, sizeof szPath));
    ExpectCut(List());
}

TEST_F(CutListingsTest, AValueItDoesNotUnderstandIsSaidOnceAndCutsNothing) {
    EXPECT_EQ("QMX560_SIM_CUT_LISTINGS=second is not a list of listings (all, or listing numbers from 1 separated by "
              "commas, as in 2 or 1,3): no listing is cut\n",
              Start("second"));
    MakeDirectories();
    ExpectWhole(List());
    ExpectWhole(List());
    for (const char *lpszCuts : {"0", "1,,2", "1,", ",1", "2 ", " 2", "ALL", "all,1", "-1", "1;2", "99999999999"}) {
        SCOPED_TRACE(lpszCuts);
        EXPECT_EQ("", Start(lpszCuts)) << "said once only";
        ExpectWhole(List());
        ExpectWhole(List());
    }
}

}  // namespace
}  // namespace qmx560::sim
