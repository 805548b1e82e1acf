// crash_test.cpp - a host that dies at any moment leaves the simulated player's
// volume consistent. A host process (forked, attaching the player the way every host
// does) is killed with SIGKILL just before each image write of a command, and in the
// middle of each one of more than a sector (cut to its first half), and at chosen
// delays; then the next attach runs. Afterwards fsck.fat -n finds nothing, the free
// space mtools reads equals the player's and what the files present account for,
// and each file is either whole or absent.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "qmx560sim.h"
#include "qmx560usb.h"
#include "sim/fat16/fat16_volume.h"
#include "support/host_dir.h"
#include "support/peer_tools.h"

// The host stops itself at the chosen write (linked with --wrap=pwrite).
namespace {
long g_nWrites = 0;
long g_nKillAt = 0;  // 0: never
bool g_bTorn = false;
long g_anSizes[4096];  // the sizes of the writes, when never killed
}  // namespace

extern "C" ssize_t __real_pwrite(int nFd, const void *lpData, size_t nLength, off_t qwOffset);
extern "C" ssize_t __wrap_pwrite(int nFd, const void *lpData, size_t nLength, off_t qwOffset) {
    if (g_nKillAt > 0 && ++g_nWrites == g_nKillAt) {
        const size_t nHalf = nLength / 1024 * 512;
        if (g_bTorn && nHalf > 0) __real_pwrite(nFd, lpData, nHalf, qwOffset);
        raise(SIGKILL);
    }
    if (g_nKillAt == 0 && g_nWrites < 4096) g_anSizes[g_nWrites++] = static_cast<long>(nLength);
    return __real_pwrite(nFd, lpData, nLength, qwOffset);
}

namespace qmx560::test {
namespace {

constexpr uint32_t kBigSize = 100 * 1024 + 123;  // 7 data blocks, the last one short
// Every kill point in the release build; under the sanitizers, whose processes are
// slow to fork, every third one (the release run covers the rest).
#if defined(__SANITIZE_ADDRESS__)
constexpr long kKillStride = 3;
#else
constexpr long kKillStride = 1;
#endif
constexpr uint32_t kKeepSize = 5000;

using HostBody = std::function<bool(HQMX560)>;

class CrashTest : public ::testing::Test {
protected:
    CrashTest() : m_host("qmx560_crash") {}
    void SetUp() override {
        if (!HaveTool("fsck.fat") || !HaveTool("mdir") || !HaveTool("mcopy")) GTEST_SKIP() << "dosfstools or mtools missing";
        m_sPlayer = m_host.Path() + "player";
        m_sBig = m_host.MakeFile("big recording.wav", kBigSize);
        m_sKeep = m_host.MakeFile("kept notes.txt", kKeepSize, 0x4B);
    }
    std::string Image() const { return m_sPlayer + "/M.img"; }

    // In a host process: attaches the player, opens it and lists "M" (the volume opens
    // and is checked); a host that cannot gets exit status 3.
    HQMX560 OpenPlayerInHost() {
        QMX560SIM_Install(602, 0);
        QMX560_StartDLL();
        HQMX560 h = nullptr;
        int nCount = 0;
        QMX560_DRIVEINFO info;
        if (!QMX560SIM_AttachPlayer(0x11BB, 0x9003, 1, m_sPlayer.c_str(), "1.43") || !QMX560_Open(&h) ||
            !QMX560_Refresh(h, QMX560_TARGET_M, &info, nullptr, &nCount))
            _exit(3);
        return h;
    }

