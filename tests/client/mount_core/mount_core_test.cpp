// mount_core_test.cpp - the mount's file system driven in process, without FUSE,
// against the simulated player: a file created, written and closed is sent whole;
// every spelling of a name reaches one file; a file open for writing follows a
// rename in case only; a write the stage could not take sends nothing; a rename
// over a file loses neither file wherever the player goes away in it; sends in a
// row ask the free space once; what was listed follows every change; a listing
// that came incomplete is EIO, never a missing name; a name the player cannot
// hold is an invalid argument where it is made; letters beyond ASCII keep their
// case, as on the player; a send nobody waits for is announced on the desktop.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "host_output.h"
#include "mount_fs.h"
#include "progress.h"
#include "qmx560sim.h"
#include "session.h"
#include "support/host_dir.h"
#include "transfers.h"

using namespace qmx560::cli;

namespace {

constexpr unsigned int kPlayerId = 7;

// The kernel's side as a test sees it: what the mount told it, and no end.
class RecordingKernel : public KernelSide {
public:
    void Invalidate(const std::string &strPath) override { told.push_back(strPath); }
    void Drain() override {}
    bool Ended() const override { return false; }
    std::vector<std::string> told;
};

class MountCoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        unsetenv("QMX560_SIM");
        unsetenv("QMX560_SIM_CUT_LISTINGS");
        setenv("XDG_STATE_HOME", m_host.Path().c_str(), 1);
        ASSERT_EQ(1, QMX560SIM_Install(602, 0));
        Plug("1.43");
        ASSERT_NO_FATAL_FAILURE(Mount());
    }
    void TearDown() override { Unmount(); }

    std::string Media() const { return m_host.Path() + "player"; }
    void Plug(const char *lpszFirmware) {
        ASSERT_EQ(1, QMX560SIM_AttachPlayer(0x11BB, 0x9003, kPlayerId, Media().c_str(), lpszFirmware));
    }
    // The player opened by a session of its own and served by a file system.
    void Mount() {
        InstallWindowCallback(true);
        Options options;
        options.bQuiet = true;
        m_session = std::make_unique<Session>(options);
        ASSERT_NO_THROW(m_session->Open());
        m_stages = std::make_unique<TempDir>();
        m_fs = std::make_unique<MountFs>(*m_session, MountSettings{}, m_kernel, m_stages->Path());
    }
    void Unmount() {
        if (m_fs) m_fs->Stop();
        m_fs.reset();
        m_stages.reset();
        m_session.reset();
    }

    // create, write (in pieces of at most 64 KiB) and close: the close's result.
    int Put(const std::string &strPath, const std::string &strData) {
        FileId id = 0;
        int nResult = m_fs->Create(strPath, O_WRONLY | O_CREAT | O_TRUNC, &id);
        if (nResult != 0) return nResult;
        EXPECT_EQ(0, WriteAll(id, strData, 0));
        return Close(id);
    }
    int WriteAll(FileId id, const std::string &strData, off_t nFrom) {
        for (size_t n = 0; n < strData.size();) {
            size_t nPiece = std::min<size_t>(65536, strData.size() - n);
            int nWritten = m_fs->Write(id, strData.data() + n, nPiece, nFrom + static_cast<off_t>(n));
            if (nWritten < 0) return nWritten;
            n += static_cast<size_t>(nWritten);
        }
        return 0;
    }
    int Close(FileId id) {
        int nFlushed = m_fs->Flush(id);
        int nReleased = m_fs->Release(id);
        return nFlushed != 0 ? nFlushed : nReleased;
    }
    // The file's bytes through the mount, or "error N".
    std::string Read(const std::string &strPath) {
        FileId id = 0;
        bool bDirect = false;
        if (int nResult = m_fs->Open(strPath, O_RDONLY, &id, &bDirect)) return "error " + std::to_string(-nResult);
        std::string strData;
        char abBuffer[65536];
        for (;;) {
            int n = m_fs->Read(id, abBuffer, sizeof abBuffer, static_cast<off_t>(strData.size()));
            if (n <= 0) {
                if (n < 0) strData = "error " + std::to_string(-n);
                break;
            }
            strData.append(abBuffer, static_cast<size_t>(n));
        }
        m_fs->Release(id);
        return strData;
    }
    // A directory's names through the mount, sorted, or {"error N"}.
    std::vector<std::string> Names(const std::string &strDir) {
        std::vector<std::string> names;
        int nResult = m_fs->Readdir(strDir, 0, [&](const char *lpszName, const struct stat *, off_t) {
            std::string strName = lpszName;
            if (strName != "." && strName != "..") names.push_back(strName);
            return true;
        });
        if (nResult != 0) return {"error " + std::to_string(-nResult)};
        std::sort(names.begin(), names.end());
        return names;
    }
    // What the player itself lists in its root, through the session (the file system gone).
    std::vector<std::string> PlayerNames() {
        Unmount();
        Options options;
        options.bQuiet = true;
        Session session(options);
        session.Open();
        std::vector<std::string> names;
        for (const QMX560_ENTRY &entry : session.List().files) names.push_back(DisplayName(entry));
        std::sort(names.begin(), names.end());
        return names;
    }
    static std::string Bytes(size_t nSize, char cSeed) {
        std::string strData(nSize, '\0');
        for (size_t n = 0; n < nSize; ++n) strData[n] = static_cast<char>(cSeed + n * 7 + n / 251);
        return strData;
    }

    qmx560::test::HostDir m_host{"qmx560_mount_core"};
    unsigned int m_nPut = 0;
    RecordingKernel m_kernel;
    std::unique_ptr<Session> m_session;
    std::unique_ptr<TempDir> m_stages;
    std::unique_ptr<MountFs> m_fs;
};

