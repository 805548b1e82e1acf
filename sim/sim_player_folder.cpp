// sim_player_folder.cpp - a simulated player's unique id kept in its folder and its
// unplug mark (see sim_player_folder.h).
#include "sim/sim_player_folder.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <random>

#ifndef W_OK
#define W_OK 2
#endif

namespace qmx560::sim {

namespace {

constexpr char kUniqueIdFile[] = "/unique-id";
constexpr char kUnplugMark[] = "/unplugged";

// Both ends count, and 0 falls outside, which leaves it free to mean "no id".
bool InRange(uint32_t dwId) { return dwId >= kFolderIdFirst && dwId <= kFolderIdLast; }

// Written beside and renamed over, so a failed write leaves the id kept before as it was.
bool Keep(const std::string &sDir, uint32_t dwId) {
    std::string path = sDir + kUniqueIdFile, temp = path + ".new";
    std::FILE *lpFile = std::fopen(temp.c_str(), "w");
    if (lpFile == nullptr) return false;
    std::fprintf(lpFile, "%u\n", dwId);
    // The text is buffered, so a full disk may show only when fclose flushes it.
    if (std::fclose(lpFile) != 0 || std::rename(temp.c_str(), path.c_str()) != 0) {
        std::remove(temp.c_str());
        return false;
    }
    return true;
}

}  // namespace

uint32_t KeptUniqueId(const std::string &sDir) {
    std::FILE *lpFile = std::fopen((sDir + kUniqueIdFile).c_str(), "r");
    if (lpFile == nullptr) return 0;
    char szLine[32] = "";
    bool bRead = std::fgets(szLine, sizeof szLine, lpFile) != nullptr;
    std::fclose(lpFile);
    if (!bRead) return 0;
    char *lpEnd = nullptr;
    unsigned long nId = std::strtoul(szLine, &lpEnd, 10);
    // The digits must run to the end of the text or its newline: "12345x" is refused whole, not
    // read as 12345.
    if (lpEnd == szLine || (*lpEnd != '\0' && *lpEnd != '\n')) return 0;
    // The upper bound is tested before the cast: where long has 64 bits, 4294977296 would narrow
    // to 10000 and pass.
    return nId <= kFolderIdLast && InRange(static_cast<uint32_t>(nId)) ? static_cast<uint32_t>(nId) : 0;
}

uint32_t FolderUniqueId(const std::string &sDir, const std::function<bool(uint32_t)> &taken) {
    uint32_t dwKept = KeptUniqueId(sDir);
    if (dwKept != 0 && !taken(dwKept)) return dwKept;
    const uint32_t nSpan = kFolderIdLast - kFolderIdFirst + 1;
    // A folder that may not be written: its identity on the host picks the first
    // number tried, so it is the same at every attach.
    struct stat st {};
    uint64_t qwSeed = stat(sDir.c_str(), &st) == 0 ? (static_cast<uint64_t>(st.st_dev) * 1000003u) ^ st.st_ino : 0;
    bool bWritable = access(sDir.c_str(), W_OK) == 0;
    // A random start will do here, since the id found is written down for later attaches.
    if (bWritable) qwSeed = std::random_device{}();
    for (uint32_t n = 0; n < nSpan; ++n) {
        // Steps through the range and wraps, trying each id once: a seed of 89999 gives 99999,
        // then 10000.
        uint32_t dwId = kFolderIdFirst + static_cast<uint32_t>((qwSeed + n) % nSpan);
        if (taken(dwId)) continue;
        // Replaces a kept id that another player has taken.
        if (bWritable) Keep(sDir, dwId);
        return dwId;
    }
    // Every id in the range is taken.
    return 0;
}

std::string UnplugMarkPath(const std::string &sDir) { return sDir + kUnplugMark; }

// Mode 0 asks only whether the file exists; its text is never read.
bool MarkedUnplugged(const std::string &sDir) { return access(UnplugMarkPath(sDir).c_str(), 0) == 0; }

bool MarkUnplugged(const std::string &sDir, bool bUnplugged) {
    struct stat st {};
    // Checked first, because in a missing folder the removal below would also end in ENOENT and
    // pass for success.
    if (stat(sDir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
    std::string path = UnplugMarkPath(sDir);
    if (!bUnplugged) return std::remove(path.c_str()) == 0 || errno == ENOENT;
    std::FILE *lpFile = std::fopen(path.c_str(), "w");
    if (lpFile == nullptr) return false;
    std::fputs("this simulated player is unplugged: qmx560 sim plug puts it back\n", lpFile);
    return std::fclose(lpFile) == 0;
}

}  // namespace qmx560::sim
