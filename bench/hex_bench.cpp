// hex_bench.cpp - the HEX conversion benchmark: ConvertHexToBin, objcopy and srec_cat
// on the same Intel HEX file of a random 32 MiB image (written by objcopy -I binary
// -O ihex), side by side in one run, each in a child process of its own so that its
// wall time and its peak resident memory are measured the same way, each writing a
// new output file (the one before removed first). Beside them, the floor: the HEX
// only read, in the converter's blocks. ConvertHexToBin also runs on a 1 MiB image,
// to show that its memory does not grow with the image. At the end: the input
// throughput and the ratios against their goals, the peak memory and whether every
// output is the image.
//
//   bench_hex [--benchmark options]   (QMX560_BENCH_DIR chooses the scratch folder)
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "qmx560usb.h"

namespace {

constexpr size_t kMiB = 1024 * 1024;
// The image lies at 16 MiB, where objcopy writes type-04 records throughout (below
// 1 MiB it writes type 02); tests/unit/hex/hex_peers_test.cpp covers both.
constexpr uint32_t kImageAddress = 0x1000000;

struct Input {
    std::string sImage, sHex;
    size_t nImage = 0, nHex = 0;
};

std::string g_sDir;
std::map<std::string, long> g_peakKiB;  // per benchmark name
std::map<std::string, double> g_bestMs;  // the fastest run, per benchmark name

bool WriteRandom(const std::string &sPath, size_t nLength, uint64_t qwSeed) {
    FILE *f = std::fopen(sPath.c_str(), "wb");
    if (f == nullptr) return false;
    std::vector<uint8_t> block(kMiB);
    uint64_t x = 0x9E3779B97F4A7C15ull ^ qwSeed;
    for (size_t nDone = 0; nDone < nLength; nDone += block.size()) {
        for (uint8_t &b : block) {
            x ^= x << 13;
            x ^= x >> 7;
            x ^= x << 17;
            b = static_cast<uint8_t>(x >> 32);
        }
        const size_t n = std::min(block.size(), nLength - nDone);
        if (std::fwrite(block.data(), 1, n, f) != n) return std::fclose(f), false;
    }
    return std::fclose(f) == 0;
}

size_t FileSize(const std::string &sPath) {
    FILE *f = std::fopen(sPath.c_str(), "rb");
    if (f == nullptr) return 0;
    std::fseek(f, 0, SEEK_END);
    const long n = std::ftell(f);
    std::fclose(f);
    return n < 0 ? 0 : static_cast<size_t>(n);
}

bool SameFiles(const std::string &a, const std::string &b) {
    FILE *fa = std::fopen(a.c_str(), "rb"), *fb = std::fopen(b.c_str(), "rb");
    bool bSame = fa != nullptr && fb != nullptr;
    std::vector<char> ba(kMiB), bb(kMiB);
    while (bSame) {
        const size_t na = std::fread(ba.data(), 1, ba.size(), fa), nb = std::fread(bb.data(), 1, bb.size(), fb);
        bSame = na == nb && std::memcmp(ba.data(), bb.data(), na) == 0;
        if (na == 0) break;
    }
    if (fa) std::fclose(fa);
    if (fb) std::fclose(fb);
    return bSame;
}

// The HEX read through in blocks of the converter's size, and nothing else done.
bool ReadOnly(const std::string &sPath) {
    FILE *f = std::fopen(sPath.c_str(), "rt");
    if (f == nullptr) return false;
    std::vector<char> block(64 * 1024);
    size_t nSum = 0;
    while (const size_t n = std::fread(block.data(), 1, block.size(), f)) nSum += static_cast<unsigned char>(block[n - 1]);
    benchmark::DoNotOptimize(nSum);
    return std::fclose(f) == 0;
}

// Runs one child: the converter (argv empty), the read floor (argv {"read"}) or a
// program; returns its peak resident memory in KiB, or -1 when it failed.
long RunChild(const std::vector<std::string> &argv, const Input &in, const std::string &sOut) {
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid < 0) return -1;
    if (pid == 0) {
        if (argv.empty())
            _exit(ConvertHexToBin(in.sHex.c_str(), sOut.c_str(), kImageAddress) == 1 ? 0 : 1);
        if (argv.size() == 1 && argv[0] == "read") _exit(ReadOnly(in.sHex) ? 0 : 1);
        std::vector<char *> args;
        for (const std::string &s : argv) args.push_back(const_cast<char *>(s.c_str()));
        args.push_back(nullptr);
        const int nNull = ::open("/dev/null", O_WRONLY);
        if (nNull >= 0) dup2(nNull, 2);
        execvp(args[0], args.data());
        _exit(127);
    }
    int nStatus = 0;
    struct rusage usage {};
    if (wait4(pid, &nStatus, 0, &usage) != pid || !WIFEXITED(nStatus) || WEXITSTATUS(nStatus) != 0) return -1;
    return usage.ru_maxrss;
}