TEST_F(MountCoreTest, CreateWriteCloseSendsTheFileWholeAtItsClose) {
    const std::string strSong = Bytes(300000, 'a');  // several blocks of the player's transfers
    FileId id = 0;
    ASSERT_EQ(0, m_fs->Create("/Song one.mp3", O_WRONLY | O_CREAT | O_TRUNC, &id));
    ASSERT_EQ(0, WriteAll(id, strSong, 0));
    // Staged: the name shows the data, and nothing has gone to the player yet.
    struct stat st {};
    ASSERT_EQ(0, m_fs->Getattr("/Song one.mp3", 0, &st));
    EXPECT_EQ(static_cast<off_t>(strSong.size()), st.st_size);
    EXPECT_EQ((std::vector<std::string>{"Song one.mp3"}), Names("/"));
    ASSERT_EQ(0, Close(id));
    EXPECT_EQ(strSong, Read("/Song one.mp3"));
    EXPECT_EQ((std::vector<std::string>{"Song one.mp3"}), PlayerNames());
}

TEST_F(MountCoreTest, EverySpellingOfANameReachesOneFile) {
    ASSERT_EQ(0, Put("/Mixed Case.txt", "first"));
    struct stat a {}, b {};
    ASSERT_EQ(0, m_fs->Getattr("/Mixed Case.txt", 0, &a));
    ASSERT_EQ(0, m_fs->Getattr("/mIXED cASE.TXT", 0, &b));
    EXPECT_EQ(a.st_ino, b.st_ino);
    // Written through one spelling while open through another: one stage, one file.
    FileId writer = 0, other = 0;
    bool bDirect = false;
    ASSERT_EQ(0, m_fs->Open("/MIXED CASE.TXT", O_WRONLY | O_TRUNC, &writer, &bDirect));
    ASSERT_EQ(0, m_fs->Open("/mixed case.txt", O_RDWR, &other, &bDirect));
    ASSERT_EQ(0, WriteAll(writer, "second", 0));
    char abRead[16] = {};
    EXPECT_EQ(6, m_fs->Read(other, abRead, sizeof abRead, 0));
    EXPECT_EQ("second", std::string(abRead));
    EXPECT_EQ(0, Close(writer));
    EXPECT_EQ(0, Close(other));
    EXPECT_EQ("second", Read("/Mixed Case.txt"));
    // The player keeps the name as first spelled.
    EXPECT_EQ((std::vector<std::string>{"Mixed Case.txt"}), PlayerNames());
}

