// attach_test.cpp - attaching the simulated player through the simulation
// interface: what the attach status says of the folder, the claim on the folder
// (one player, one user: a second attach in this process or another is refused
// at once, the claim goes with the player or the process), and the read-only
// player of a folder the user may not write.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <string>
#include <vector>

#include "qmx560sim.h"
#include "qmx560usb.h"
#include "support/host_dir.h"
#include "support/peer_tools.h"

namespace qmx560 {
namespace {

using test::HostDir;

// Runs the attach calls against folders made fresh for each test and compares the return value and
// attach status with what the folder held. The fixture installs the simulation before a test and
// uninstalls it after, and the tests share its handle and scratch folder. A player must be
// attached before the library starts, and the library started before the player is opened. Claims
// between processes are tested with sim_host or a forked child. The read-only checks run in a
// child too, which sends its failures back as text through a pipe.
class AttachTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(1, QMX560SIM_Install(602, 0)); }
    // The handle goes before the simulation it was opened on. Close does nothing when the test
    // opened no player.
    void TearDown() override {
        Close();
        QMX560SIM_Uninstall();
    }
    // Gives back the raw result, 1 or 0, so that a test can expect a refusal. The id is a
    // parameter of its own so that one folder can be tried under two ids.
    int Attach(unsigned int dwUniqueId, const std::string &dir) {
        return QMX560SIM_AttachPlayer(0x11BB, 0x9003, dwUniqueId, dir.c_str(), "1.43");
    }
    // Attaches the player in dir under unique id 1, starts the library and opens it.
    void Open(const std::string &dir) {
        ASSERT_EQ(1, Attach(1, dir));
        QMX560_StartDLL();
        ASSERT_EQ(1, QMX560_Open(&h)) << "error " << QMX560_GetError();
    }
    void Close() {
        if (h == nullptr) return;
        QMX560_Close(h);
        QMX560_Free(h);
        // Cleared so that the Close in TearDown is harmless after a test that closed the player
        // itself.
        h = nullptr;
    }
    // sim_host --status (built beside this program) in its own process with
    // QMX560_SIM=dir: the status its attach found, -1 when it did not run.
    static int StatusInAnotherProcess(const std::string &dir) {
        std::error_code error;
        // Found through the running program's own link, so the working directory does not matter.
        // A failed read leaves an empty path and sets error, which is tested before the path is
        // used.
        std::filesystem::path host = std::filesystem::read_symlink("/proc/self/exe", error).parent_path() / "sim_host";
        if (error) return -1;
        // The variable is set in front of the command, so it holds for the child and not for this
        // process.
        return test::RunTool("QMX560_SIM=" + test::Quote(dir) + " " + test::Quote(host.string()) + " --status").nStatus;
    }
    HQMX560 h = nullptr;
    HostDir scratch{"qmx560-attach"};
};

struct StatusCase {
    const char *lpszName;
    // Called in the test body, because the scratch folder does not exist yet when the cases are
    // listed.
    std::function<std::string(const HostDir &)> prepare;  // makes what the case needs; the path to attach
    int nStatus;
};
// GoogleTest finds this by argument type and shows the case by name in a failure instead of as raw
// bytes.
void PrintTo(const StatusCase &c, std::ostream *os) { *os << c.lpszName; }

class AttachStatusTest : public AttachTest, public ::testing::WithParamInterface<StatusCase> {};

