// player_fs.cpp - the player's file system on targets "M" and "S": the listing
// ("G", and "G" "G" with directories), the medium information ("I"), the current
// directory of each target and the pieces every file-system command shares. The
// file commands are in player_fs_files.cpp, the directory commands in
// player_fs_dirs.cpp; the volumes themselves in player_media.cpp.
//
// Listing header (answer data from offset 5): 5 not used (0); 6-7 F, the
// file entries of the current directory; 8-9 S, its raw slots that follow (up to
// the first never-used slot, deleted ones included, "." and ".." of a
// subdirectory too); 10-11 the volume's size in MiB; 12-13 its free space in MiB
// (rounded down, at most 65535). Then ceil(S / 16) raw packets of 16 slots, the
// last padded with zero slots, to either listing command, also for a directory
// without files (a fresh root has its volume label, a directory of directories
// their entries). A volume that
// cannot be read answers the header with status 1, its code at offset 5 and zero
// counts (so does "G" "G" up to firmware 1.42, which does not know it). A listing
// the player's options cut (PlayerOptions::cutListing) answers its header only:
// the host's reads of its slot packets fail, and its next command is answered in
// step.
//
// Medium information ("I", from firmware 1.42; answer data, all numbers most
// significant byte first):
//   5      the target letter
//   6      16, the FAT type
//   7      sectors per cluster
//   8-11   sectors of the volume
//   12-15  free sectors
//   16-17  the volume's size in MiB     18-19  its free space in MiB (at most 65535)
//   20-23  data clusters                24-27  free clusters
//   28-29  file entries of the current directory
//   30-31  subdirectories of the current directory ("." and ".." not counted)
// so that the 32 bytes the host keeps end just before the end mark.
//
// Each target has one current directory, the root at first; it lasts as long as the
// player (a reselection keeps it) and falls back to the root when it disappears.
//
// A file's index is its 0-based position among the file entries of the current
// directory, in the order the listing shows them. Refusals carry the volume's
// codes: 20 an unknown index, 16 a name already present, 25 data that would not
// fit, 22 the root directory, 24 a directory that is not empty, 21 an unknown
// directory, 9 name records that are not whole, 11 a malformed command, 5 an
// unformatted volume, 27 an image that cannot be read or written; and 24 every
// command that writes, on a read-only player.
#include "sim/player/player_fs.h"

#include <algorithm>
#include <memory>

#include "sim/sim_bytes.h"
#include "sim/player/player.h"
#include "sim/player/player_dialect.h"
#include "sim/player/player_commands.h"
#include "sim/player/player_media.h"