// A new file written through its name: the kernel's attributes of it went with
// its last write, so its close tells the kernel nothing there, unless they were
// handed out since (a status, a listing) or the player had a file of the name;
// another spelling it was shown hears of it, and a later change of the name too.
TEST_F(MountCoreTest, TheKernelHearsOfASendWhereItKeepsWhatWentStale) {
    ASSERT_EQ(0, Put("/old.mp3", "old"));
    struct Case {
        const char *lpszName;
        bool bExisting;
        const char *lpszShownAfterWrite;  // a status asked after the write, or null
        bool bListed;                     // the directory listed after the write
        const char *lpszOther;            // another spelling shown before the write, or null
        bool bToldOwn;
    };
    const Case cases[] = {
        {"/quiet.mp3", false, nullptr, false, nullptr, false},
        {"/asked.mp3", false, "/asked.mp3", false, nullptr, true},
        {"/listed.mp3", false, nullptr, true, nullptr, true},
        {"/old.mp3", true, nullptr, false, nullptr, true},
        {"/spelt.mp3", false, nullptr, false, "/SPELT.MP3", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.lpszName);
        m_kernel.told.clear();
        FileId id = 0;
        bool bDirect = false;
        if (c.bExisting) {
            ASSERT_EQ(0, m_fs->Open(c.lpszName, O_WRONLY | O_TRUNC, &id, &bDirect));
        } else {
            ASSERT_EQ(0, m_fs->Create(c.lpszName, O_WRONLY | O_CREAT | O_TRUNC, &id));
        }
        struct stat st {};
        if (c.lpszOther != nullptr) {
            ASSERT_EQ(0, m_fs->Getattr(c.lpszOther, 0, &st));
        }
        ASSERT_EQ(0, WriteAll(id, "new data", 0));
        if (c.lpszShownAfterWrite != nullptr) {
            ASSERT_EQ(0, m_fs->Getattr(c.lpszShownAfterWrite, 0, &st));
        }
        if (c.bListed) Names("/");
        ASSERT_EQ(0, Close(id));
        auto told = [&](const char *lpszPath) {
            return std::count(m_kernel.told.begin(), m_kernel.told.end(), lpszPath) != 0;
        };
        EXPECT_EQ(c.bToldOwn, told(c.lpszName));
        if (c.lpszOther != nullptr) {
            EXPECT_TRUE(told(c.lpszOther));
        }
        EXPECT_EQ("new data", Read(c.lpszName));
        ASSERT_EQ(0, m_fs->Getattr(c.lpszName, 0, &st));
        EXPECT_EQ(8, st.st_size);
    }
    // The name left untold is still the kernel's: its removal tells it.
    m_kernel.told.clear();
    ASSERT_EQ(0, m_fs->Unlink("/quiet.mp3"));
    EXPECT_EQ((std::vector<std::string>{"/quiet.mp3"}), m_kernel.told);
}

TEST_F(MountCoreTest, AFileOpenForWritingFollowsARenameInCaseOnly) {
    // Made here and not sent yet, and on the player and rewritten: each goes at
    // its close under the spelling it was renamed to, with what was written.
    ASSERT_EQ(0, Put("/notes.txt", "v1"));
    FileId draft = 0, notes = 0;
    bool bDirect = false;
    ASSERT_EQ(0, m_fs->Create("/draft.txt", O_WRONLY | O_CREAT | O_TRUNC, &draft));
    ASSERT_EQ(0, WriteAll(draft, "hello", 0));
    ASSERT_EQ(0, m_fs->Open("/notes.txt", O_WRONLY | O_TRUNC, &notes, &bDirect));
    ASSERT_EQ(0, WriteAll(notes, "v2", 0));
    ASSERT_EQ(0, m_fs->Rename("/draft.txt", "/Draft.txt", false, false));
    ASSERT_EQ(0, m_fs->Rename("/notes.txt", "/Notes.txt", false, false));
    ASSERT_EQ(0, WriteAll(draft, " again", 5));
    EXPECT_EQ(0, Close(draft));
    EXPECT_EQ(0, Close(notes));
    EXPECT_EQ("hello again", Read("/Draft.txt"));
    EXPECT_EQ("v2", Read("/Notes.txt"));
    EXPECT_EQ((std::vector<std::string>{"Draft.txt", "Notes.txt"}), PlayerNames());
}