    // A host process: attaches the player, opens it, lists "M" (the volume opens and
    // is checked), then runs body, killed at write nKillAt of it (0: never). Returns
    // whether it was killed; *pSizes receives the sizes of the writes body made when it
    // ran out.
    bool RunHost(const HostBody &body, long nKillAt = 0, bool bTorn = false, std::vector<long> *pSizes = nullptr) {
        int aPipe[2];
        if (pipe(aPipe) != 0) return false;
        const pid_t pid = fork();
        if (pid == 0) {
            close(aPipe[0]);
            HQMX560 h = OpenPlayerInHost();
            g_nWrites = 0;
            g_nKillAt = nKillAt;
            g_bTorn = bTorn;
            const bool bOk = !body || body(h);
            const long nWrites = g_nWrites;
            if (write(aPipe[1], &nWrites, sizeof nWrites) != sizeof nWrites) _exit(4);
            const ssize_t nBytes = static_cast<ssize_t>(sizeof(long)) * (nKillAt == 0 ? nWrites : 0);
            if (nBytes > 0 && write(aPipe[1], g_anSizes, static_cast<size_t>(nBytes)) != nBytes) _exit(4);
            _exit(bOk ? 0 : 5);
        }
        close(aPipe[1]);
        long nWrites = -1;
        if (read(aPipe[0], &nWrites, sizeof nWrites) != sizeof nWrites) nWrites = -1;
        std::vector<long> sizes(static_cast<size_t>(nKillAt == 0 && nWrites > 0 ? nWrites : 0));
        for (size_t nGot = 0; nGot < sizes.size() * sizeof(long);) {
            const ssize_t n = read(aPipe[0], reinterpret_cast<char *>(sizes.data()) + nGot, sizes.size() * sizeof(long) - nGot);
            if (n <= 0) break;
            nGot += static_cast<size_t>(n);
        }
        close(aPipe[0]);
        int nStatus = 0;
        waitpid(pid, &nStatus, 0);
        if (pSizes) *pSizes = sizes;
        const bool bKilled = WIFSIGNALED(nStatus) && WTERMSIG(nStatus) == SIGKILL;
        EXPECT_TRUE(bKilled || (WIFEXITED(nStatus) && WEXITSTATUS(nStatus) == 0)) << "host status " << nStatus;
        return bKilled;
    }
    // The same host killed by its parent nDelayMs after body started.
    void RunHostKilledAfter(const HostBody &body, int nDelayMs) {
        int aPipe[2];
        ASSERT_EQ(pipe(aPipe), 0);
        const pid_t pid = fork();
        if (pid == 0) {
            close(aPipe[0]);
            HQMX560 h = OpenPlayerInHost();
            const char c = 'g';
            if (write(aPipe[1], &c, 1) != 1) _exit(4);
            body(h);
            pause();  // stays until killed
            _exit(0);
        }
        close(aPipe[1]);
        char c = 0;
        ASSERT_EQ(read(aPipe[0], &c, 1), 1);
        close(aPipe[0]);
        usleep(static_cast<useconds_t>(nDelayMs) * 1000);
        kill(pid, SIGKILL);
        int nStatus = 0;
        waitpid(pid, &nStatus, 0);
    }