void Measure(benchmark::State &state, const std::string &sName, const Input &in,
             const std::vector<std::string> &argv, const std::string &sOut) {
    long nPeak = 0;
    double dBest = 1e300;
    for (auto _ : state) {
        state.PauseTiming();
        if (!sOut.empty()) std::remove(sOut.c_str());  // each run writes a new file
        state.ResumeTiming();
        const auto t0 = std::chrono::steady_clock::now();
        const long n = RunChild(argv, in, sOut);
        dBest = std::min(dBest, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
        if (n < 0) {
            state.SkipWithError("the conversion failed");
            return;
        }
        nPeak = std::max(nPeak, n);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * in.nHex));
    state.counters["peak_rss_KiB"] = static_cast<double>(nPeak);
    state.counters["best_ms"] = dBest;
    g_peakKiB[sName] = nPeak;
    g_bestMs[sName] = dBest;
}

// Console output as usual, and each benchmark's time kept for the summary.
class SummaryReporter : public benchmark::ConsoleReporter {
public:
    SummaryReporter() : ConsoleReporter(isatty(1) ? OO_ColorTabular : OO_Tabular) {}
    std::map<std::string, double> msByName;
    void ReportRuns(const std::vector<Run> &runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run &run : runs)
            if (!run.error_occurred) msByName[run.run_name.function_name] = run.GetAdjustedRealTime();
    }
};

bool HaveProgram(const char *lpszName) {
    const std::string s = std::string("command -v ") + lpszName + " >/dev/null 2>&1";
    return std::system(s.c_str()) == 0;
}

}  // namespace