TEST_F(MountCoreTest, AWriteTheStageCouldNotTakeSendsNothing) {
    ASSERT_EQ(0, Put("/kept.bin", "as it was"));
    // A spliced write that went in short (the stage's folder full), and one that
    // failed outright: the close fails, and the player's file stays as it was.
    for (ssize_t nResult : {ssize_t{3}, ssize_t{-ENOSPC}}) {
        FileId id = 0;
        bool bDirect = false;
        ASSERT_EQ(0, m_fs->Open("/kept.bin", O_WRONLY | O_TRUNC, &id, &bDirect));
        ASSERT_EQ(0, WriteAll(id, "new", 0));
        int fd = -1;
        ASSERT_EQ(0, m_fs->WriteFd(id, 8, 3, &fd));
        m_fs->Written(id, nResult, 8);
        EXPECT_EQ(-ENOSPC, Close(id)) << nResult;
        EXPECT_EQ("as it was", Read("/kept.bin")) << nResult;
    }
    // A new file whose write failed leaves nothing.
    FileId id = 0;
    ASSERT_EQ(0, m_fs->Create("/new.bin", O_WRONLY | O_CREAT | O_TRUNC, &id));
    int fd = -1;
    ASSERT_EQ(0, m_fs->WriteFd(id, 8, 0, &fd));
    m_fs->Written(id, -EFBIG, 8);
    EXPECT_EQ(-EFBIG, Close(id));
    EXPECT_EQ((std::vector<std::string>{"kept.bin"}), PlayerNames());
}

TEST_F(MountCoreTest, ARenameOverAFileLosesNeitherFileWhereverThePlayerGoesAway) {
    const std::string strSource = Bytes(5000, 's'), strTarget = Bytes(7000, 't');
    // A clean run first counts the transfers of the rename.
    ASSERT_EQ(0, Put("/s.bin", strSource));
    ASSERT_EQ(0, Put("/t.bin", strTarget));
    ASSERT_EQ((std::vector<std::string>{"s.bin", "t.bin"}), Names("/"));
    unsigned int dwBefore = QMX560SIM_GetTransferCount(kPlayerId);
    ASSERT_EQ(0, m_fs->Rename("/s.bin", "/t.bin", false, false));
    const unsigned int nTransfers = QMX560SIM_GetTransferCount(kPlayerId) - dwBefore;
    ASSERT_GT(nTransfers, 2u);
    EXPECT_EQ(strSource, Read("/t.bin"));
    for (unsigned int k = 1; k <= nTransfers; ++k) {
        SCOPED_TRACE("the player unplugged at transfer " + std::to_string(k));
        ASSERT_EQ(0, m_fs->Unlink("/t.bin"));
        ASSERT_EQ(0, Put("/s.bin", strSource));
        ASSERT_EQ(0, Put("/t.bin", strTarget));
        ASSERT_EQ((std::vector<std::string>{"s.bin", "t.bin"}), Names("/"));
        ASSERT_EQ(1, QMX560SIM_InjectFault(kPlayerId, k, QMX560SIM_FAULT_DISCONNECT));
        int nResult = m_fs->Rename("/s.bin", "/t.bin", false, false);
        Unmount();
        QMX560SIM_Detach(kPlayerId);
        Plug("1.43");
        ASSERT_NO_FATAL_FAILURE(Mount());
        // What a rename cut short left is put back or removed: the target holds
        // the old file or the moved one, and the source is there unless it moved.
        std::vector<std::string> names = Names("/");
        std::string strNow = Read("/t.bin");
        if (strNow == strTarget) {
            EXPECT_EQ((std::vector<std::string>{"s.bin", "t.bin"}), names) << nResult;
            EXPECT_EQ(strSource, Read("/s.bin"));
        } else {
            EXPECT_EQ(strSource, strNow) << "the target holds " << strNow.size() << " other bytes";
            EXPECT_EQ((std::vector<std::string>{"t.bin"}), names) << nResult;
        }
    }
}