TEST_P(AttachStatusTest, SaysWhatFolderHeld) {
    const StatusCase &c = GetParam();
    std::string path = c.prepare(scratch);
    // Relies on the order of the status values: those up to READ_ONLY mean attached, those above
    // it refused. CREATED thus expects 1 from Attach and NOT_FOLDER expects 0. A new status has to
    // go on the right side of READ_ONLY.
    bool bAttached = c.nStatus <= QMX560SIM_ATTACH_READ_ONLY;
    EXPECT_EQ(bAttached ? 1 : 0, Attach(1, path));
    EXPECT_EQ(c.nStatus, QMX560SIM_GetAttachStatus());
    if (c.nStatus == QMX560SIM_ATTACH_CREATED) {
        // With the trailing slash case this path reads new//M.img, which names the same file.
        EXPECT_TRUE(HostDir::Exists(path + "/M.img"));
        EXPECT_TRUE(HostDir::Exists(path + "/S.img"));
    }
    if (!bAttached) {
        QMX560_StartDLL();
        EXPECT_EQ(0, QMX560_TestConnection()) << "no player is on the bus";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Folders, AttachStatusTest,
    ::testing::Values(
        StatusCase{"MissingFolderIsMade", [](const HostDir &d) { return d.Path() + "new"; }, QMX560SIM_ATTACH_CREATED},
        StatusCase{"MissingFolderWithTrailingSlash", [](const HostDir &d) { return d.Path() + "new/"; },
                   QMX560SIM_ATTACH_CREATED},
        StatusCase{"EmptyFolderGetsANewPlayer",
                   [](const HostDir &d) {
                       // The folder exists but holds no image, and still counts as created: the
                       // status speaks of the player, not of the folder.
                       std::filesystem::create_directory(d.Path() + "empty");
                       return d.Path() + "empty";
                   },
                   QMX560SIM_ATTACH_CREATED},
        StatusCase{"FolderWithItsImages",
                   [](const HostDir &d) {
                       std::filesystem::create_directory(d.Path() + "old");
                       // One image of zero bytes, with no S.img beside it, is enough for the
                       // folder to count as an existing player.
                       d.MakeFile("old/M.img", 0);
                       return d.Path() + "old";
                   },
                   QMX560SIM_ATTACH_OK},
        StatusCase{"PlainFile", [](const HostDir &d) { return d.MakeFile("plain", 10); },
                   QMX560SIM_ATTACH_NOT_FOLDER},
        StatusCase{"ParentMissing", [](const HostDir &d) { return d.Path() + "no/such"; },
                   QMX560SIM_ATTACH_NO_PARENT},
        StatusCase{"EmptyPath", [](const HostDir &) { return std::string(); }, QMX560SIM_ATTACH_FAILED}),
    [](const ::testing::TestParamInfo<StatusCase> &info) { return std::string(info.param.lpszName); });

TEST_F(AttachTest, RefusalsLeaveTheHostAsItWas) {
    std::string file = scratch.MakeFile("plain", 10);
    EXPECT_EQ(0, Attach(1, file));
    EXPECT_EQ(10u, HostDir::Content(file).size());
    EXPECT_EQ(0, Attach(1, scratch.Path() + "no/such"));
    // Looks for the first missing part of the path, which would be there if the attach had begun
    // making parents.
    EXPECT_FALSE(HostDir::Exists(scratch.Path() + "no")) << "no parent is made";
}

// ---- one player, one user ----

TEST_F(AttachTest, SecondAttachOfAFolderInThisProcessIsRefusedUntilTheFirstGoes) {
    std::string dir = scratch.Path() + "player";
    ASSERT_EQ(1, Attach(1, dir));
    // A different id, so the refusal can come from the folder alone and not from an id already
    // taken.
    EXPECT_EQ(0, Attach(2, dir));
    EXPECT_EQ(QMX560SIM_ATTACH_IN_USE, QMX560SIM_GetAttachStatus());
    EXPECT_EQ(0, Attach(3, dir + "/./")) << "another spelling of the same folder";
    EXPECT_EQ(QMX560SIM_ATTACH_IN_USE, QMX560SIM_GetAttachStatus());
    EXPECT_EQ(1, Attach(4, scratch.Path() + "other")) << "another folder is another player";

    // Frees the first folder while player 4 stays attached to the other one.
    ASSERT_EQ(1, QMX560SIM_Detach(1));
    EXPECT_EQ(1, Attach(2, dir)) << "detaching lets go of the folder";
    EXPECT_EQ(QMX560SIM_ATTACH_OK, QMX560SIM_GetAttachStatus()) << "the first attach made the player";
    ASSERT_EQ(1, QMX560SIM_Install(602, 0));  // uninstalls first
    // Same id and same folder as the attach before the install, so this succeeds only if both were
    // given up.
    EXPECT_EQ(1, Attach(2, dir)) << "uninstalling lets go of it too";
}

// Two library processes on one folder at once: the second is refused at once and
// the first goes on, its volume clean.
TEST_F(AttachTest, AnotherProcessIsRefusedAtOnceWhileThePlayerIsAttached) {
    std::string dir = scratch.Path() + "player";
    Open(dir);
    std::string first = scratch.MakeFile("first.bin", 300000);
    ASSERT_EQ(1, QMX560_Download(nullptr, h, QMX560_TARGET_M, first.c_str())) << "error " << QMX560_GetError();

    // Runs between two downloads, so the second one shows that the refused attach did not disturb
    // the open player.
    EXPECT_EQ(QMX560SIM_ATTACH_IN_USE, StatusInAnotherProcess(dir));

    std::string second = scratch.MakeFile("second.bin", 200000);
    ASSERT_EQ(1, QMX560_Download(nullptr, h, QMX560_TARGET_M, second.c_str())) << "error " << QMX560_GetError();
    QMX560_ENTRY aEntries[8];
    // Goes in as the room in the array, 8, and comes back as the number of entries found, 2.
    int nCount = 8;
    ASSERT_EQ(1, QMX560_Refresh(h, QMX560_TARGET_M, nullptr, aEntries, &nCount));
    EXPECT_EQ(2, nCount);
    Close();
    ASSERT_EQ(1, QMX560SIM_Detach(1));
    EXPECT_EQ(QMX560SIM_ATTACH_OK, StatusInAnotherProcess(dir)) << "a detached player is free again";
    // Checked after the detach, when no process holds the image any more. The check is left out
    // where the tool is not installed.
    if (test::HaveTool("fsck.fat")) test::ExpectFsckClean(dir + "/M.img");
}

TEST_F(AttachTest, TheClaimEndsWithTheProcess) {
    std::string dir = scratch.Path() + "player";
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // Attached, then gone without detaching.
        QMX560SIM_Install(602, 0);
        // _exit runs no destructors or exit handlers, so nothing but the end of the process can
        // release the claim, and the scratch folder stays for the parent. The exit code is 0 when
        // the attach worked.
        _exit(QMX560SIM_AttachPlayer(0x11BB, 0x9003, 1, dir.c_str(), "1.43") == 1 ? 0 : 1);
    }
    int nStatus = 0;
    // Waits until the child is gone; attaching earlier would race with its claim.
    ASSERT_EQ(pid, waitpid(pid, &nStatus, 0));
    ASSERT_TRUE(WIFEXITED(nStatus));
    // Without this the last check would also pass if the child had never attached.
    ASSERT_EQ(0, WEXITSTATUS(nStatus));
    EXPECT_EQ(1, Attach(1, dir));
}

