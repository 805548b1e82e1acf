// player_fs_files.cpp - the player's file commands on "M" and "S", in the current
// directory of the target: write "W" (a short name, date, time and size before
// firmware 1.3; name records from 1.3) with its data blocks, read "R", delete "E",
// rename "N" (a short name text, or name records), and "P", which swaps two files'
// places in the directory and so their playing order.
//
// Each command's dialect is told by the packet itself, not by the firmware version:
// the irregular forms carry the header length 2, and an index is one or two bytes.
// Answers:
//   "W"  status 0, offset 5 not used (0), then the new file's index: one byte at
//        offset 6 for the short-name form, two (most significant first) at 6-7 for
//        the name records; the data blocks follow (the announced size rounded up to
//        512, the padding dropped). An abort request or a reselection during the
//        data removes the partial file; so does a write to the image that fails.
//   "R"  two acknowledgements (the second carries the file's size, four bytes most
//        significant first, at offsets 5-8), then the file's bytes padded with
//        zeros to a multiple of 512.
//   "E", "N", "P"  status 0 with no data.
#include <cstring>
#include <memory>
#include <string>

#include "sim/sim_bytes.h"
#include "sim/player/player.h"
#include "sim/player/player_fs.h"

namespace qmx560::sim {
namespace {

constexpr size_t kLongestShortName = 12;  // NAME.EXT

uint64_t RoundUp512(uint64_t q) { return (q + kFatSectorSize - 1) / kFatSectorSize * kFatSectorSize; }

// A file being written: what the data phase needs after the acknowledgement.
struct WriteJob {
    Fat16Volume *lpVolume = nullptr;
    uint32_t dwDir = 0;
    uint32_t nIndex = 0;
    bool bFailed = false;
};

// Acknowledges a created file and takes its data.
void TakeFileData(Player &player, const FsPlace &place, uint32_t nIndex, uint32_t dwSize, bool bLongIndex) {
    if (bLongIndex) {
        uint8_t abAck[3] = {0, static_cast<uint8_t>(nIndex >> 8), static_cast<uint8_t>(nIndex)};
        player.Answer(0, abAck, sizeof abAck);
    } else {
        uint8_t abAck[2] = {0, static_cast<uint8_t>(nIndex)};
        player.Answer(0, abAck, sizeof abAck);
    }
    auto job = std::make_shared<WriteJob>();
    job->lpVolume = place.lpVolume;
    job->dwDir = place.dwDir;
    job->nIndex = nIndex;
    auto drop = [job] {
        // Still being written: nothing of it is kept. A failed write already ended
        // the stream with what had arrived: that file goes.
        if (job->lpVolume->Writing()) job->lpVolume->CancelWrite();
        else job->lpVolume->DeleteFile(job->dwDir, job->nIndex);
    };
    player.ReceiveData(
        RoundUp512(dwSize),
        [job](const uint8_t *lpData, size_t nCount) {
            if (!job->bFailed && job->lpVolume->WriteData(lpData, nCount) != kFatOk) job->bFailed = true;
        },
        [job, drop] {
            if (job->bFailed) drop();  // no file that lacks part of its data
            else job->lpVolume->EndWrite();
        },
        drop);
}

// "W" before firmware 1.3: short name text, packed date and time (low byte first),
// size (most significant first).
void WriteShort(Player &player, const PlayerCommand &command, const FsPlace &place) {
    if (!command.bFramed || command.nPayload < 1 + 8 || command.nPayload > kLongestShortName + 8) {
        player.Refuse(kFatInvalidParam);
        return;
    }
    const size_t nName = command.nPayload - 8;
    std::string name(reinterpret_cast<const char *>(command.lpPayload), nName);
    const uint8_t *lpFields = command.lpPayload + nName;
    uint32_t dwSize = GetBE32(lpFields + 4);
    uint32_t nIndex = 0;
    int nCode = place.lpVolume->CreateFileShort(place.dwDir, name.c_str(), GetLE16(lpFields), GetLE16(lpFields + 2),
                                                dwSize, &nIndex);
    if (nCode != kFatOk) {
        player.Refuse(static_cast<uint8_t>(nCode));
        return;
    }
    TakeFileData(player, place, nIndex, dwSize, false);
}

void Write(Player &player, const PlayerCommand &command) {
    FsPlace place;
    if (int nCode = FsOpen(player, command, &place)) {
        // An irregular command still has its further packets to come: take them first.
        if (command.wLength == 2)
            FsReceiveStream(player, command, 0, [&player, nCode](const auto &, const auto &) {
                player.Refuse(static_cast<uint8_t>(nCode));
            });
        else
            player.Refuse(static_cast<uint8_t>(nCode));
        return;
    }
    if (command.wLength != 2) {
        WriteShort(player, command, place);
        return;
    }
    Player *lpPlayer = &player;
    FsReceiveStream(player, command, 0, [lpPlayer, place](const std::vector<uint8_t> &, const std::vector<uint8_t> &records) {
        if (!FsRecordsValid(records)) {
            lpPlayer->Refuse(kFatInvalidName);
            return;
        }
        // The library puts the size into the short entry (the last record), low byte first.
        uint32_t dwSize = GetLE32(records.data() + records.size() - kFatSlotSize + 28);
        uint32_t nIndex = 0;
        int nCode = place.lpVolume->CreateFile(place.dwDir, records.data(), records.size() / kFatSlotSize, dwSize,
                                               &nIndex);
        if (nCode != kFatOk) {
            lpPlayer->Refuse(static_cast<uint8_t>(nCode));
            return;
        }
        TakeFileData(*lpPlayer, place, nIndex, dwSize, true);
    });
}

void Read(Player &player, const PlayerCommand &command) {
    FsPlace place;
    uint32_t nIndex = 0;
    Fat16FileEntry entry;
    int nCode = FsOpen(player, command, &place);
    if (nCode == kFatOk && (!command.bFramed || !FsIndex(command.lpPayload, command.nPayload, &nIndex)))
        nCode = kFatInvalidParam;
    if (nCode == kFatOk) nCode = place.lpVolume->OpenRead(place.dwDir, nIndex, &entry);
    if (nCode != kFatOk) {
        player.Refuse(static_cast<uint8_t>(nCode));
        return;
    }
    uint32_t dwSize = entry.Size();
    uint8_t abSize[4];
    PutBE32(abSize, dwSize);
    player.Answer(0);
    player.Answer(0, abSize, sizeof abSize);
    Fat16Volume *lpVolume = place.lpVolume;
    player.SendData(RoundUp512(dwSize), [lpVolume](uint8_t *lpBuffer, size_t nCount) {
        size_t nRead = 0;
        if (lpVolume->ReadData(lpBuffer, nCount, &nRead) != kFatOk) nRead = 0;
        std::memset(lpBuffer + nRead, 0, nCount - nRead);  // the padding, or what could not be read
    });
}

void Delete(Player &player, const PlayerCommand &command) {
    FsPlace place;
    uint32_t nIndex = 0;
    int nCode = FsOpen(player, command, &place);
    if (nCode == kFatOk && (!command.bFramed || !FsIndex(command.lpPayload, command.nPayload, &nIndex)))
        nCode = kFatInvalidParam;
    if (nCode == kFatOk) nCode = place.lpVolume->DeleteFile(place.dwDir, nIndex);
    FsFinish(player, nCode);
}

void Rename(Player &player, const PlayerCommand &command) {
    FsPlace place;
    int nOpen = FsOpen(player, command, &place);
    if (command.wLength == 2) {
        // From firmware 1.3: head = the index (two bytes), stream = the new name records.
        Player *lpPlayer = &player;
        FsReceiveStream(player, command, 2, [lpPlayer, place, nOpen](const std::vector<uint8_t> &head,
                                                                     const std::vector<uint8_t> &records) {
            int nCode = nOpen;
            if (nCode == kFatOk && head.size() != 2) nCode = kFatInvalidParam;
            if (nCode == kFatOk && !FsRecordsValid(records)) nCode = kFatInvalidName;
            if (nCode == kFatOk)
                nCode = place.lpVolume->RenameFile(place.dwDir, GetBE16(head.data()), records.data(),
                                                   records.size() / kFatSlotSize);
            FsFinish(*lpPlayer, nCode);
        });
        return;
    }
    // Before 1.3: the index (one byte), then the new short name text.
    int nCode = nOpen;
    if (nCode == kFatOk && (!command.bFramed || command.nPayload < 2 || command.nPayload > 1 + kLongestShortName))
        nCode = kFatInvalidParam;
    if (nCode == kFatOk) {
        std::string name(reinterpret_cast<const char *>(command.lpPayload + 1), command.nPayload - 1);
        nCode = place.lpVolume->RenameFileShort(place.dwDir, command.lpPayload[0], name.c_str());
    }
    FsFinish(player, nCode);
}

void Swap(Player &player, const PlayerCommand &command) {
    FsPlace place;
    int nCode = FsOpen(player, command, &place);
    uint32_t nIndex1 = 0, nIndex2 = 0;
    size_t nWidth = command.nPayload / 2;
    if (nCode == kFatOk && (!command.bFramed || command.nPayload % 2 != 0 ||
                            !FsIndex(command.lpPayload, nWidth, &nIndex1) ||
                            !FsIndex(command.lpPayload + nWidth, nWidth, &nIndex2)))
        nCode = kFatInvalidParam;
    if (nCode == kFatOk) nCode = place.lpVolume->SwapFiles(place.dwDir, nIndex1, nIndex2);
    FsFinish(player, nCode);
}

}  // namespace

void RegisterFsFileCommands(PlayerCommandTable &table) {
    table.Add(kFsTargets, "W", Write, PlayerAccess::WritesStream);
    table.Add(kFsTargets, "R", Read);
    table.Add(kFsTargets, "E", Delete, PlayerAccess::Writes);
    table.Add(kFsTargets, "N", Rename, PlayerAccess::WritesStream);
    table.Add(kFsTargets, "P", Swap, PlayerAccess::Writes);
}

}  // namespace qmx560::sim