TEST_F(MountCoreTest, SendsInARowAskTheFreeSpaceOnce) {
    // What the client's own put of a small file takes, its directory listed first.
    Unmount();
    const std::string strHostFile = m_host.Path() + "ref.mp3";
    {
        std::FILE *lpFile = std::fopen(strHostFile.c_str(), "wb");
        ASSERT_NE(nullptr, lpFile);
        const std::string strData = Bytes(3000, 'r');
        ASSERT_EQ(strData.size(), std::fwrite(strData.data(), 1, strData.size(), lpFile));
        std::fclose(lpFile);
        Options options;
        options.bQuiet = true;
        Session session(options);
        session.Open();
        session.List();
        const unsigned int dwBefore = QMX560SIM_GetTransferCount(kPlayerId);
        PutFile(session, strHostFile, "ref.mp3", false, strHostFile, true);
        m_nPut = QMX560SIM_GetTransferCount(kPlayerId) - dwBefore;
    }
    ASSERT_NO_FATAL_FAILURE(Mount());
    ASSERT_EQ(0, Put("/first.mp3", Bytes(3000, 'f')));  // the free space is asked here
    // Each send after it moves its own file only, as the put does.
    for (const char *lpszName : {"/one.mp3", "/two.mp3", "/three.mp3"}) {
        const unsigned int dwBefore = QMX560SIM_GetTransferCount(kPlayerId);
        ASSERT_EQ(0, Put(lpszName, Bytes(3000, lpszName[1])));
        EXPECT_EQ(m_nPut, QMX560SIM_GetTransferCount(kPlayerId) - dwBefore) << lpszName;
    }
    EXPECT_EQ(Bytes(3000, 't'), Read("/two.mp3"));
}

