// hex.cpp - fuzz target of ConvertHexToBin: the input is four bytes of start
// address (most significant first) and then the HEX text. Whatever the text, the
// conversion stays in bounds, and its output exists exactly when it succeeds.
// Output files are capped at 16 MiB (a write past the cap fails like a full disk),
// so that gaps up to the top of the 4 GiB space cost no time.
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "qmx560usb.h"

namespace {

std::string g_sHex, g_sBin;

bool Exists(const std::string &sPath) { return access(sPath.c_str(), F_OK) == 0; }

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    const std::string sDir = std::string(std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp");
    g_sHex = sDir + "/qmx560-fuzz-hex-" + std::to_string(getpid()) + ".hex";
    g_sBin = sDir + "/qmx560-fuzz-hex-" + std::to_string(getpid()) + ".bin";
    struct rlimit limit = {16u << 20, 16u << 20};
    setrlimit(RLIMIT_FSIZE, &limit);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *lpData, size_t nSize) {
    // libFuzzer takes SIGXFSZ for itself after start-up; a write past the cap is to
    // fail as a write error instead.
    static const bool bIgnored = signal(SIGXFSZ, SIG_IGN) != SIG_ERR;
    (void)bIgnored;
    if (nSize < 4) return 0;
    const uint32_t dwSkipAddr = (uint32_t{lpData[0]} << 24) | (uint32_t{lpData[1]} << 16) |
                                (uint32_t{lpData[2]} << 8) | lpData[3];
    FILE *f = std::fopen(g_sHex.c_str(), "wb");
    if (f == nullptr) return 0;
    std::fwrite(lpData + 4, 1, nSize - 4, f);
    std::fclose(f);

    const int nResult = ConvertHexToBin(g_sHex.c_str(), g_sBin.c_str(), dwSkipAddr);
    if (nResult != 0 && nResult != 1) __builtin_trap();
    if (Exists(g_sBin) != (nResult == 1)) __builtin_trap();  // a failure left an output, or success none
    std::remove(g_sBin.c_str());
    return 0;
}