    // The image as it is now, kept to start each kill point from.
    void Keep() { m_golden = HostDir::Content(Image()); }
    void Restore() {
        const int nFd = open(Image().c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        ASSERT_GE(nFd, 0);
        for (size_t o = 0; o < m_golden.size(); o += 4096) {  // holes stay holes
            const size_t n = std::min<size_t>(4096, m_golden.size() - o);
            if (std::all_of(m_golden.begin() + static_cast<long>(o), m_golden.begin() + static_cast<long>(o + n),
                            [](uint8_t b) { return b == 0; }))
                continue;
            ASSERT_EQ(__real_pwrite(nFd, m_golden.data() + o, n, static_cast<off_t>(o)), static_cast<ssize_t>(n));
        }
        ASSERT_EQ(ftruncate(nFd, static_cast<off_t>(m_golden.size())), 0);
        close(nFd);
    }

    uint64_t FreeByMtools() {
        const ToolResult r = RunTool("mdir -i " + Quote(Image()) + " :: | grep 'bytes free'");
        std::string sDigits;
        for (char c : r.sOutput)
            if (c >= '0' && c <= '9') sDigits += c;
        return sDigits.empty() ? 0 : std::stoull(sDigits);
    }
    uint64_t FreeByPlayer() {
        auto v = sim::Fat16Volume::Open(Image(), 0);
        uint64_t qwFree = 0;
        EXPECT_TRUE(v && v->FreeBytes(&qwFree) == sim::kFatOk);
        return qwFree;
    }
    uint32_t BytesPerCluster() {
        auto v = sim::Fat16Volume::Open(Image(), 0);
        sim::Fat16Geometry g;
        EXPECT_TRUE(v && v->Geometry(&g) == sim::kFatOk);
        return g.dwBytesPerCluster;
    }
    // 1 when the player's file (an mtools path) holds exactly the host file, 0 when it
    // is absent, -1 when it is there with anything else.
    int Whole(const std::string &sName, const std::string &sSource) {
        const std::string sOut = m_host.Path() + "back.bin";
        unlink(sOut.c_str());
        const ToolResult r = RunTool("mcopy -n -i " + Quote(Image()) + " " + Quote("::" + sName) + " " + Quote(sOut));
        if (r.nStatus != 0) return 0;
        return HostDir::Content(sOut) == HostDir::Content(sSource) ? 1 : -1;
    }
    // The checks after the next attach; *pbBig receives whether the big file is there.
    void ExpectConsistent(bool *pbBig, bool bKeepMayGo = false) {
        ExpectFsckClean(Image());
        EXPECT_EQ(FreeByMtools(), FreeByPlayer());
        const int nBig = Whole("big recording.wav", m_sBig);
        EXPECT_NE(nBig, -1) << "a file neither whole nor absent";
        const int nKeep = Whole("kept notes.txt", m_sKeep);
        EXPECT_EQ(nKeep, bKeepMayGo ? nKeep : 1) << "a file no command named changed";
        EXPECT_NE(nKeep, -1);
        *pbBig = nBig == 1;
    }
    // Every kill point of body against the kept image: before each write and in the
    // middle of it; verify runs after the next attach.
    void AtEveryWrite(const HostBody &body, const std::function<void()> &verify) {
        Restore();
        std::vector<long> sizes;
        ASSERT_FALSE(RunHost(body, 0, false, &sizes));
        ASSERT_FALSE(sizes.empty());
        for (long n = 1; n <= static_cast<long>(sizes.size()); n += kKillStride)
            for (bool bTorn : {false, true}) {
                if (bTorn && sizes[static_cast<size_t>(n - 1)] < 1024) continue;  // one sector cannot tear
                SCOPED_TRACE("killed at write " + std::to_string(n) + (bTorn ? " (cut in half)" : ""));
                Restore();
                EXPECT_TRUE(RunHost(body, n, bTorn));
                RunHost(nullptr);  // the next attach
                verify();
                if (HasFailure()) return;
            }
    }

    HostDir m_host;
    std::string m_sPlayer, m_sBig, m_sKeep;
    std::vector<uint8_t> m_golden;
};

HostBody Put(const std::string &sPath) {
    return [sPath](HQMX560 h) { return QMX560_Download(nullptr, h, QMX560_TARGET_M, sPath.c_str()) != 0; };
}

int IndexOf(HQMX560 h, const char *lpszLongName) {
    std::vector<QMX560_ENTRY> entries(64);
    int nCount = static_cast<int>(entries.size());
    QMX560_DRIVEINFO info;
    if (!QMX560_Refresh(h, QMX560_TARGET_M, &info, entries.data(), &nCount)) return -1;
    for (int i = 0; i < nCount; ++i)
        if (std::strcmp(entries[static_cast<size_t>(i)].szLongFileName, lpszLongName) == 0) return i;
    return -1;
}

// Changes into the one directory of the root (each attach starts at the root).
bool EnterOnlyDirectory(HQMX560 h) {
    std::vector<QMX560_ENTRY> dirs(8);
    int nFiles = 0, nDirs = static_cast<int>(dirs.size());
    QMX560_DRIVEINFO info;
    return QMX560_RefreshEx(h, QMX560_TARGET_M, &info, nullptr, &nFiles, dirs.data(), &nDirs) && nDirs == 1 &&
           QMX560_ChangeDirectory(h, QMX560_TARGET_M, static_cast<int>(dirs[0].dwFirstCluster));
}

TEST_F(CrashTest, PutAtEveryWrite) {
    ASSERT_FALSE(RunHost(Put(m_sKeep)));
    Keep();
    const uint64_t qwBefore = FreeByPlayer();
    const uint64_t qwBig = (kBigSize + BytesPerCluster() - 1) / BytesPerCluster() * BytesPerCluster();
    AtEveryWrite(Put(m_sBig), [&] {
        bool bBig = false;
        ExpectConsistent(&bBig);
        EXPECT_EQ(FreeByPlayer(), qwBefore - (bBig ? qwBig : 0));
    });
}

TEST_F(CrashTest, PutKilledAtChosenDelays) {
    const std::string sLarge = m_host.MakeFile("large.bin", 8u << 20);
    ASSERT_FALSE(RunHost(Put(m_sKeep)));
    Keep();
    for (int nDelay : {1, 4, 15, 40}) {
        SCOPED_TRACE("killed after " + std::to_string(nDelay) + " ms");
        Restore();
        RunHostKilledAfter(Put(sLarge), nDelay);
        RunHost(nullptr);
        ExpectFsckClean(Image());
        EXPECT_EQ(FreeByMtools(), FreeByPlayer());
        EXPECT_NE(Whole("large.bin", sLarge), -1);
        EXPECT_EQ(Whole("kept notes.txt", m_sKeep), 1);
    }
}

TEST_F(CrashTest, DeleteAtEveryWrite) {
    ASSERT_FALSE(RunHost(Put(m_sKeep)));
    ASSERT_FALSE(RunHost(Put(m_sBig)));
    Keep();
    const uint64_t qwBefore = FreeByPlayer();
    const uint64_t qwBig = (kBigSize + BytesPerCluster() - 1) / BytesPerCluster() * BytesPerCluster();
    AtEveryWrite(
        [](HQMX560 h) {
            const int nIndex = IndexOf(h, "big recording.wav");
            return nIndex >= 0 && QMX560_Delete(nullptr, h, QMX560_TARGET_M, nIndex, "big recording.wav") != 0;
        },
        [&] {
            bool bBig = false;
            ExpectConsistent(&bBig);
            EXPECT_EQ(FreeByPlayer(), qwBefore + (bBig ? 0 : qwBig));
        });
}

TEST_F(CrashTest, MakeDirectoryAtEveryWrite) {
    // A subdirectory whose first cluster is full: the new entry needs a second one.
    ASSERT_FALSE(RunHost([](HQMX560 h) { return QMX560_MakeDirectory(h, QMX560_TARGET_M, "ALBUMS") != 0; }));
    ASSERT_FALSE(RunHost([](HQMX560 h) {
        if (!EnterOnlyDirectory(h)) return false;
        for (int i = 0; i < 62; ++i)  // with "." and "..", 64 entries fill its 2048 bytes
            if (!QMX560_MakeDirectory(h, QMX560_TARGET_M, ("D" + std::to_string(100 + i)).c_str())) return false;
        return true;
    }));
    ASSERT_FALSE(RunHost(Put(m_sKeep)));
    Keep();
    AtEveryWrite(
        [](HQMX560 h) {
            return EnterOnlyDirectory(h) && QMX560_MakeDirectory(h, QMX560_TARGET_M, "a new folder with a long name") != 0;
        },
        [&] {
            bool bBig = false;
            ExpectConsistent(&bBig);
            const ToolResult r = RunTool("mdir -i " + Quote(Image()) + " ::ALBUMS");
            EXPECT_EQ(r.nStatus, 0) << r.sOutput;
        });
}

TEST_F(CrashTest, SwapAcrossSectorsAtEveryWrite) {
    // Files whose entries fill more than one sector; the first and the last trade places.
    std::vector<std::string> sources;
    for (int i = 0; i < 10; ++i)
        sources.push_back(m_host.MakeFile("track " + std::to_string(i) + " with a long name.mp3", 700 + 300 * i, i));
    ASSERT_FALSE(RunHost([&](HQMX560 h) {
        for (const auto &p : sources)
            if (!QMX560_Download(nullptr, h, QMX560_TARGET_M, p.c_str())) return false;
        return true;
    }));
    Keep();
    AtEveryWrite([](HQMX560 h) { return QMX560_Replace(h, QMX560_TARGET_M, 0, 9) != 0; },
                 [&] {
                     ExpectFsckClean(Image());
                     EXPECT_EQ(FreeByMtools(), FreeByPlayer());
                     for (int i = 0; i < 10; ++i) {
                         const std::string sName = "track " + std::to_string(i) + " with a long name.mp3";
                         EXPECT_NE(Whole(sName, sources[static_cast<size_t>(i)]), -1) << sName;
                     }
                 });
}

TEST_F(CrashTest, FormatAtEveryWrite) {
    ASSERT_FALSE(RunHost(Put(m_sKeep)));
    ASSERT_FALSE(RunHost(Put(m_sBig)));
    ASSERT_FALSE(RunHost([](HQMX560 h) { return QMX560_MakeDirectory(h, QMX560_TARGET_M, "a folder") != 0; }));
    Keep();
    AtEveryWrite([](HQMX560 h) { return QMX560_Format(nullptr, h, QMX560_TARGET_M) != 0; },
                 [&] {
                     bool bBig = false;
                     ExpectConsistent(&bBig, true);
                 });
}

}  // namespace
}  // namespace qmx560::test
