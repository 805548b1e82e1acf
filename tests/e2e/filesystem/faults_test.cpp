// faults_test.cpp - transfers that do not run to their end, against the simulated
// player: Cancel pressed in the progress window mid-transfer (error 14, the abort
// request on the wire, no partial file on either side), failed, short and timed-out
// transfers on the bus (error 4; a reselection clears what the player was left
// with), and host files that cannot be opened, read, created or written (error 6).
#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

#include "e2e_fs.h"
#include "sim/sim_bus.h"
#include "sim/sim_install.h"
#include "support/fake_platform.h"
#include "support/recording_windows.h"

namespace qmx560::e2e {
namespace {

constexpr int kCancel = 2;

class FaultTest : public PlayerFsTest {
protected:
    // The player, opened, with the bus's log on.
    void Start(const char *lpszFirmware = "1.43") {
        PlayerFsTest::Start(lpszFirmware);
        Bus().EnableLog();
    }
    sim::SimBus &Bus() { return *sim::InstalledBus(); }
    int Aborts() {
        static const uint8_t kAbort[8] = {0x40, 0x01, 0, 0, 0, 0, 0, 0};
        int n = 0;
        for (const sim::SimTransfer &t : Bus().Log(kUniqueId))
            if (t.kind == sim::SimTransfer::Control && std::equal(kAbort, kAbort + 8, t.abSetup)) ++n;
        return n;
    }
    void Inject(sim::SimFault::Kind kind, sim::SimFault::Direction direction, uint32_t nSkip, uint32_t dwCount = 0) {
        sim::SimFault fault;
        fault.kind = kind;
        fault.direction = direction;
        fault.nSkip = nSkip;
        fault.dwCount = dwCount;
        Bus().InjectFault(kUniqueId, fault);
    }
    int Upload(int nIndex, const std::string &sOut, uint32_t dwSize) {
        return QMX560_Upload(nullptr, h, QMX560_TARGET_M, nIndex, sOut.c_str(), nullptr, dwSize, QMX560_UPLOAD_PLAIN);
    }
};

// ---- Cancel ----

TEST_F(FaultTest, CancelDuringDownloadLeavesNoFileOnThePlayer) {
    Start();
    std::string sPath = HostFile("big file.bin", 5 * kMiB);
    test::RecordingWindows windows;
    windows.PressAtPump(3, kCancel);  // window creation and ranging pump first, then the first block's update
    EXPECT_EQ(0, QMX560_Download(nullptr, h, QMX560_TARGET_M, sPath.c_str()));
    EXPECT_EQ(QMS560USB_ERR_USERBREAK, QMX560_GetError());
    EXPECT_EQ(1, Aborts());
    EXPECT_FALSE(windows.Alive(windows.LastCreated()));
    EXPECT_TRUE(Files().empty());
    if (HavePeers()) ExpectFsckClean();
    EXPECT_EQ(5 * kMiB, ReadBytes(sPath).size());  // the host file is untouched
    ASSERT_TRUE(Put(sPath));                       // and the name is free again
    EXPECT_EQ(ReadBytes(sPath), Get("big file.bin"));
}

TEST_F(FaultTest, CancelDuringUploadLeavesNoHostFile) {
    Start();
    std::string sPath = HostFile("big file.bin", 3 * kMiB + 5);
    ASSERT_TRUE(Put(sPath));
    std::string sOut = HostDir() + "/received.bin";
    {
        test::RecordingWindows windows;
        windows.PressAtPump(5, kCancel);  // after the first block
        EXPECT_EQ(0, Upload(0, sOut, 3 * kMiB + 5));
        EXPECT_EQ(QMS560USB_ERR_USERBREAK, QMX560_GetError());
    }
    EXPECT_EQ(1, Aborts());
    EXPECT_FALSE(Exists(sOut));
    // The player dropped the rest of its data: the next command is answered in step.
    EXPECT_EQ(ReadBytes(sPath), Get("big file.bin"));
}

// ---- the bus ----

struct BusFaultCase {
    const char *lpszName;
    bool bDownload;
    sim::SimFault::Kind kind;
    sim::SimFault::Direction direction;
    uint32_t nSkip;  // transfers of that direction that pass first
};

class BusFaultTest : public FaultTest, public ::testing::WithParamInterface<BusFaultCase> {};

// The call fails with error 4, and the reselection that follows clears the player.
TEST_P(BusFaultTest, FailsWithError4) {
    const BusFaultCase &c = GetParam();
    Start();
    std::string sPath = HostFile("file.bin", 100000);
    std::string sOut = HostDir() + "/out.bin";
    if (!c.bDownload) {
        ASSERT_TRUE(Put(sPath));
    }
    Inject(c.kind, c.direction, c.nSkip, 100);
    int nResult = c.bDownload ? QMX560_Download(nullptr, h, QMX560_TARGET_M, sPath.c_str()) : Upload(0, sOut, 100000);
    EXPECT_EQ(0, nResult);
    EXPECT_EQ(QMX560USB_ERR_USB, QMX560_GetError());
    EXPECT_FALSE(Exists(sOut));
    Bus().ClearFaults(kUniqueId);
    Reopen();
    // A download cut short leaves no file; an upload's file stays whole.
    std::vector<QMX560_ENTRY> files = Files();
    EXPECT_EQ(c.bDownload ? 0u : 1u, files.size());
    if (!c.bDownload) {
        EXPECT_EQ(ReadBytes(sPath), Get("file.bin"));
    }
    if (HavePeers()) ExpectFsckClean();
}

INSTANTIATE_TEST_SUITE_P(
    Transfers, BusFaultTest,
    ::testing::Values(
        BusFaultCase{"DownloadAnnouncementFails", true, sim::SimFault::Fail, sim::SimFault::BulkOut, 0},
        BusFaultCase{"DownloadAcknowledgementTimesOut", true, sim::SimFault::Timeout, sim::SimFault::BulkIn, 0},
        BusFaultCase{"DownloadSecondBlockFails", true, sim::SimFault::Fail, sim::SimFault::BulkOut, 2},
        BusFaultCase{"DownloadThirdBlockShort", true, sim::SimFault::Short, sim::SimFault::BulkOut, 3},
        BusFaultCase{"UploadCommandFails", false, sim::SimFault::Fail, sim::SimFault::BulkOut, 0},
        BusFaultCase{"UploadSecondAcknowledgementFails", false, sim::SimFault::Fail, sim::SimFault::BulkIn, 1},
        BusFaultCase{"UploadFirstBlockTimesOut", false, sim::SimFault::Timeout, sim::SimFault::BulkIn, 2},
        BusFaultCase{"UploadSecondBlockFails", false, sim::SimFault::Fail, sim::SimFault::BulkIn, 3}),
    [](const auto &info) { return std::string(info.param.lpszName); });

// ---- host files ----

TEST_F(FaultTest, DownloadOfAMissingHostFile) {
    Start();
    EXPECT_EQ(0, QMX560_Download(nullptr, h, QMX560_TARGET_M, (HostDir() + "/missing.bin").c_str()));
    EXPECT_EQ(QMX560USB_ERR_WINDOWS, QMX560_GetError());
    EXPECT_EQ(static_cast<unsigned>(ENOENT), QMX560_GetWindowsError());
    EXPECT_TRUE(Files().empty());
}

TEST_F(FaultTest, HostFileReadFailsMidDownload) {
    Start();
    std::string sPath = HostFile("file.bin", 100000);
    {
        test::FaultyFiles faulty;
        faulty.nFailReadAt = 2;
        faulty.dwCode = EIO;
        EXPECT_EQ(0, Put(sPath));
    }
    // Part of the file went out: a transfer failure, with the host file's code kept.
    EXPECT_EQ(QMX560USB_ERR_USB, QMX560_GetError());
    EXPECT_EQ(static_cast<unsigned>(EIO), QMX560_GetWindowsError());
    EXPECT_EQ(1, Aborts());
    EXPECT_TRUE(Files().empty());  // the player dropped the partial file
    if (HavePeers()) ExpectFsckClean();
}

TEST_F(FaultTest, HostFileWriteFailsMidUpload) {
    Start();
    std::string sPath = HostFile("file.bin", 100000);
    ASSERT_TRUE(Put(sPath));
    std::string sOut = HostDir() + "/out.bin";
    {
        test::FaultyFiles faulty;
        faulty.nFailWriteAt = 1;
        faulty.dwCode = ENOSPC;
        EXPECT_EQ(0, Upload(0, sOut, 100000));
    }
    EXPECT_EQ(QMX560USB_ERR_WINDOWS, QMX560_GetError());
    EXPECT_EQ(static_cast<unsigned>(ENOSPC), QMX560_GetWindowsError());
    EXPECT_FALSE(Exists(sOut));
    EXPECT_EQ(ReadBytes(sPath), Get("file.bin"));  // all data was taken: in step
}

TEST_F(FaultTest, HostFileCannotBeCreatedForUpload) {
    Start();
    std::string sPath = HostFile("file.bin", 100000);
    ASSERT_TRUE(Put(sPath));
    EXPECT_EQ(0, Upload(0, HostDir() + "/no such folder/out.bin", 100000));
    EXPECT_EQ(QMX560USB_ERR_WINDOWS, QMX560_GetError());
    EXPECT_EQ(static_cast<unsigned>(ENOENT), QMX560_GetWindowsError());
    EXPECT_EQ(1, Aborts());
    EXPECT_EQ(ReadBytes(sPath), Get("file.bin"));
}

}  // namespace
}  // namespace qmx560::e2e