TEST_F(MountCoreTest, WhatWasListedFollowsEveryChange) {
    // Listed once, the directory is answered from what was kept: each change shows
    // at once, in the listing and in the look-ups.
    ASSERT_EQ(0, m_fs->Mkdir("/d"));
    ASSERT_EQ(0, Put("/d/a.txt", "a"));
    ASSERT_EQ(0, Put("/d/b.txt", "b"));
    ASSERT_EQ((std::vector<std::string>{"a.txt", "b.txt"}), Names("/d"));
    struct stat st {};
    const struct {
        const char *lpszWhat;
        std::function<int()> change;
        std::vector<std::string> names;
    } cases[] = {
        {"unlink", [&] { return m_fs->Unlink("/d/a.txt"); }, {"b.txt"}},
        {"create", [&] { return Put("/d/c.txt", "three"); }, {"b.txt", "c.txt"}},
        {"rename", [&] { return m_fs->Rename("/d/b.txt", "/d/e.txt", false, false); }, {"c.txt", "e.txt"}},
        {"rename over", [&] { return m_fs->Rename("/d/c.txt", "/d/e.txt", false, false); }, {"e.txt"}},
        {"mkdir", [&] { return m_fs->Mkdir("/d/sub"); }, {"e.txt", "sub"}},
        {"move out", [&] { return m_fs->Rename("/d/e.txt", "/e.txt", false, false); }, {"sub"}},
        {"rmdir", [&] { return m_fs->Rmdir("/d/sub"); }, {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.lpszWhat);
        ASSERT_EQ(0, c.change());
        EXPECT_EQ(c.names, Names("/d"));
        for (const char *lpszName : {"a.txt", "b.txt", "c.txt", "e.txt", "sub"}) {
            const bool bThere = std::find(c.names.begin(), c.names.end(), lpszName) != c.names.end();
            EXPECT_EQ(bThere ? 0 : -ENOENT, m_fs->Getattr((std::string("/d/") + lpszName).c_str(), 0, &st))
                << lpszName;
        }
    }
    ASSERT_EQ(0, m_fs->Getattr("/e.txt", 0, &st));
    EXPECT_EQ(5, st.st_size);
    // A file being written shows the size it has so far, and the player's once sent.
    FileId id = 0;
    ASSERT_EQ(0, m_fs->Create("/d/w.bin", O_WRONLY | O_CREAT | O_TRUNC, &id));
    EXPECT_EQ((std::vector<std::string>{"w.bin"}), Names("/d"));
    ASSERT_EQ(0, WriteAll(id, Bytes(1000, 'w'), 0));
    ASSERT_EQ(0, m_fs->Getattr("/d/w.bin", 0, &st));
    EXPECT_EQ(1000, st.st_size);
    ASSERT_EQ(0, WriteAll(id, Bytes(500, 'x'), 1000));
    off_t nListed = -1;
    m_fs->Readdir("/d", 0, [&](const char *lpszName, const struct stat *lpStat, off_t) {
        if (std::string(lpszName) == "w.bin" && lpStat != nullptr) nListed = lpStat->st_size;
        return true;
    });
    EXPECT_EQ(1500, nListed);
    ASSERT_EQ(0, Close(id));
    ASSERT_EQ(0, m_fs->Getattr("/d/w.bin", 0, &st));
    EXPECT_EQ(1500, st.st_size);
}

TEST_F(MountCoreTest, ACutListingIsAnIoErrorNeverAMissingName) {
    ASSERT_EQ(0, m_fs->Mkdir("/d1"));
    ASSERT_EQ(0, Put("/d1/f.bin", "in d1"));
    ASSERT_EQ(0, Put("/f.bin", "in the root"));
    // The same player again, every listing of it losing its slot packets.
    Unmount();
    QMX560SIM_Uninstall();
    setenv("QMX560_SIM", Media().c_str(), 1);
    setenv("QMX560_SIM_CUT_LISTINGS", "all", 1);
    ASSERT_NO_FATAL_FAILURE(Mount());
    struct stat st {};
    EXPECT_EQ((std::vector<std::string>{"error " + std::to_string(EIO)}), Names("/"));
    EXPECT_EQ(-EIO, m_fs->Getattr("/missing", 0, &st));
    EXPECT_EQ(-EIO, m_fs->Getattr("/d1/f.bin", 0, &st));
    FileId id = 0;
    EXPECT_EQ(-EIO, m_fs->Create("/new.bin", O_WRONLY | O_CREAT | O_TRUNC, &id));
    EXPECT_EQ(-EIO, m_fs->Mkdir("/d2"));
    EXPECT_EQ(-EIO, m_fs->Unlink("/f.bin"));
    // Nothing was made or removed.
    Unmount();
    QMX560SIM_Uninstall();
    unsetenv("QMX560_SIM_CUT_LISTINGS");
    ASSERT_NO_FATAL_FAILURE(Mount());
    EXPECT_EQ((std::vector<std::string>{"d1", "f.bin"}), Names("/"));
    EXPECT_EQ("in the root", Read("/f.bin"));
    EXPECT_EQ("in d1", Read("/d1/f.bin"));
}

TEST_F(MountCoreTest, AnUnpluggedPlayerIsWaitedForByItsIdAndWritesMeanwhileAreKept) {
    const std::string strKept = Bytes(70000, 'k');
    ASSERT_EQ(0, Put("/kept.bin", strKept));
    ASSERT_EQ(strKept, Read("/kept.bin"));  // received whole: kept for reading
    ASSERT_EQ(0, Put("/other.bin", "not received"));
    FileId id = 0;
    ASSERT_EQ(0, m_fs->Create("/open.bin", O_WRONLY | O_CREAT | O_TRUNC, &id));
    ASSERT_EQ(0, WriteAll(id, "written before", 0));
    auto waitFor = [&](int nWanted) {
        struct statvfs st {};
        for (int n = 0; n < 100 && m_fs->Statfs(&st) != nWanted; ++n) usleep(50000);
        return m_fs->Statfs(&st) == nWanted;
    };

    ASSERT_EQ(1, QMX560SIM_Unplug(Media().c_str()));
    ASSERT_TRUE(waitFor(-EIO));  // the first transfer after the unplug fails: the player is away
    EXPECT_EQ(strKept, Read("/kept.bin"));
    EXPECT_EQ("error " + std::to_string(EIO), Read("/other.bin"));
    EXPECT_EQ(-EIO, m_fs->Write(id, "more", 4, 14));
    EXPECT_EQ(-EIO, Close(id));
    FileId idNew = 0;
    EXPECT_EQ(-EIO, m_fs->Create("/new.bin", O_WRONLY | O_CREAT | O_TRUNC, &idNew));
    EXPECT_EQ(-EIO, m_fs->Mkdir("/made"));
    // What was written is kept until the mount ends, where the status says.
    const std::string strStatus = Read(std::string("/") + kStatusFile);
    const std::string strSaid = "failed: /open.bin: the player went away before it had the file whole; its bytes "
                                "are kept in ";
    const size_t nSaid = strStatus.find(strSaid);
    ASSERT_NE(std::string::npos, nSaid) << strStatus;
    const size_t nFrom = nSaid + strSaid.size();
    const std::string strStage = strStatus.substr(nFrom, strStatus.find(" until the mount ends", nFrom) - nFrom);
    std::ifstream kept(strStage, std::ios::binary);
    EXPECT_EQ("written before", std::string(std::istreambuf_iterator<char>(kept), {})) << strStage;

    // Another player plugged in is not taken in its place.
    ASSERT_EQ(1, QMX560SIM_AttachPlayer(0x11BB, 0x9003, kPlayerId + 1, (m_host.Path() + "second").c_str(), "1.43"));
    usleep(1500000);
    struct statvfs st {};
    EXPECT_EQ(-EIO, m_fs->Statfs(&st));
    ASSERT_EQ(1, QMX560SIM_Detach(kPlayerId + 1));

    // The player back: attached again within seconds, its folders read afresh and
    // the kernel told of everything it was shown.
    m_kernel.told.clear();
    ASSERT_EQ(1, QMX560SIM_Plug(Media().c_str()));
    ASSERT_TRUE(waitFor(0));
    EXPECT_NE(m_kernel.told.end(), std::find(m_kernel.told.begin(), m_kernel.told.end(), "/kept.bin"));
    EXPECT_EQ((std::vector<std::string>{"kept.bin", "other.bin"}), Names("/"));
    EXPECT_EQ("not received", Read("/other.bin"));
    ASSERT_EQ(0, Put("/again.bin", "again"));
    EXPECT_EQ(0, access(strStage.c_str(), F_OK));
    EXPECT_EQ((std::vector<std::string>{"again.bin", "kept.bin", "other.bin"}), PlayerNames());
    EXPECT_NE(0, access(strStage.c_str(), F_OK));
}

}  // namespace

