// emulator_bench.cpp - the simulated player's file system against mtools on the same
// files and an identical image, in one run: the player's image is copied before each
// workload, the library drives the player through it, then mcopy, mdir or mmd does
// the same on the copy. Each benchmark reports the player's time (manual time),
// the peer's time (counter peer_s) and ratio = player / peer. The scaling
// benchmarks report the cost of one create, delete, change of directory and listing
// entry in directories of growing size (counter per_op_us).
//
// Every workload runs once per benchmark (Iterations(1)); the working folder is in
// the temporary folder and removed afterwards.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "qmx560sim.h"
#include "qmx560usb.h"

extern char **environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

// Runs a peer tool with its output dropped; its wall time in seconds, or -1 when it failed.
double RunPeer(const std::vector<std::string> &args) {
    std::vector<char *> argv;
    for (const auto &a : args) argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    const auto t0 = Clock::now();
    pid_t pid = 0;
    int nStatus = 0;
    const bool bSpawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0;
    posix_spawn_file_actions_destroy(&actions);
    if (!bSpawned || waitpid(pid, &nStatus, 0) != pid || !WIFEXITED(nStatus) || WEXITSTATUS(nStatus) != 0) return -1;
    return Seconds(t0);
}

void WriteFile(const std::string &path, size_t nSize, uint32_t nSeed) {
    std::vector<char> data(nSize);
    uint32_t x = nSeed * 2654435761u + 1;
    for (size_t i = 0; i < nSize; ++i) {
        x = x * 1103515245u + 12345u;
        data[i] = static_cast<char>(x >> 16);
    }
    std::ofstream(path, std::ios::binary).write(data.data(), static_cast<std::streamsize>(nSize));
}

// A player in a folder of its own, opened; the target's image made by the player.
class Bench {
public:
    explicit Bench(const char *lpszName)
        : m_dir(fs::temp_directory_path() / ("qmx560_emubench_" + std::to_string(::getpid()) + "_" + lpszName)) {
        fs::remove_all(m_dir);
        fs::create_directories(m_dir / "player");
        fs::create_directories(m_dir / "files");
        setenv("MTOOLS_SKIP_CHECK", "1", 1);
        QMX560SIM_Install(602, 0);
        QMX560SIM_AttachPlayer(0x11BB, 0x9003, 1, (m_dir / "player").c_str(), "1.43");
        QMX560_StartDLL();
        m_bOpen = QMX560_Open(&m_h) != 0;
        QMX560_DRIVEINFO info;
        int nCount = 0;
        if (m_bOpen) QMX560_Refresh(m_h, QMX560_TARGET_S, &info, nullptr, &nCount);  // S.img made
    }
    ~Bench() {
        if (m_bOpen) QMX560_Close(m_h);
        QMX560_Free(m_h);
        QMX560SIM_Uninstall();
        fs::remove_all(m_dir);
    }
    bool Ok() const { return m_bOpen; }
    HQMX560 H() const { return m_h; }
    std::string Files() const { return (m_dir / "files").string(); }
    std::string Image() const { return (m_dir / "player" / "S.img").string(); }
    // The peer's image: a copy of the player's as it is now.
    std::string PeerImage() const {
        const std::string peer = (m_dir / "peer.img").string();
        fs::remove(peer);
        RunPeer({"cp", "--sparse=always", Image(), peer});
        return peer;
    }
    // Makes directory sName in the current directory and changes into it; its cluster.
    int MakeAndEnter(const char *lpszName) {
        if (!QMX560_MakeDirectory(m_h, QMX560_TARGET_S, lpszName)) return -1;
        const int nCluster = FindDirectory(lpszName);
        if (nCluster < 0 || !QMX560_ChangeDirectory(m_h, QMX560_TARGET_S, nCluster)) return -1;
        return nCluster;
    }
    int FindDirectory(const char *lpszName) {
        std::vector<QMX560_ENTRY> dirs(4096);
        int nFiles = 0, nDirs = static_cast<int>(dirs.size());
        QMX560_DRIVEINFO info;
        if (!QMX560_RefreshEx(m_h, QMX560_TARGET_S, &info, nullptr, &nFiles, dirs.data(), &nDirs)) return -1;
        for (int i = 0; i < nDirs; ++i)
            if (std::strcmp(dirs[static_cast<size_t>(i)].szLongFileName, lpszName) == 0)
                return static_cast<int>(dirs[static_cast<size_t>(i)].dwFirstCluster);
        return -1;
    }
    // nCount small files with long names in the host folder; their paths.
    std::vector<std::string> SmallFiles(const char *lpszStem, int nCount, size_t nSize) const {
        std::vector<std::string> paths;
        for (int i = 0; i < nCount; ++i) {
            char szName[96];
            std::snprintf(szName, sizeof szName, "%05d %s with a long name.mp3", i, lpszStem);
            paths.push_back(Files() + "/" + szName);
            WriteFile(paths.back(), nSize, static_cast<uint32_t>(i));
        }
        return paths;
    }
    bool Put(const std::vector<std::string> &paths) {
        for (const auto &p : paths)
            if (!QMX560_Download(nullptr, m_h, QMX560_TARGET_S, p.c_str())) return false;
        return true;
    }

private:
    fs::path m_dir;
    HQMX560 m_h = nullptr;
    bool m_bOpen = false;
};

