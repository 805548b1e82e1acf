// player_media_raw.cpp - raw sectors of the volumes "M" and "S": "A" over the
// FAT volume as its image holds it, "B" over the whole medium (partition table in
// sector 0, the volume from kFatMediumVolumeStart on), 512 bytes a sector.
#include <algorithm>
#include <cstring>
#include <memory>

#include "sim/sim_bytes.h"
#include "sim/player/player.h"
#include "sim/player/player_media.h"
#include "sim/player/player_media_commands.h"

namespace qmx560::sim {
namespace {

struct RawReader {
    Fat16Volume *lpVolume = nullptr;
    bool bMedium = false;
    uint32_t dwSector = 0;    // the next sector to read
    uint8_t abSector[kFatSectorSize] = {};
    size_t nUsed = kFatSectorSize;  // bytes of abSector already sent

    void Produce(uint8_t *lpBuffer, size_t nCount) {
        while (nCount > 0) {
            if (nUsed == kFatSectorSize) {
                int nCode = bMedium ? lpVolume->ReadMediumSector(dwSector, abSector)
                                    : lpVolume->ReadVolumeSector(dwSector, abSector);
                if (nCode != kFatOk) std::memset(abSector, 0, sizeof abSector);  // the image shrank meanwhile
                ++dwSector;
                nUsed = 0;
            }
            size_t nTake = std::min(nCount, kFatSectorSize - nUsed);
            std::memcpy(lpBuffer, abSector + nUsed, nTake);
            lpBuffer += nTake;
            nUsed += nTake;
            nCount -= nTake;
        }
    }
};

void ReadRaw(Player &player, const PlayerCommand &command, bool bMedium) {
    if (command.nPayload < 4) {
        player.Refuse(kFatInvalidParam);
        return;
    }
    int nCode = kFatOk;
    Fat16Volume *lpVolume = PlayerVolume(player, static_cast<char>(command.bTarget), &nCode);
    if (lpVolume == nullptr) {
        player.Refuse(static_cast<uint8_t>(nCode));
        return;
    }
    uint32_t dwStart = GetBE16(command.lpPayload);
    uint32_t dwCount = (GetBE16(command.lpPayload + 2) - dwStart) & 0xFFFF;
    uint64_t qwSectors = bMedium ? lpVolume->MediumSectors() : lpVolume->ImageSectors();
    if (uint64_t{dwStart} + dwCount > qwSectors) {
        player.Refuse(kFatInvalidAddress);
        return;
    }
    player.Answer(0);
    auto reader = std::make_shared<RawReader>();
    reader->lpVolume = lpVolume;
    reader->bMedium = bMedium;
    reader->dwSector = dwStart;
    player.SendData(uint64_t{dwCount} * kFatSectorSize,
                    [reader](uint8_t *lpBuffer, size_t nCount) { reader->Produce(lpBuffer, nCount); });
}

void ReadVolumeSectors(Player &player, const PlayerCommand &command) { ReadRaw(player, command, false); }
void ReadMediumSectors(Player &player, const PlayerCommand &command) { ReadRaw(player, command, true); }

}  // namespace

void RegisterRawCommands(PlayerCommandTable &table) {
    table.Add("MS", "A", ReadVolumeSectors);
    table.Add("MS", "B", ReadMediumSectors);
}

}  // namespace qmx560::sim
