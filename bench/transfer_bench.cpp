// transfer_bench.cpp - throughput of the bulk data path: download and upload of a
// host file through the whole library (command, acknowledgement, 16384-byte
// blocks, progress updates) against the simulated player, whose FAT16 volume is a
// file in the temporary folder, beside its limit: a raw loop of QMX560_SendUSB or
// QMX560_RecvUSB moving the same host file after the same command. Reports bytes
// per second of file data, for file sizes from 4 KiB to 64 MiB (on the card, "S").
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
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

constexpr int kTarget = QMX560_TARGET_S;
constexpr uint32_t kBlock = 16384;  // the library's transfer size

// The player's index of the only file in its root directory.
int OnlyFileIndex(HQMX560 h) {
    QMX560_ENTRY entries[4];
    int nCount = 4;
    QMX560_Refresh(h, kTarget, nullptr, entries, &nCount);
    return nCount == 1 ? 0 : -1;
}

uint32_t RoundUp512(uint32_t n) { return (n + 511) / 512 * 512; }

void BM_Download(benchmark::State &state) {
    Session session;
    size_t nSize = static_cast<size_t>(state.range(0));
    std::string path = session.File("bench.bin", nSize);
    for (auto _ : state) {
        if (!QMX560_Download(nullptr, session.Handle(), kTarget, path.c_str())) state.SkipWithError("download failed");
        state.PauseTiming();
        QMX560_Delete(nullptr, session.Handle(), kTarget, 0, "bench.bin");
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(nSize));
}

void BM_Upload(benchmark::State &state) {
    Session session;
    size_t nSize = static_cast<size_t>(state.range(0));
    std::string path = session.File("bench.bin", nSize);
    QMX560_Download(nullptr, session.Handle(), kTarget, path.c_str());
    int nIndex = OnlyFileIndex(session.Handle());
    std::string out = session.Path("back.bin");
    for (auto _ : state) {
        if (!QMX560_Upload(nullptr, session.Handle(), kTarget, nIndex, out.c_str(), nullptr, static_cast<unsigned>(nSize), 0))
            state.SkipWithError("upload failed");
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(nSize));
}

// The limit of a download: the same write command (one short-name record), its
// acknowledgement, then the host file's blocks read and sent with QMX560_SendUSB.
void BM_RawSend(benchmark::State &state) {
    Session session;
    const uint32_t dwSize = static_cast<uint32_t>(state.range(0));
    const std::string path = session.File("bench.bin", dwSize);
    std::vector<uint8_t> block(kBlock);
    for (auto _ : state) {
        uint8_t abRecord[32] = {};
        std::memcpy(abRecord, "BENCH   BIN", 11);
        abRecord[11] = 0x20;
        for (int i = 0; i < 4; ++i) abRecord[28 + i] = static_cast<uint8_t>(dwSize >> (8 * i));
        const int nFd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        bool bOk = nFd >= 0 && QMX560_SendCommandIrregular(session.Handle(), kTarget, 'W', 2, nullptr, 0, abRecord, 32) &&
                   QMX560_RecvUSB(session.Handle(), block.data(), 512);
        for (uint32_t dwSent = 0; bOk && dwSent < dwSize;) {
            const uint32_t dwChunk = std::min(kBlock, dwSize - dwSent);
            bOk = read(nFd, block.data(), dwChunk) == static_cast<ssize_t>(dwChunk) &&
                  QMX560_SendUSB(session.Handle(), block.data(), RoundUp512(dwChunk)) == static_cast<int>(RoundUp512(dwChunk));
            dwSent += dwChunk;
        }
        if (nFd >= 0) close(nFd);
        if (!bOk) state.SkipWithError("raw send failed");
        state.PauseTiming();
        QMX560_Delete(nullptr, session.Handle(), kTarget, 0, "BENCH.BIN");
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(dwSize));
}

// The limit of an upload: the same read command and its two acknowledgements, then
// the blocks received with QMX560_RecvUSB and written to the host file.
void BM_RawRecv(benchmark::State &state) {
    Session session;
    const uint32_t dwSize = static_cast<uint32_t>(state.range(0));
    const std::string path = session.File("bench.bin", dwSize);
    QMX560_Download(nullptr, session.Handle(), kTarget, path.c_str());
    const std::string out = session.Path("back.bin");
    std::vector<uint8_t> block(kBlock);
    const uint8_t abIndex[2] = {0, static_cast<uint8_t>(OnlyFileIndex(session.Handle()))};
    for (auto _ : state) {
        const int nFd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        bool bOk = nFd >= 0 && QMX560_SendCommand(session.Handle(), kTarget, 'R', abIndex, 2) &&
                   QMX560_RecvUSB(session.Handle(), block.data(), 512) && QMX560_RecvUSB(session.Handle(), block.data(), 512);
        for (uint32_t dwGot = 0; bOk && dwGot < dwSize;) {
            const uint32_t dwChunk = std::min(kBlock, dwSize - dwGot);
            bOk = QMX560_RecvUSB(session.Handle(), block.data(), RoundUp512(dwChunk)) &&
                  write(nFd, block.data(), dwChunk) == static_cast<ssize_t>(dwChunk);
            dwGot += dwChunk;
        }
        if (nFd >= 0) close(nFd);
        if (!bOk) state.SkipWithError("raw receive failed");
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(dwSize));
}

#define QMX560_SIZES ->Arg(4 << 10)->Arg(64 << 10)->Arg(1 << 20)->Arg(16 << 20)->Arg(64 << 20)->UseRealTime()->Repetitions(3)->Unit(benchmark::kMillisecond)
BENCHMARK(BM_Download) QMX560_SIZES;
BENCHMARK(BM_RawSend) QMX560_SIZES;
BENCHMARK(BM_Upload) QMX560_SIZES;
BENCHMARK(BM_RawRecv) QMX560_SIZES;

}  // namespace

BENCHMARK_MAIN();