// The machine is shared: each side's best of kRuns runs, alternating, counts.
constexpr int kRuns = 3;

struct Times {
    double dPlayer = -1, dPeer = -1;
};

void Report(benchmark::State &state, const std::function<Times()> &once) {
    Times best{1e300, 1e300};
    for (int i = 0; i < kRuns; ++i) {
        const Times t = once();
        if (t.dPlayer < 0) return state.SkipWithError("the player's run failed");
        if (t.dPeer < 0) return state.SkipWithError("the peer tool failed");
        best.dPlayer = std::min(best.dPlayer, t.dPlayer);
        best.dPeer = std::min(best.dPeer, t.dPeer);
    }
    state.SetIterationTime(best.dPlayer);
    state.counters["peer_s"] = best.dPeer;
    state.counters["ratio"] = best.dPlayer / best.dPeer;
}

// A host file shared by the runs of a benchmark.
std::string SharedFile(const char *lpszName, size_t nSize) {
    const fs::path dir = fs::temp_directory_path() / ("qmx560_emubench_" + std::to_string(::getpid()) + "_shared");
    fs::create_directories(dir);
    const std::string path = (dir / lpszName).string();
    if (!fs::exists(path) || fs::file_size(path) != nSize) WriteFile(path, nSize, 7);
    return path;
}

// One large file into the root: QMX560_Download against mcopy.
void BM_PutOneFile(benchmark::State &state) {
    const size_t nSize = static_cast<size_t>(state.range(0)) << 20;
    const std::string path = SharedFile("one large recording.wav", nSize);
    for (auto _ : state) {
        Report(state, [&] {
            Times t;
            Bench b("one");
            if (!b.Ok()) return t;
            const std::string peer = b.PeerImage();
            const auto t0 = Clock::now();
            if (!QMX560_Download(nullptr, b.H(), QMX560_TARGET_S, path.c_str())) return t;
            t.dPlayer = Seconds(t0);
            t.dPeer = RunPeer({"mcopy", "-i", peer, path, "::"});
            return t;
        });
    }
    fs::remove_all(fs::path(path).parent_path());
    state.SetBytesProcessed(static_cast<int64_t>(nSize));
}

// Many small files with long names into one directory: QMX560_Download each against
// one mcopy of them all.
void BM_PutManyFiles(benchmark::State &state) {
    const int nFiles = static_cast<int>(state.range(0));
    for (auto _ : state) {
        Report(state, [&] {
            Times t;
            Bench b("many");
            if (!b.Ok() || b.MakeAndEnter("many files") < 0) return t;
            const std::vector<std::string> paths = b.SmallFiles("song", nFiles, 3000);
            const std::string peer = b.PeerImage();
            const auto t0 = Clock::now();
            if (!b.Put(paths)) return t;
            t.dPlayer = Seconds(t0);
            std::vector<std::string> args{"mcopy", "-i", peer};
            args.insert(args.end(), paths.begin(), paths.end());
            args.push_back("::many files/");
            t.dPeer = RunPeer(args);
            return t;
        });
    }
}

// Listing a directory of many files: QMX560_RefreshEx against mdir.
void BM_ListFiles(benchmark::State &state) {
    const int nFiles = static_cast<int>(state.range(0));
    for (auto _ : state) {
        Bench b("list");
        if (!b.Ok() || b.MakeAndEnter("listed") < 0) return state.SkipWithError("no player");
        if (!b.Put(b.SmallFiles("entry", nFiles, 1))) return state.SkipWithError("download failed");
        const std::string peer = b.PeerImage();
        std::vector<QMX560_ENTRY> files(static_cast<size_t>(nFiles) + 16);
        Report(state, [&] {
            Times t;
            int nGot = static_cast<int>(files.size()), nDirs = 0;
            QMX560_DRIVEINFO info;
            const auto t0 = Clock::now();
            if (!QMX560_RefreshEx(b.H(), QMX560_TARGET_S, &info, files.data(), &nGot, nullptr, &nDirs) || nGot != nFiles)
                return t;
            t.dPlayer = Seconds(t0);
            t.dPeer = RunPeer({"mdir", "-i", peer, "::listed"});
            return t;
        });
    }
}