TEST_F(MountCoreTest, ANameWhoseOnlyDotIsItsFirstIsAnInvalidArgumentAtOnce) {
    // The player cannot hold ".nomedia" or ".git": refused where the name is made,
    // never staged to fail at the close.
    ASSERT_EQ(0, Put("/kept.txt", "kept"));
    FileId id = 0;
    EXPECT_EQ(-EINVAL, m_fs->Create("/.nomedia", O_WRONLY | O_CREAT | O_TRUNC, &id));
    EXPECT_EQ(-EINVAL, m_fs->Mkdir("/.git"));
    EXPECT_EQ(-EINVAL, m_fs->Rename("/kept.txt", "/.DS_Store", false, false));
    // A dot further on leaves a name before the extension.
    EXPECT_EQ(0, Put("/.hidden.txt", "x"));
    EXPECT_EQ((std::vector<std::string>{".hidden.txt", "kept.txt"}), PlayerNames());
}

TEST_F(MountCoreTest, LettersBeyondAsciiAreTheirOwnCaseAsOnThePlayer) {
    // The player holds "Ñandú.wav" and "ñandú.wav" as two files: so does the mount.
    ASSERT_EQ(0, Put("/\xc3\x91" "and\xc3\xba.wav", "upper"));
    struct stat st {};
    EXPECT_EQ(-ENOENT, m_fs->Getattr("/\xc3\xb1" "and\xc3\xba.wav", 0, &st));
    EXPECT_EQ(0, m_fs->Getattr("/\xc3\x91" "AND\xc3\xba.WAV", 0, &st));  // ASCII letters in either case
    ASSERT_EQ(0, Put("/\xc3\xb1" "and\xc3\xba.wav", "lower"));
    EXPECT_EQ("upper", Read("/\xc3\x91" "and\xc3\xba.wav"));
    EXPECT_EQ("lower", Read("/\xc3\xb1" "and\xc3\xba.wav"));
    EXPECT_EQ((std::vector<std::string>{"\xc3\x91" "and\xc3\xba.wav", "\xc3\xb1" "and\xc3\xba.wav"}), PlayerNames());
}

