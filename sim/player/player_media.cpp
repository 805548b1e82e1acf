// player_media.cpp - opening the player's volumes "M" and "S" on first use, with the
// check a player makes at power-on.
#include "sim/player/player_media.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>

#include "sim/player/player.h"

namespace qmx560::sim {
namespace {

std::string CleanMark(const std::string &strImage) {
    const size_t nSlash = strImage.rfind('/');
    return strImage.substr(0, nSlash + 1) + "." + strImage.substr(nSlash + 1) + ".clean";
}

// The image's identity, size and modification time as text into szStamp; false
// when it cannot be read.
bool ImageStamp(const char *lpszImage, char (&szStamp)[160]) {
    struct stat st {};
    if (stat(lpszImage, &st) != 0) return false;
#if defined(_WIN32)
    const long long qwSeconds = static_cast<long long>(st.st_mtime);
    const long nNanoseconds = 0;  // the host's status holds whole seconds
#else
    const long long qwSeconds = static_cast<long long>(st.st_mtim.tv_sec);
    const long nNanoseconds = static_cast<long>(st.st_mtim.tv_nsec);
#endif
    std::snprintf(szStamp, sizeof szStamp, "%llu %llu %llu %lld.%09ld\n", static_cast<unsigned long long>(st.st_dev),
                  static_cast<unsigned long long>(st.st_ino), static_cast<unsigned long long>(st.st_size), qwSeconds,
                  nNanoseconds);
    return true;
}

// The free clusters' line of a mark ("free N"): the count the clean end left.
constexpr char kFreeLine[] = "free %u\n";
constexpr uint32_t kFreeUnknown = 0xFFFFFFFFu;

// Whether the mark beside the image says it is as a clean end left it; *pnFree
// receives the count of free clusters it keeps (kFreeUnknown when it keeps none).
bool ReadCleanMark(const std::string &strImage, uint32_t *pnFree = nullptr) {
    const std::string strMark = CleanMark(strImage);
    char szKept[160] = "", szFree[32] = "", szStamp[160];
    std::FILE *lpFile = std::fopen(strMark.c_str(), "r");
    if (lpFile == nullptr) return false;
    const bool bRead = std::fgets(szKept, sizeof szKept, lpFile) != nullptr;
    const bool bFree = bRead && pnFree != nullptr && std::fgets(szFree, sizeof szFree, lpFile) != nullptr;
    std::fclose(lpFile);
    if (pnFree != nullptr) {
        // Taken only as the mark writes it: digits, then the line's end.
        unsigned int nFree = 0;
        char szAgain[32];
        *pnFree = bFree && std::sscanf(szFree, "free %u", &nFree) == 1 &&
                          std::snprintf(szAgain, sizeof szAgain, kFreeLine, nFree) > 0 && std::strcmp(szAgain, szFree) == 0
                      ? nFree
                      : kFreeUnknown;
    }
    return bRead && ImageStamp(strImage.c_str(), szStamp) && std::strcmp(szKept, szStamp) == 0;
}

// The image, its mark and the mark's interim name, made when the volume opens so
// that the close allocates nothing; and whether the mark the last clean end left
// still stands (the volume has changed nothing yet).
struct MarkPaths {
    std::string strImage, strMark, strNew;
    bool bStands = false;
};

// The mark for the image as it is now, with the count of free clusters the volume
// left (nFree; none kept for kFreeUnknown), so that the next run's listings read no FAT.
void PutCleanMark(const MarkPaths &paths, uint32_t nFree) {
    char szStamp[160];
    if (!ImageStamp(paths.strImage.c_str(), szStamp)) return;
    std::FILE *lpFile = std::fopen(paths.strNew.c_str(), "w");
    if (lpFile == nullptr) return;
    bool bOk = std::fputs(szStamp, lpFile) >= 0;
    if (nFree != kFreeUnknown) bOk = std::fprintf(lpFile, kFreeLine, nFree) > 0 && bOk;
    bOk = std::fclose(lpFile) == 0 && bOk;
    if (!bOk || std::rename(paths.strNew.c_str(), paths.strMark.c_str()) != 0) unlink(paths.strNew.c_str());
}

struct PlayerVolumes {
    std::unique_ptr<Fat16Volume> m, s;
    MarkPaths markM, markS;  // the volumes a writable player opened
    PlayerVolumes() = default;
    PlayerVolumes(const PlayerVolumes &) = delete;
    PlayerVolumes &operator=(const PlayerVolumes &) = delete;
    ~PlayerVolumes() {
        // A volume with no file half written is closed, then marked clean; one that
        // changed nothing keeps the mark it found.
        for (auto [lpSlot, lpPaths] : {std::pair{&m, &markM}, std::pair{&s, &markS}}) {
            const bool bClean = *lpSlot && !(*lpSlot)->Writing() && !lpPaths->strImage.empty();
            uint32_t nFree = kFreeUnknown;
            if (bClean && !(*lpSlot)->KnownFreeClusters(&nFree)) nFree = kFreeUnknown;
            lpSlot->reset();
            if (bClean && !lpPaths->bStands) PutCleanMark(*lpPaths, nFree);
        }
    }
};

}  // namespace

Fat16Volume *PlayerVolume(Player &player, char cTarget, int *pnCode) {
    if (cTarget != 'M' && cTarget != 'S') {
        if (pnCode) *pnCode = kFatInvalidParam;
        return nullptr;
    }
    PlayerVolumes &volumes = player.Extension<PlayerVolumes>();
    std::unique_ptr<Fat16Volume> &slot = cTarget == 'M' ? volumes.m : volumes.s;
    if (!slot) {
        std::string path = player.Dir() + (cTarget == 'M' ? "/M.img" : "/S.img");
        MarkPaths &mark = cTarget == 'M' ? volumes.markM : volumes.markS;
        uint32_t nFree = kFreeUnknown;
        const bool bClean = !player.ReadOnly() && ReadCleanMark(path, &nFree);
        std::function<void()> beforeChange;
        if (!player.ReadOnly()) {
            const std::string strMark = CleanMark(path);
            mark = MarkPaths{path, strMark, strMark + ".new", bClean};
            // The mark goes before anything is written, so that a run that ends half
            // way is checked at the next; a mark that does not hold goes at once.
            if (bClean) beforeChange = [lpMark = &mark] {
                unlink(lpMark->strMark.c_str());
                lpMark->bStands = false;
            };
            else unlink(strMark.c_str());
        }
        slot = Fat16Volume::Open(path, cTarget == 'M' ? kPlayerVolumeMBytes : kPlayerVolumeSBytes, nullptr, pnCode,
                                 player.ReadOnly(), std::move(beforeChange));
        // As at power-on: what an interrupted command left is reclaimed before any use
        // (a read-only player changes nothing), unless the last run ended clean and
        // nothing changed the image since.
        // A clean image's free space is the count its mark keeps.
        if (!slot) mark = MarkPaths{};
        else if (!player.ReadOnly() && !bClean) slot->Check();
        else if (bClean && nFree != kFreeUnknown) slot->TellFreeClusters(nFree);
    }
    if (slot && pnCode) *pnCode = kFatOk;
    return slot.get();
}

void PlayerPowerOn(Player &player) {
    // An image its mark shows as the last clean end left it needs no check: it opens
    // when a command first uses it (a run that never does leaves it and its mark as
    // they were). Any other image present is opened and checked now.
    for (char cTarget : {'M', 'S'}) {
        const std::string path = player.Dir() + (cTarget == 'M' ? "/M.img" : "/S.img");
        if (access(path.c_str(), F_OK) == 0 && (player.ReadOnly() || !ReadCleanMark(path)))
            PlayerVolume(player, cTarget);
    }
}

}  // namespace qmx560::sim