// Directories side by side: QMX560_MakeDirectory each against one mmd of them all.
void BM_MakeDirectories(benchmark::State &state) {
    const int nDirs = static_cast<int>(state.range(0));
    std::vector<std::string> names;
    for (int i = 0; i < nDirs; ++i) names.push_back("D" + std::to_string(10000 + i));
    for (auto _ : state) {
        Report(state, [&] {
            Times t;
            Bench b("mkdir");
            if (!b.Ok() || b.MakeAndEnter("folders") < 0) return t;
            const std::string peer = b.PeerImage();
            const auto t0 = Clock::now();
            for (const auto &n : names)
                if (!QMX560_MakeDirectory(b.H(), QMX560_TARGET_S, n.c_str())) return t;
            t.dPlayer = Seconds(t0);
            std::vector<std::string> args{"mmd", "-i", peer};
            for (const auto &n : names) args.push_back("::folders/" + n);
            t.dPeer = RunPeer(args);
            return t;
        });
    }
}

// --- scaling: the cost of one operation in a directory of N entries ------------------

constexpr int kSamples = 100;

void BM_CreateCost(benchmark::State &state) {
    const int nEntries = static_cast<int>(state.range(0));
    for (auto _ : state) {
        Bench b("create");
        if (!b.Ok() || b.MakeAndEnter("grown") < 0) return state.SkipWithError("no player");
        if (!b.Put(b.SmallFiles("filler", nEntries, 1))) return state.SkipWithError("download failed");
        const std::vector<std::string> extra = b.SmallFiles("sample", kSamples, 1);
        const auto t0 = Clock::now();
        if (!b.Put(extra)) return state.SkipWithError("download failed");
        const double d = Seconds(t0);
        state.SetIterationTime(d);
        state.counters["per_op_us"] = d / kSamples * 1e6;
    }
}

// One delete in a directory of N entries: the files in the middle of it, one after
// the other at the same index.
void BM_DeleteCost(benchmark::State &state) {
    const int nEntries = static_cast<int>(state.range(0));
    for (auto _ : state) {
        Bench b("delete");
        if (!b.Ok() || b.MakeAndEnter("grown") < 0) return state.SkipWithError("no player");
        if (!b.Put(b.SmallFiles("filler", nEntries + kSamples, 1))) return state.SkipWithError("download failed");
        const auto t0 = Clock::now();
        for (int i = 0; i < kSamples; ++i)
            if (!QMX560_Delete(nullptr, b.H(), QMX560_TARGET_S, nEntries / 2, nullptr))
                return state.SkipWithError("delete failed");
        const double d = Seconds(t0);
        state.SetIterationTime(d);
        state.counters["per_op_us"] = d / kSamples * 1e6;
    }
}

void BM_ChangeDirectoryCost(benchmark::State &state) {
    const int nEntries = static_cast<int>(state.range(0));
    for (auto _ : state) {
        Bench b("cd");
        const int nParent = b.Ok() ? b.MakeAndEnter("parent") : -1;
        if (nParent < 0) return state.SkipWithError("no player");
        for (int i = 0; i < nEntries; ++i)
            if (!QMX560_MakeDirectory(b.H(), QMX560_TARGET_S, ("child " + std::to_string(i)).c_str()))
                return state.SkipWithError("mkdir failed");
        const int nLast = b.FindDirectory(("child " + std::to_string(nEntries - 1)).c_str());
        if (nLast < 0) return state.SkipWithError("no child");
        const auto t0 = Clock::now();
        for (int i = 0; i < kSamples; ++i)
            if (!QMX560_ChangeDirectory(b.H(), QMX560_TARGET_S, i % 2 ? nParent : nLast))
                return state.SkipWithError("cd failed");
        const double d = Seconds(t0);
        state.SetIterationTime(d);
        state.counters["per_op_us"] = d / kSamples * 1e6;
    }
}

void BM_ListEntryCost(benchmark::State &state) {
    const int nEntries = static_cast<int>(state.range(0));
    for (auto _ : state) {
        Bench b("entry");
        if (!b.Ok() || b.MakeAndEnter("listed") < 0) return state.SkipWithError("no player");
        if (!b.Put(b.SmallFiles("entry", nEntries, 1))) return state.SkipWithError("download failed");
        std::vector<QMX560_ENTRY> files(static_cast<size_t>(nEntries) + 16);
        QMX560_DRIVEINFO info;
        const auto t0 = Clock::now();
        for (int i = 0; i < 5; ++i) {
            int nGot = static_cast<int>(files.size()), nDirs = 0;
            if (!QMX560_RefreshEx(b.H(), QMX560_TARGET_S, &info, files.data(), &nGot, nullptr, &nDirs))
                return state.SkipWithError("listing failed");
        }
        const double d = Seconds(t0);
        state.SetIterationTime(d);
        state.counters["per_op_us"] = d / 5 / nEntries * 1e6;
    }
}

BENCHMARK(BM_PutOneFile)->Arg(200)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PutManyFiles)->Arg(1000)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ListFiles)->Arg(5000)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MakeDirectories)->Arg(3000)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CreateCost)->Arg(500)->Arg(1000)->Arg(2000)->Arg(4000)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DeleteCost)->Arg(500)->Arg(1000)->Arg(2000)->Arg(4000)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ChangeDirectoryCost)->Arg(500)->Arg(1000)->Arg(2000)->Arg(4000)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ListEntryCost)->Arg(500)->Arg(1000)->Arg(2000)->Arg(4000)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