namespace qmx560::sim {
namespace {

constexpr uint64_t kMiB = 1024 * 1024;
constexpr size_t kSlotsPerPacket = kPlayerPacketSize / kFatSlotSize;
constexpr size_t kMaxStreamPackets = (0xFFFF + kPlayerPacketSize - 1) / kPlayerPacketSize;

// The current directory of "M" and "S", kept for the player's life.
struct FsState {
    uint32_t adwDir[2] = {0, 0};
};

uint32_t &CurrentDirectory(Player &player, char cTarget) {
    return player.Extension<FsState>().adwDir[cTarget == 'S' ? 1 : 0];
}

uint32_t Saturate16(uint64_t q) { return static_cast<uint32_t>(std::min<uint64_t>(q, 0xFFFF)); }

// ---- the listing ----

// A refused listing still has the header's shape: the host takes its counts
// without looking at the status, so they stay 0.
void RefuseListing(Player &player, int nCode) {
    uint8_t abHeader[9] = {static_cast<uint8_t>(nCode)};
    player.Answer(1, abHeader, sizeof abHeader);
}

void List(Player &player, const PlayerCommand &command, bool bWithDirectories) {
    const bool bCut = player.Options().cutListing && player.Options().cutListing();
    if (bWithDirectories && player.FirmwareVersion() <= kPlayerFirmware1_42) {
        RefuseListing(player, kPlayerNotImplemented);
        return;
    }
    FsPlace place;
    std::vector<Fat16FileEntry> files;
    std::vector<uint8_t> slots;
    Fat16Geometry geometry;
    uint64_t qwFree = 0;
    int nCode = FsOpen(player, command, &place);
    if (nCode == kFatOk) nCode = place.lpVolume->ListFiles(place.dwDir, &files);
    if (nCode == kFatOk) nCode = place.lpVolume->ReadSlots(place.dwDir, &slots);
    if (nCode == kFatOk) nCode = place.lpVolume->Geometry(&geometry);
    if (nCode == kFatOk) nCode = place.lpVolume->FreeBytes(&qwFree);
    if (nCode != kFatOk) {
        RefuseListing(player, nCode);
        return;
    }
    uint8_t abHeader[9] = {};
    size_t nFiles = std::min<size_t>(files.size(), 0xFFFF);
    size_t nSlots = std::min<size_t>(slots.size() / kFatSlotSize, 0xFFFF);
    PutBE16(abHeader + 1, static_cast<uint32_t>(nFiles));
    PutBE16(abHeader + 3, static_cast<uint32_t>(nSlots));
    PutBE16(abHeader + 5, Saturate16(uint64_t{geometry.dwTotalSectors} * kFatSectorSize / kMiB));
    PutBE16(abHeader + 7, Saturate16(qwFree / kMiB));
    player.Answer(0, abHeader, sizeof abHeader);
    if (bCut) return;  // its slot packets are lost: nothing of them waits to be read
    for (size_t nFirst = 0; nFirst < nSlots; nFirst += kSlotsPerPacket) {
        size_t nCount = std::min(kSlotsPerPacket, nSlots - nFirst);
        player.AnswerRaw(slots.data() + nFirst * kFatSlotSize, nCount * kFatSlotSize);
    }
}

// ---- the medium information ----

void MediumInfo(Player &player, const PlayerCommand &command) {
    if (player.FirmwareVersion() < kPlayerFirmware1_42) {
        player.Refuse(kPlayerNotImplemented);
        return;
    }
    FsPlace place;
    Fat16Geometry geometry;
    uint64_t qwFree = 0;
    std::vector<Fat16FileEntry> files;
    std::vector<Fat16DirEntry> directories;
    int nCode = FsOpen(player, command, &place);
    if (nCode == kFatOk) nCode = place.lpVolume->Geometry(&geometry);
    if (nCode == kFatOk) nCode = place.lpVolume->FreeBytes(&qwFree);
    if (nCode == kFatOk) nCode = place.lpVolume->ListFiles(place.dwDir, &files);
    if (nCode == kFatOk) nCode = place.lpVolume->ListDirectories(place.dwDir, &directories);
    if (nCode != kFatOk) {
        player.Refuse(static_cast<uint8_t>(nCode));
        return;
    }
    uint64_t qwFreeSectors = qwFree / kFatSectorSize;
    uint64_t qwFreeClusters = geometry.dwSectorsPerCluster ? qwFreeSectors / geometry.dwSectorsPerCluster : 0;
    uint8_t abInfo[27] = {};
    abInfo[0] = static_cast<uint8_t>(place.cTarget);
    abInfo[1] = 16;
    abInfo[2] = static_cast<uint8_t>(std::min<uint32_t>(geometry.dwSectorsPerCluster, 0xFF));
    PutBE32(abInfo + 3, geometry.dwTotalSectors);
    PutBE32(abInfo + 7, static_cast<uint32_t>(std::min<uint64_t>(qwFreeSectors, 0xFFFFFFFF)));
    PutBE16(abInfo + 11, Saturate16(uint64_t{geometry.dwTotalSectors} * kFatSectorSize / kMiB));
    PutBE16(abInfo + 13, Saturate16(qwFree / kMiB));
    PutBE32(abInfo + 15, geometry.dwClusterCount);
    PutBE32(abInfo + 19, static_cast<uint32_t>(std::min<uint64_t>(qwFreeClusters, 0xFFFFFFFF)));
    PutBE16(abInfo + 23, Saturate16(files.size()));
    PutBE16(abInfo + 25, Saturate16(directories.size()));
    player.Answer(0, abInfo, sizeof abInfo);
}

}  // namespace

// ---- shared pieces ----

int FsOpen(Player &player, const PlayerCommand &command, FsPlace *lpPlace) {
    *lpPlace = FsPlace{};
    lpPlace->cTarget = static_cast<char>(command.bTarget);
    if (player.RefusesWrite(command)) return kPlayerNotPermitted;
    int nCode = kFatOk;
    lpPlace->lpVolume = PlayerVolume(player, lpPlace->cTarget, &nCode);
    if (lpPlace->lpVolume == nullptr) return nCode != kFatOk ? nCode : kFatInternal;
    uint32_t &dwDir = CurrentDirectory(player, lpPlace->cTarget);
    if (dwDir != 0 && lpPlace->lpVolume->FindDirectory(dwDir) != kFatOk) dwDir = 0;
    lpPlace->dwDir = dwDir;
    return kFatOk;
}

void FsSetCurrentDirectory(Player &player, char cTarget, uint32_t dwDir) {
    CurrentDirectory(player, cTarget) = dwDir;
}

bool FsIndex(const uint8_t *lpBytes, size_t nBytes, uint32_t *lpnIndex) {
    if (nBytes == 1) *lpnIndex = lpBytes[0];
    else if (nBytes == 2) *lpnIndex = GetBE16(lpBytes);
    else return false;
    return true;
}

void FsReceiveStream(Player &player, const PlayerCommand &command, size_t nHead, FsStreamDone done) {
    const size_t nHeadAt = 5 + command.sub.size();
    const size_t nLengthAt = nHeadAt + nHead;
    const size_t nStreamAt = nLengthAt + 2;
    if (command.nSize < nStreamAt || nStreamAt >= kPlayerPacketSize) {
        done({}, {});
        return;
    }
    std::vector<uint8_t> head(command.lpPacket + nHeadAt, command.lpPacket + nLengthAt);
    const size_t nD = GetBE16(command.lpPacket + nLengthAt);  // stream bytes and the end mark
    if (nD == 0) {
        done(head, {});
        return;
    }
    const size_t nStream = nD - 1;
    const size_t nRoom = kPlayerPacketSize - nStreamAt;
    auto stream = std::make_shared<std::vector<uint8_t>>(
        command.lpPacket + nStreamAt, command.lpPacket + nStreamAt + std::min(nRoom, command.nSize - nStreamAt));
    auto finish = [stream, head, done, nStream] {
        if (stream->size() < nStream) stream->clear();  // cut short: nothing usable
        else stream->resize(nStream);
        done(head, *stream);
    };
    if (nD <= nRoom) {
        finish();
        return;
    }
    const size_t nPackets = std::min((nD - nRoom + kPlayerPacketSize - 1) / kPlayerPacketSize, kMaxStreamPackets);
    player.ReceiveData(
        nPackets * kPlayerPacketSize,
        [stream](const uint8_t *lpData, size_t nCount) { stream->insert(stream->end(), lpData, lpData + nCount); },
        finish);
}

bool FsRecordsValid(const std::vector<uint8_t> &records) {
    return !records.empty() && records.size() % kFatSlotSize == 0;
}

void FsFinish(Player &player, int nCode) {
    if (nCode == kFatOk) player.Answer(0);
    else player.Refuse(static_cast<uint8_t>(nCode));
}

void RegisterFileSystemCommands(PlayerCommandTable &table) {
    table.Add(kFsTargets, "G", [](Player &player, const PlayerCommand &command) { List(player, command, false); });
    table.Add(kFsTargets, "GG", [](Player &player, const PlayerCommand &command) { List(player, command, true); });
    table.Add(kFsTargets, "I", MediumInfo);
    RegisterFsFileCommands(table);
    RegisterFsDirectoryCommands(table);
}

}  // namespace qmx560::sim