// ---- the read-only player ----

// A player with a file, a directory and a font, left in a folder nobody may write.
class ReadOnlyTest : public AttachTest {
protected:
    // Fills the player while its folder can be written, lets go of it, records the bytes and then
    // takes the write permission away.
    void SetUp() override {
        AttachTest::SetUp();
        dir = scratch.Path() + "player";
        out = scratch.Path() + "out";
        Open(dir);
        song = scratch.MakeFile("song.mp3", 70000);
        std::string font = scratch.MakeFile("font.fnt", 1500);
        ASSERT_EQ(1, QMX560_Download(nullptr, h, QMX560_TARGET_M, song.c_str()));
        ASSERT_EQ(1, QMX560_MakeDirectory(h, QMX560_TARGET_M, "Albums"));
        ASSERT_EQ(1, QMX560_DownloadFont(nullptr, h, font.c_str()));
        Close();
        // The player is gone before its files are read, so the recorded bytes are the final ones.
        QMX560SIM_Uninstall();
        for (const char *lpszName : {"M.img", "S.img", "font.bin", "font.name"}) {
            before.push_back(HostDir::Content(dir + "/" + lpszName));
            ASSERT_EQ(0, chmod((dir + "/" + lpszName).c_str(), 0444));
        }
        ASSERT_EQ(0, chmod(dir.c_str(), 0555));
        std::filesystem::create_directory(out);
        // The child may run as another user and must be able to put its output here. chmod is used
        // because the process's umask can narrow the mode of a new folder.
        ASSERT_EQ(0, chmod(out.c_str(), 0777));
        // Lets that user pass through the scratch folder to the player and the output.
        ASSERT_EQ(0, chmod(scratch.Path().c_str(), 0755));
    }
    void TearDown() override {
        AttachTest::TearDown();
        // Entries of a 0555 folder cannot be deleted by an ordinary user, so the permission
        // returns before the scratch folder goes.
        chmod(dir.c_str(), 0755);
    }
    std::string dir, out, song;
    // In the order M.img, S.img, font.bin, font.name, which the comparison at the end of the test
    // repeats.
    std::vector<std::vector<uint8_t>> before;
};