// A send nobody waits for (its writer's close came without a flush first, so it is
// made at the release) is announced on the desktop once; a close that waited for
// its send is not. notify-send is a fake on PATH that records its arguments.
TEST_F(MountCoreTest, ASendAfterItsWritersCloseIsAnnouncedOnce) {
    Unmount();
    const std::string strBin = m_host.Path() + "bin", strNotices = m_host.Path() + "notices";
    ASSERT_EQ(0, mkdir(strBin.c_str(), 0755));
    {
        std::FILE *lpFake = std::fopen((strBin + "/notify-send").c_str(), "w");
        ASSERT_NE(nullptr, lpFake);
        std::fprintf(lpFake, "#!/bin/sh\nfor a in \"$@\"; do printf '%%s|' \"$a\"; done >> '%s'\necho >> '%s'\n",
                     strNotices.c_str(), strNotices.c_str());
        std::fclose(lpFake);
        ASSERT_EQ(0, chmod((strBin + "/notify-send").c_str(), 0755));
    }
    const std::string strPath = std::getenv("PATH") != nullptr ? std::getenv("PATH") : "/usr/bin:/bin";
    setenv("PATH", (strBin + ":" + strPath).c_str(), 1);
    setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent", 1);
    Mount();
    setenv("PATH", strPath.c_str(), 1);
    unsetenv("DBUS_SESSION_BUS_ADDRESS");

    ASSERT_EQ(0, Put("/waited.txt", "a close that waited"));
    FileId id = 0;
    // The body is the servers' markup: a name's '&' goes as its entity.
    ASSERT_EQ(0, m_fs->Create("/later & more.txt", O_WRONLY | O_CREAT | O_TRUNC, &id));
    ASSERT_EQ(0, WriteAll(id, "sent at the release", 0));
    ASSERT_EQ(0, m_fs->Release(id));
    EXPECT_EQ("sent at the release", Read("/later & more.txt"));
    EXPECT_EQ("mount point: \nsafe to unplug\n", Read(std::string("/") + kStatusFile));
    std::string strSaid;
    for (int n = 0; n < 200; ++n) {
        std::ifstream notices(strNotices);
        strSaid.assign(std::istreambuf_iterator<char>(notices), std::istreambuf_iterator<char>());
        if (!strSaid.empty() && strSaid.back() == '\n') break;
        usleep(20000);
    }
    EXPECT_EQ("--app-name=qmx560|--urgency=normal|--|Sent to the player|"
              "/later &amp; more.txt is on the player, whole (sent after its program closed it)|\n",
              strSaid);
}
