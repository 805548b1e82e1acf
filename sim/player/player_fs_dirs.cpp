// player_fs_dirs.cpp - the player's directory commands on "M" and "S" (firmware 1.43
// and later; older firmware refuses them as unknown, code 38): change "D" "C", make
// "D" "M", remove "D" "R", rename "D" "N" and the path of the current directory
// "D" "G". A directory is named by the low 16 bits of its first cluster, 0 for the
// root; each target has its own current directory.
//
// Answers:
//   "D" "M"  status 0, then the new directory's cluster (two bytes, most
//            significant first); it holds "." and "..".
//   "D" "R"  refuses the root (22) and a directory that holds anything (24); when
//            the current directory goes, the root becomes current.
//   "D" "G"  the path answer: offsets 5-6 the length n of the entry data, from
//            offset 7 its first 505 bytes (per level from the root down: the
//            level's long-name entries as stored, then its short entry); the rest
//            in raw 512-byte packets; then a final answer with status 0. The root
//            gives n = 0.
//   "D" "C", "D" "N"  status 0 with no data.
#include <algorithm>
#include <cstring>
#include <vector>

#include "sim/sim_bytes.h"
#include "sim/player/player.h"
#include "sim/player/player_dialect.h"
#include "sim/player/player_fs.h"

namespace qmx560::sim {
namespace {

constexpr size_t kPathFirstBytes = kPlayerPacketSize - 7;

// Firmware before 1.43 has no directory commands; the place and its code otherwise.
int Open(Player &player, const PlayerCommand &command, FsPlace *lpPlace) {
    if (player.FirmwareVersion() < kPlayerFirmware1_43) return kPlayerNotImplemented;
    return FsOpen(player, command, lpPlace);
}

// The cluster a fixed command carries (two bytes, most significant first).
bool Cluster(const PlayerCommand &command, uint32_t *lpdwCluster) {
    if (!command.bFramed || command.nPayload != 2) return false;
    *lpdwCluster = GetBE16(command.lpPayload);
    return true;
}

void Change(Player &player, const PlayerCommand &command) {
    FsPlace place;
    uint32_t dwCluster = 0;
    int nCode = Open(player, command, &place);
    if (nCode == kFatOk && !Cluster(command, &dwCluster)) nCode = kFatInvalidParam;
    if (nCode == kFatOk) nCode = place.lpVolume->FindDirectory(dwCluster);
    if (nCode == kFatOk) FsSetCurrentDirectory(player, place.cTarget, dwCluster);
    FsFinish(player, nCode);
}

void Make(Player &player, const PlayerCommand &command) {
    FsPlace place;
    int nCode = Open(player, command, &place);
    // Inner length form: the records' byte count, then the records.
    if (nCode == kFatOk && (!command.bFramed || command.nPayload < 2 ||
                            GetBE16(command.lpPayload) != command.nPayload - 2))
        nCode = kFatInvalidParam;
    uint32_t dwCluster = 0;
    if (nCode == kFatOk) {
        std::vector<uint8_t> records(command.lpPayload + 2, command.lpPayload + command.nPayload);
        nCode = FsRecordsValid(records)
                    ? place.lpVolume->MakeDirectory(place.dwDir, records.data(), records.size() / kFatSlotSize,
                                                    &dwCluster)
                    : kFatInvalidName;
    }
    if (nCode != kFatOk) {
        player.Refuse(static_cast<uint8_t>(nCode));
        return;
    }
    uint8_t abCluster[2];
    PutBE16(abCluster, dwCluster & 0xFFFF);
    player.Answer(0, abCluster, sizeof abCluster);
}

void Remove(Player &player, const PlayerCommand &command) {
    FsPlace place;
    uint32_t dwCluster = 0;
    int nCode = Open(player, command, &place);
    if (nCode == kFatOk && !Cluster(command, &dwCluster)) nCode = kFatInvalidParam;
    if (nCode == kFatOk) nCode = place.lpVolume->RemoveDirectory(dwCluster);
    if (nCode == kFatOk && dwCluster == place.dwDir) FsSetCurrentDirectory(player, place.cTarget, 0);
    FsFinish(player, nCode);
}

void Rename(Player &player, const PlayerCommand &command) {
    FsPlace place;
    int nOpen = Open(player, command, &place);
    Player *lpPlayer = &player;
    // Head = the cluster, stream = the new name records; the whole stream is taken
    // even when the command is refused.
    FsReceiveStream(player, command, 2, [lpPlayer, place, nOpen](const std::vector<uint8_t> &head,
                                                                 const std::vector<uint8_t> &records) {
        int nCode = nOpen;
        if (nCode == kFatOk && head.size() != 2) nCode = kFatInvalidParam;
        if (nCode == kFatOk && !FsRecordsValid(records)) nCode = kFatInvalidName;
        if (nCode == kFatOk)
            nCode = place.lpVolume->RenameDirectory(GetBE16(head.data()), records.data(), records.size() / kFatSlotSize);
        FsFinish(*lpPlayer, nCode);
    });
}

void Path(Player &player, const PlayerCommand &command) {
    FsPlace place;
    std::vector<uint8_t> entries;
    int nCode = Open(player, command, &place);
    if (nCode == kFatOk) nCode = place.lpVolume->PathTo(place.dwDir, &entries);
    if (nCode == kFatOk && entries.size() > 0xFFFF) nCode = kFatInternal;  // n has two bytes
    if (nCode != kFatOk) {
        player.Refuse(static_cast<uint8_t>(nCode));
        return;
    }
    // The first packet: "#", L, ":", status, n, entry data; the end mark when it fits.
    uint8_t abPacket[kPlayerPacketSize] = {};
    size_t nFirst = std::min(entries.size(), kPathFirstBytes);
    size_t nEnd = 7 + nFirst;
    abPacket[0] = '#';
    PutBE16(abPacket + 1, static_cast<uint32_t>(nEnd - 2));
    abPacket[3] = ':';
    abPacket[4] = 0;
    PutBE16(abPacket + 5, static_cast<uint32_t>(entries.size()));
    if (nFirst > 0) std::memcpy(abPacket + 7, entries.data(), nFirst);
    if (nEnd < kPlayerPacketSize) abPacket[nEnd] = '.';
    player.AnswerRaw(abPacket, sizeof abPacket);
    for (size_t nPos = nFirst; nPos < entries.size(); nPos += kPlayerPacketSize)
        player.AnswerRaw(entries.data() + nPos, std::min(kPlayerPacketSize, entries.size() - nPos));
    player.Answer(0);
}

}  // namespace

void RegisterFsDirectoryCommands(PlayerCommandTable &table) {
    table.Add(kFsTargets, "DC", Change);
    table.Add(kFsTargets, "DM", Make, PlayerAccess::Writes);
    table.Add(kFsTargets, "DR", Remove, PlayerAccess::Writes);
    table.Add(kFsTargets, "DN", Rename, PlayerAccess::WritesStream);
    table.Add(kFsTargets, "DG", Path);
}

}  // namespace qmx560::sim