int main(int argc, char **argv) {
    benchmark::Initialize(&argc, argv);
    if (!HaveProgram("objcopy")) {
        std::fprintf(stderr, "bench_hex: objcopy (binutils) makes the HEX input and is needed\n");
        return 1;
    }
    const bool bSrecCat = HaveProgram("srec_cat");

    const char *lpszDir = std::getenv("QMX560_BENCH_DIR");
    char szTemplate[] = "/tmp/qmx560-bench-XXXXXX";
    g_sDir = lpszDir != nullptr ? lpszDir : (mkdtemp(szTemplate) ? szTemplate : "/tmp");

    std::map<size_t, Input> inputs;
    for (size_t nMiB : {size_t{1}, size_t{32}}) {
        Input in;
        in.sImage = g_sDir + "/image" + std::to_string(nMiB) + ".bin";
        in.sHex = g_sDir + "/image" + std::to_string(nMiB) + ".hex";
        char szAt[16];
        std::snprintf(szAt, sizeof szAt, "0x%X", kImageAddress);
        const std::string sMake = "objcopy -I binary -O ihex --change-addresses " + std::string(szAt) + " " +
                                  in.sImage + " " + in.sHex;
        if (!WriteRandom(in.sImage, nMiB * kMiB, nMiB) || std::system(sMake.c_str()) != 0) {
            std::fprintf(stderr, "bench_hex: cannot make the %zu MiB input in %s\n", nMiB, g_sDir.c_str());
            return 1;
        }
        in.nImage = nMiB * kMiB;
        in.nHex = FileSize(in.sHex);
        inputs[nMiB] = in;
    }
    const Input &big = inputs[32];
    const std::string sOurs = g_sDir + "/ours.bin", sOurs1 = g_sDir + "/ours1.bin";
    const std::string sObjcopy = g_sDir + "/objcopy.bin", sSrecCat = g_sDir + "/srec_cat.bin";
    char szOffset[16];
    std::snprintf(szOffset, sizeof szOffset, "-0x%X", kImageAddress);

    benchmark::RegisterBenchmark("ConvertHexToBin/1MiB",
                                 [&](benchmark::State &s) { Measure(s, "ConvertHexToBin/1MiB", inputs[1], {}, sOurs1); })
        ->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);
    benchmark::RegisterBenchmark("ConvertHexToBin/32MiB",
                                 [&](benchmark::State &s) { Measure(s, "ConvertHexToBin/32MiB", big, {}, sOurs); })
        ->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);
    benchmark::RegisterBenchmark("ReadOnly/32MiB",
                                 [&](benchmark::State &s) { Measure(s, "ReadOnly/32MiB", big, {"read"}, ""); })
        ->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);
    benchmark::RegisterBenchmark("objcopy/32MiB",
                                 [&](benchmark::State &s) {
                                     Measure(s, "objcopy/32MiB", big, {"objcopy", "-I", "ihex", "-O", "binary", big.sHex, sObjcopy},
                                             sObjcopy);
                                 })
        ->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
    if (bSrecCat)
        benchmark::RegisterBenchmark("srec_cat/32MiB",
                                     [&](benchmark::State &s) {
                                         Measure(s, "srec_cat/32MiB", big,
                                                 {"srec_cat", big.sHex, "-intel", "-offset", szOffset, "-o", sSrecCat,
                                                  "-binary"},
                                                 sSrecCat);
                                     })
            ->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

    SummaryReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    std::printf("\n%zu MiB random image, its HEX %zu bytes (objcopy -I binary -O ihex, at 0x%X); each the fastest of its runs\n",
                big.nImage / kMiB, big.nHex, kImageAddress);
    // The fastest run of each: the machine may be shared.
    const double msOurs = g_bestMs.count("ConvertHexToBin/32MiB") ? g_bestMs["ConvertHexToBin/32MiB"] : 0;
    for (const char *lpszName : {"ConvertHexToBin/32MiB", "ReadOnly/32MiB", "objcopy/32MiB", "srec_cat/32MiB"}) {
        if (!reporter.msByName.count(lpszName) || !g_bestMs.count(lpszName)) continue;
        const double ms = g_bestMs[lpszName];
        std::printf("  %-22s %9.1f ms %7.0f MB/s of HEX  peak %7ld KiB", lpszName, ms, big.nHex / ms / 1e3,
                    g_peakKiB[lpszName]);
        if (msOurs > 0 && std::strcmp(lpszName, "ConvertHexToBin/32MiB") != 0 && std::strcmp(lpszName, "ReadOnly/32MiB") != 0)
            std::printf("  ConvertHexToBin is %.1f times faster", ms / msOurs);
        std::printf("\n");
    }
    if (msOurs > 0) {
        const double dMBps = big.nHex / msOurs / 1e3;
        std::printf("  goal: ConvertHexToBin reads at least 2000 MB/s of HEX: %.0f MB/s, %s\n", dMBps,
                    dMBps >= 2000 ? "met" : "NOT MET");
        if (reporter.msByName.count("objcopy/32MiB") && g_bestMs.count("objcopy/32MiB")) {
            const double dTimes = g_bestMs["objcopy/32MiB"] / msOurs;
            std::printf("  goal: at least 10 times faster than objcopy: %.1f times, %s\n", dTimes,
                        dTimes >= 10 ? "met" : "NOT MET");
        }
    }
    std::printf("  ConvertHexToBin peak memory: %ld KiB on the 1 MiB image, %ld KiB on the 32 MiB image\n",
                g_peakKiB["ConvertHexToBin/1MiB"], g_peakKiB["ConvertHexToBin/32MiB"]);
    std::printf("  outputs equal to the image: ConvertHexToBin %s, objcopy %s", SameFiles(sOurs, big.sImage) ? "yes" : "NO",
                SameFiles(sObjcopy, big.sImage) ? "yes" : "NO");
    if (bSrecCat) std::printf(", srec_cat %s", SameFiles(sSrecCat, big.sImage) ? "yes" : "NO");
    std::printf("\n");
    if (lpszDir == nullptr) {
        const std::string sClean = "rm -rf '" + g_sDir + "'";
        if (std::system(sClean.c_str()) != 0) std::fprintf(stderr, "bench_hex: %s left behind\n", g_sDir.c_str());
    }
    return 0;
}