// Every failed check of the read-only player, as text (run in a child process,
// which gives up the administrator's rights first: they write anything).
std::vector<std::string> CheckReadOnlyPlayer(const std::string &dir, const std::string &out,
                                             const std::vector<uint8_t> &song) {
    // Collected as text because GoogleTest failures recorded in a forked child do not reach the
    // parent.
    std::vector<std::string> failures;
    auto check = [&](bool bOk, const std::string &what) {
        if (!bOk) failures.push_back(what + " (error " + std::to_string(QMX560_GetError()) + ", internal " +
                                     std::to_string(QMX560_GetInternalError()) + ")");
    };
    // A refusal needs all three: result 0, the internal error code, and 24 as the internal error.
    auto refused = [&](int nResult, const std::string &what) {
        check(nResult == 0 && QMX560_GetError() == QMX560USB_ERR_INTERNAL && QMX560_GetInternalError() == 24,
              what + " is refused as not permitted");
        // Cleared so that the codes of one refusal cannot satisfy the check of the next.
        QMX560_SetError(0);
        QMX560_SetInternalError(0);
    };
    if (QMX560SIM_Install(602, 0) != 1) return {"install"};
    check(QMX560SIM_AttachPlayer(0x11BB, 0x9003, 1, dir.c_str(), "1.43") == 1, "attach");
    check(QMX560SIM_GetAttachStatus() == QMX560SIM_ATTACH_READ_ONLY, "attach status read-only");
    QMX560_StartDLL();
    HQMX560 h = nullptr;
    if (QMX560_Open(&h) != 1) return {"open"};

    // What reads works.
    QMX560_ENTRY aFiles[4], aDirs[4];
    // Room on the way in, number found on the way out. The entries themselves supply the file size
    // and first cluster used further down.
    int nFiles = 4, nDirs = 4;
    check(QMX560_RefreshEx(h, QMX560_TARGET_M, nullptr, aFiles, &nFiles, aDirs, &nDirs) == 1, "listing");
    check(nFiles == 1 && nDirs == 1, "the file and the directory are listed");
    std::string copy = out + "/song.mp3";
    check(QMX560_Upload(nullptr, h, QMX560_TARGET_M, 0, copy.c_str(), nullptr, aFiles[0].dwFileSize,
                        QMX560_UPLOAD_PLAIN) == 1,
          "upload");
    check(HostDir::Content(copy) == song, "the uploaded bytes");
    QMX560_MEDIUMINFO info;
    check(QMX560_GetMediumInfo(h, QMX560_TARGET_M, &info) == 1, "medium information");
    QMX560_FONTINFO font;
    check(QMX560_GetFontInfo(h, &font) == 1, "font information");
    // 1500 is the size of the font file that SetUp loaded.
    check(QMX560_UploadFont(nullptr, h, (out + "/font").c_str(), nullptr, 1500) == 1, "font upload");
    check(QMX560_UploadRawDataLogical(nullptr, h, QMX560_TARGET_M, 0, 4, (out + "/raw").c_str(), nullptr, 2048) == 1,
          "raw read");
    check(QMX560_ChangeDirectory(h, QMX560_TARGET_M, static_cast<int>(aDirs[0].dwFirstCluster)) == 1,
          "changing directory");
    // Back to where the song and Albums lie, since the writes below and the last listing refer to
    // them.
    check(QMX560_ChangeDirectory(h, QMX560_TARGET_M, 0) == 1, "changing back");

    // What writes is refused; long names make the write and the renames irregular
    // commands of several packets, which the player takes whole before refusing.
    const std::string longName = std::string(200, 'n') + ".txt";
    std::string fresh = out + "/" + longName;
    // The temporary stream closes at the end of the statement, so the text is in the file before a
    // download reads it.
    std::ofstream(fresh) << "fresh";
    refused(QMX560_Download(nullptr, h, QMX560_TARGET_M, fresh.c_str()), "download");
    refused(QMX560_Download(nullptr, h, QMX560_TARGET_S, fresh.c_str()), "download to S");
    refused(QMX560_Delete(nullptr, h, QMX560_TARGET_M, 0, nullptr), "delete");
    refused(QMX560_Rename(h, QMX560_TARGET_M, 0, longName.c_str(), &aFiles[0]), "rename");
    refused(QMX560_Replace(h, QMX560_TARGET_M, 0, 0), "replace");
    refused(QMX560_MakeDirectory(h, QMX560_TARGET_M, "New"), "making a directory");
    refused(QMX560_RemoveDirectory(h, QMX560_TARGET_M, static_cast<int>(aDirs[0].dwFirstCluster)),
            "removing a directory");
    refused(QMX560_RenameDirectory(h, QMX560_TARGET_M, longName.c_str(), &aDirs[0]), "renaming a directory");
    refused(QMX560_Format(nullptr, h, QMX560_TARGET_M), "format");
    refused(QMX560_FormatLow(nullptr, h, QMX560_TARGET_M), "low-level format");
    refused(QMX560_DownloadFont(nullptr, h, fresh.c_str()), "font download");
    refused(QMX560_EraseFont(h), "font erase");
    refused(QMX560_UpgradeFirmware(nullptr, h, 1, 0, fresh.c_str(), nullptr), "firmware upgrade");
    // Set again because the first listing overwrote it with its count.
    nFiles = 4;
    // Still one file: neither the refused download nor the refused delete changed the listing.
    check(QMX560_Refresh(h, QMX560_TARGET_M, nullptr, aFiles, &nFiles) == 1 && nFiles == 1,
          "the player goes on after the refusals");
    QMX560_Close(h);
    QMX560_Free(h);
    QMX560SIM_Uninstall();
    return failures;
}

