// host_faults_test.cpp - host files that fail under every operation that reads or
// writes one: the file cannot be opened or created, the n-th read or write fails,
// comes back short, or finds the disk full. A failure leaves error 6 with the
// system code (error 4 with it for a file that fails while its data is being
// sent: part of it may have reached the player), no file of the operation's
// making on the host (the temporary file of the converting upload modes
// included), no window and no descriptor, the session in step (the next command
// gets its own answer), the player's tree as it was (or, for a download, whole
// as after a clean run) and its volume fsck.fat-clean; the handle reopened works.
#include <stdlib.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "fault_session.h"
#include "support/fake_platform.h"
#include "support/peer_tools.h"

namespace qmx560::faults {
namespace {

struct HostOp {
    const char *lpszName;
    bool bReads;  // reads the host file named by *lpsPath; else creates it
    int nMidwayError;  // the error of a read or write that fails once the data moves
    // The session is in step after such a failure (the player left its data phase).
    bool bInStepAfterMidway;
    std::function<void(Session &)> before;
    std::function<int(Session &, const std::string &sPath)> run;
};

int g_nSong = -1;

const std::vector<HostOp> &HostOps() {
    static const std::vector<HostOp> ops = {
        {"Download", true, QMX560USB_ERR_USB, true, nullptr,
         [](Session &s, const std::string &p) { return QMX560_Download(nullptr, s.h, QMX560_TARGET_M, p.c_str()); }},
        {"UpgradeBootCode", true, QMX560USB_ERR_USB, true, nullptr,
         [](Session &s, const std::string &p) { return QMX560_UpgradeFirmware(nullptr, s.h, 1, 0, p.c_str(), "boot"); }},
        {"UpgradeCodec", true, QMX560USB_ERR_USB, true, nullptr,
         [](Session &s, const std::string &p) { return QMX560_UpgradeFirmware(nullptr, s.h, 0, 0, p.c_str(), "codec"); }},
        {"DownloadFont", true, QMX560USB_ERR_USB, true, nullptr,
         [](Session &s, const std::string &p) { return QMX560_DownloadFont(nullptr, s.h, p.c_str()); }},
        {"UploadPlain", false, QMX560USB_ERR_WINDOWS, true, [](Session &s) { g_nSong = s.IndexOf("song.mp3"); },
         [](Session &s, const std::string &p) {
             return QMX560_Upload(nullptr, s.h, QMX560_TARGET_M, g_nSong, p.c_str(), nullptr,
                                  static_cast<unsigned>(s.song.size()), QMX560_UPLOAD_PLAIN);
         }},
        {"UploadMvf", false, QMX560USB_ERR_WINDOWS, true, [](Session &s) { g_nSong = s.IndexOf("song.mp3"); },
         [](Session &s, const std::string &p) {
             return QMX560_Upload(nullptr, s.h, QMX560_TARGET_M, g_nSong, p.c_str(), nullptr,
                                  static_cast<unsigned>(s.song.size()), QMX560_UPLOAD_MVF);
         }},
        {"UploadAdpcm", false, QMX560USB_ERR_WINDOWS, true, [](Session &s) { g_nSong = s.IndexOf("song.mp3"); },
         [](Session &s, const std::string &p) {
             return QMX560_Upload(nullptr, s.h, QMX560_TARGET_M, g_nSong, p.c_str(), nullptr,
                                  static_cast<unsigned>(s.song.size()), QMX560_UPLOAD_ADPCM);
         }},
        {"UploadFont", false, QMX560USB_ERR_WINDOWS, true, nullptr,
         [](Session &s, const std::string &p) { return QMX560_UploadFont(nullptr, s.h, p.c_str(), nullptr, s.dwFontSize); }},
        {"UploadRawData", false, QMX560USB_ERR_WINDOWS, true, nullptr,
         [](Session &s, const std::string &p) {
             return QMX560_UploadRawData(nullptr, s.h, QMX560_TARGET_M, 0, 8, p.c_str(), nullptr, 4096, 0);
         }},
        {"UploadRawDataLogical", false, QMX560USB_ERR_WINDOWS, true, nullptr,
         [](Session &s, const std::string &p) {
             return QMX560_UploadRawDataLogical(nullptr, s.h, QMX560_TARGET_M, 0, 8, p.c_str(), nullptr, 4096);
         }},
        {"UploadRawDataPhysical", false, QMX560USB_ERR_WINDOWS, true, nullptr,
         [](Session &s, const std::string &p) {
             return QMX560_UploadRawDataPhysical(nullptr, s.h, QMX560_TARGET_M, 0, 8, p.c_str(), nullptr, 4096);
         }},
    };
    return ops;
}

// The host file each reading operation sends.
std::string Source(const char *lpszOp) {
    std::string op = lpszOp;
    if (op == "Download") return "new track.mp3";
    if (op == "UpgradeBootCode") return "boot.img";
    if (op == "UpgradeCodec") return "codec.img";
    return "new.fnt";
}

enum class Fault { Fail, Short, DiskFull };
struct HostCase {
    size_t nOp;
    Fault fault;
};

class HostFaults : public ::testing::TestWithParam<HostCase> {
protected:
    void SetUp() override {
        if (const char *lpszOld = std::getenv("TMPDIR")) m_oldTmp = lpszOld;
        if (!test::HaveTool("fsck.fat")) GTEST_SKIP() << "dosfstools missing";
    }
    void TearDown() override {
        if (m_oldTmp.empty()) unsetenv("TMPDIR");
        else setenv("TMPDIR", m_oldTmp.c_str(), 1);
    }
    std::string m_oldTmp;
    // The next command on the same handle gets its own answer, not data of the
    // transfer that failed.
    static void ExpectInStep(Session &s) {
        QMX560_MEDIUMINFO medium{};
        EXPECT_EQ(1, QMX560_GetMediumInfo(s.h, QMX560_TARGET_M, &medium)) << "error " << QMX560_GetError();
        EXPECT_EQ('M', medium.abAnswer[5]) << "the next command met another command's answer";
    }
    // A session with its temporary folder of its own, so that a temporary file
    // left behind shows.
    void Begin(Session &s) {
        std::filesystem::create_directories(s.Dir() + "/tmp");
        setenv("TMPDIR", (s.Dir() + "/tmp").c_str(), 1);
        ASSERT_NO_FATAL_FAILURE(s.Start());
        ASSERT_NO_FATAL_FAILURE(s.Prepare());
    }
    std::string Target(Session &s, const HostOp &op) {
        return op.bReads ? s.HostPath(Source(op.lpszName)) : s.HostPath("received.bin");
    }
    // What every failure must leave: its error with the code, nothing of its own
    // on the host, no window or descriptor, the session in step; the tree as
    // before (or whole as after).
    void ExpectCleanFailure(Session &s, const HostOp &op, int nError, int nResult, uint32_t dwCode,
                            const Tree &before, const Tree &after, int nDescriptors) {
        if (nResult == 0) {
            EXPECT_EQ(nError, QMX560_GetError());
            if (dwCode != 0) {
                EXPECT_EQ(dwCode, QMX560_GetWindowsError());
            }
            if (!op.bReads) {
                EXPECT_FALSE(Exists(Target(s, op))) << "a failure left its host file";
            }
        }
        EXPECT_TRUE(std::filesystem::is_empty(s.Dir() + "/tmp")) << "a temporary file was left";
        EXPECT_EQ(0, s.WindowsAlive());
        EXPECT_EQ(nDescriptors, s.OpenDescriptors()) << "a file left open";
        if (op.bInStepAfterMidway) ExpectInStep(s);
        s.windows.reset();
        ASSERT_NO_FATAL_FAILURE(s.Reopen());
        s.ExpectFsckClean();
        Tree now = s.Snapshot();
        if (nResult == 1) {
            EXPECT_EQ(after, now);
        } else {
            EXPECT_TRUE(now == before || now == after) << "the tree is neither as before nor as after";
        }
    }
};

TEST_P(HostFaults, AtEveryReadOrWrite) {
    const HostOp &op = HostOps()[GetParam().nOp];
    const Fault fault = GetParam().fault;
    // The clean run: how many reads or writes.
    int nCalls = 0;
    Tree before, after;
    {
        Session s;
        ASSERT_NO_FATAL_FAILURE(Begin(s));
        before = s.Snapshot();
        if (op.before) op.before(s);
        test::FaultyFiles counting;
        ASSERT_EQ(1, op.run(s, Target(s, op))) << "error " << QMX560_GetError();
        nCalls = op.bReads ? counting.nReads : counting.nWrites;
        ASSERT_NO_FATAL_FAILURE(s.Reopen());
        after = s.Snapshot();
    }
    ASSERT_GT(nCalls, 0);
    RecordProperty("calls", nCalls);
    for (int n = 0; n < nCalls; ++n) {
        SCOPED_TRACE(std::string(op.lpszName) + (op.bReads ? ", read " : ", write ") + std::to_string(n));
        Session s;
        ASSERT_NO_FATAL_FAILURE(Begin(s));
        if (op.before) op.before(s);
        s.windows = std::make_unique<test::RecordingWindows>();
        int nDescriptors = s.OpenDescriptors();
        int nResult;
        uint32_t dwCode = fault == Fault::DiskFull ? ENOSPC : (fault == Fault::Fail ? EIO : 0);
        {
            test::FaultyFiles faulty;
            (op.bReads ? faulty.nFailReadAt : faulty.nFailWriteAt) = n;
            faulty.bShort = fault == Fault::Short;
            faulty.dwCode = dwCode;
            nResult = op.run(s, Target(s, op));
        }
        if (fault != Fault::Short) {
            EXPECT_EQ(0, nResult) << "a failed host call went unseen";
        }
        ASSERT_NO_FATAL_FAILURE(
            ExpectCleanFailure(s, op, op.nMidwayError, nResult, dwCode, before, after, nDescriptors));
        if (HasFatalFailure()) return;
    }
}

class HostFileMissing : public HostFaults {};

TEST_P(HostFileMissing, CannotBeOpenedOrCreated) {
    const HostOp &op = HostOps()[GetParam().nOp];
    Session s;
    ASSERT_NO_FATAL_FAILURE(Begin(s));
    Tree before = s.Snapshot();
    if (op.before) op.before(s);
    s.windows = std::make_unique<test::RecordingWindows>();
    int nDescriptors = s.OpenDescriptors();
    std::string path = s.HostPath(op.bReads ? "missing.bin" : "no such folder/received.bin");
    EXPECT_EQ(0, op.run(s, path));
    EXPECT_EQ(QMX560USB_ERR_WINDOWS, QMX560_GetError());
    EXPECT_EQ(static_cast<unsigned>(ENOENT), QMX560_GetWindowsError());
    EXPECT_FALSE(Exists(path));
    EXPECT_TRUE(std::filesystem::is_empty(s.Dir() + "/tmp"));
    EXPECT_EQ(0, s.WindowsAlive());
    EXPECT_EQ(nDescriptors, s.OpenDescriptors());
    // An upload whose file cannot be created leaves the player's data unread: the
    // abort request ends it, and the next command gets its own answer.
    ExpectInStep(s);
    s.windows.reset();
    ASSERT_NO_FATAL_FAILURE(s.Reopen());
    s.ExpectFsckClean();
    EXPECT_EQ(before, s.Snapshot());
}

std::vector<HostCase> AllHostCases() {
    std::vector<HostCase> cases;
    for (size_t i = 0; i < HostOps().size(); ++i)
        for (Fault f : {Fault::Fail, Fault::Short, Fault::DiskFull})
            if (f != Fault::DiskFull || !HostOps()[i].bReads) cases.push_back({i, f});  // a full disk fails writes
    return cases;
}

std::vector<HostCase> OneCasePerOperation() {
    std::vector<HostCase> cases;
    for (size_t i = 0; i < HostOps().size(); ++i) cases.push_back({i, Fault::Fail});
    return cases;
}

std::string HostCaseName(const ::testing::TestParamInfo<HostCase> &info) {
    static const char *const kNames[] = {"Fail", "Short", "DiskFull"};
    return std::string(HostOps()[info.param.nOp].lpszName) + "_" + kNames[static_cast<int>(info.param.fault)];
}

std::string OperationName(const ::testing::TestParamInfo<HostCase> &info) {
    return HostOps()[info.param.nOp].lpszName;
}

INSTANTIATE_TEST_SUITE_P(Operations, HostFaults, ::testing::ValuesIn(AllHostCases()), HostCaseName);
INSTANTIATE_TEST_SUITE_P(Operations, HostFileMissing, ::testing::ValuesIn(OneCasePerOperation()), OperationName);

}  // namespace
}  // namespace qmx560::faults
