// transfer_bench.cpp - throughput of the bulk data path: download and upload of a
// host file through the whole library (command, acknowledgement, 16384-byte
// blocks, progress updates) against the simulated player, whose FAT16 volume is a
// file in the temporary folder. Reports bytes per second of file data.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "qmx560sim.h"
#include "qmx560usb.h"

namespace {

class Session {
public:
    Session() : m_dir(std::filesystem::temp_directory_path() / ("qmx560_bench_" + std::to_string(::getpid()))) {
        std::filesystem::remove_all(m_dir);
        std::filesystem::create_directories(m_dir / "player");
        QMX560SIM_Install(602, 0);
        QMX560SIM_AttachPlayer(0x11BB, 0x9003, 1, (m_dir / "player").c_str(), "1.43");
        QMX560_StartDLL();
        QMX560_Open(&m_h);
    }
    ~Session() {
        QMX560_Close(m_h);
        QMX560_Free(m_h);
        QMX560SIM_Uninstall();
        std::filesystem::remove_all(m_dir);
    }
    HQMX560 Handle() const { return m_h; }
    std::string File(const char *name, size_t nSize) const {
        std::string path = (m_dir / name).string();
        std::vector<char> data(nSize);
        for (size_t i = 0; i < nSize; ++i) data[i] = static_cast<char>(i * 131 + 17);
        std::ofstream(path, std::ios::binary).write(data.data(), static_cast<std::streamsize>(nSize));
        return path;
    }
    std::string Path(const char *name) const { return (m_dir / name).string(); }

private:
    std::filesystem::path m_dir;
    HQMX560 m_h = nullptr;
};

// The player's index of the only file in its root directory.
int OnlyFileIndex(HQMX560 h) {
    QMX560_ENTRY entries[4];
    int nCount = 4;
    QMX560_Refresh(h, 0, nullptr, entries, &nCount);
    return nCount == 1 ? 0 : -1;
}

void BM_Download(benchmark::State &state) {
    Session session;
    size_t nSize = static_cast<size_t>(state.range(0));
    std::string path = session.File("bench.bin", nSize);
    for (auto _ : state) {
        if (!QMX560_Download(nullptr, session.Handle(), 0, path.c_str())) state.SkipWithError("download failed");
        state.PauseTiming();
        QMX560_Delete(nullptr, session.Handle(), 0, 0, "bench.bin");
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(nSize));
}

void BM_Upload(benchmark::State &state) {
    Session session;
    size_t nSize = static_cast<size_t>(state.range(0));
    std::string path = session.File("bench.bin", nSize);
    QMX560_Download(nullptr, session.Handle(), 0, path.c_str());
    int nIndex = OnlyFileIndex(session.Handle());
    std::string out = session.Path("back.bin");
    for (auto _ : state) {
        if (!QMX560_Upload(nullptr, session.Handle(), 0, nIndex, out.c_str(), nullptr, static_cast<unsigned>(nSize), 0))
            state.SkipWithError("upload failed");
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(nSize));
}

BENCHMARK(BM_Download)->Arg(1 << 20)->Arg(16 << 20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Upload)->Arg(1 << 20)->Arg(16 << 20)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