TEST_F(ReadOnlyTest, ReadsWorkAndEveryWriteIsRefused) {
    int afd[2];
    // Made before the fork so that both processes hold its ends.
    ASSERT_EQ(0, pipe(afd));
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        close(afd[0]);
        // The group goes first, since a process that has given up the administrator's user id may
        // no longer change it. Any other user skips this, as the file modes bind them already.
        // Code 100 tells this failure from the others.
        if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(100);
        std::string report;
        for (const std::string &failure : CheckReadOnlyPlayer(dir, out, HostDir::Content(song)))
            report += failure + "\n";
        // An empty report writes 0 bytes, which is no error.
        if (write(afd[1], report.data(), report.size()) < 0) _exit(101);
        // Keeps the child from returning into the test runner or destroying the scratch folder the
        // parent still uses.
        _exit(0);
    }
    // While the parent held this end open, its read loop would never see the end of the pipe.
    close(afd[1]);
    std::string report;
    char acBuffer[512];
    // Drained before waiting: a report larger than the pipe holds would block the child in write
    // while the parent waited for it to exit.
    for (ssize_t n; (n = read(afd[0], acBuffer, sizeof acBuffer)) > 0;) report.append(acBuffer, static_cast<size_t>(n));
    close(afd[0]);
    int nStatus = 0;
    ASSERT_EQ(pid, waitpid(pid, &nStatus, 0));
    ASSERT_TRUE(WIFEXITED(nStatus));
    EXPECT_EQ(0, WEXITSTATUS(nStatus));
    // Comparing the text itself puts the failed checks into the test's message.
    EXPECT_EQ("", report);

    int i = 0;
    for (const char *lpszName : {"M.img", "S.img", "font.bin", "font.name"})
        EXPECT_EQ(before[i++], HostDir::Content(dir + "/" + lpszName)) << lpszName << " is as it was";
    if (test::HaveTool("fsck.fat")) test::ExpectFsckClean(dir + "/M.img");
}

}  // namespace
}  // namespace qmx560
