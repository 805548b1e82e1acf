// player_fs.h - the pieces the player's file-system command groups share (files in
// player_fs.cpp, directories and the medium information in player_fs_dirs.cpp):
// the current directory of each target, the volume a command names, the file index
// in either width, and the streams of irregular commands that run over several
// packets.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "sim/fat16/fat16_volume.h"

namespace qmx560::sim {

class Player;
class PlayerCommandTable;
struct PlayerCommand;

// The targets with a file system: "M" and "S".
inline constexpr char kFsTargets[] = "MS";

// What a file-system command works on: the target's volume and its current
// directory (first cluster, 0 for the root).
struct FsPlace {
    Fat16Volume *lpVolume = nullptr;
    char cTarget = 0;
    uint32_t dwDir = 0;
};

// The volume and current directory of the command's target. A current directory
// that no longer exists (removed, formatted away, changed by other tools) falls
// back to the root. Returns 0, or the code to refuse with: kPlayerNotPermitted for a
// command that writes to a read-only player, the volume's code when it cannot be
// opened.
int FsOpen(Player &player, const PlayerCommand &command, FsPlace *lpPlace);
// Makes dwDir the current directory of the target.
void FsSetCurrentDirectory(Player &player, char cTarget, uint32_t dwDir);

// A file index as the command carries it: one byte (older firmware) or two, most
// significant first, told apart by how many bytes there are. False for any other
// count.
bool FsIndex(const uint8_t *lpBytes, size_t nBytes, uint32_t *lpnIndex);

// The stream of an irregular command: after nHead bytes of head behind the sub-code
// stands the stream length D (d + 1, most significant first), then the stream,
// continued in whole packets when it does not fit the first one. done(head, stream)
// runs once the last packet arrived (at once when the stream fits the first packet);
// the head and stream are empty when the packet is too short to hold them. D is 16
// bits wide, so at most 128 further packets are taken, whatever it says.
using FsStreamDone = std::function<void(const std::vector<uint8_t> &head, const std::vector<uint8_t> &stream)>;
void FsReceiveStream(Player &player, const PlayerCommand &command, size_t nHead, FsStreamDone done);

// Name records as the library sends them: whole 32-byte records, at least one.
bool FsRecordsValid(const std::vector<uint8_t> &records);

// The answer of a command with no data of its own: success, or the refusal code.
void FsFinish(Player &player, int nCode);

// The groups (registered by RegisterFileSystemCommands).
void RegisterFsFileCommands(PlayerCommandTable &table);
void RegisterFsDirectoryCommands(PlayerCommandTable &table);

}  // namespace qmx560::sim
