// player_media_commands.h - the player's medium-wide commands: formatting the
// volumes, the firmware areas, the one font, and raw sectors. This header holds
// what the four groups share and what tests set: the files in the player's
// folder, the refusal codes, and the erase answer setting.
//
// What the player does:
//   Format ("M"/"S"): "F" "D" quick format, "L" "D" low-level format (the whole
//     image zeroed first, then formatted). Both report progress 0, 50 and 99 with
//     status 0 and the percentage in the first data byte, then one final answer; the
//     one-letter "F" of older firmware answers once when done. A format that fails
//     is refused with the volume's code in place of the next report.
//   Firmware ("G", "C"): "G" "O" (0x10, parameter) prepares and is answered at
//     once. "C" 0x03 area erases the area ("R" boot code, "P" codec: its file is
//     removed) and answers as the erase setting says (below); a refused erase
//     leaves the area. "C" 0x02 area answers when the erase is done. "C" 0x01
//     area, block count (2 bytes) is acknowledged, then takes the blocks (512 bytes
//     each) and stores them whole, the padding of the last included, as boot.bin or
//     codec.bin in the folder; then one final answer. An unknown area letter, a
//     count of 0 or a boot image of more than kPlayerBootBlocks blocks is refused
//     with kFatInvalidParam.
//   Font ("U"): "W" name, size (4 bytes) is acknowledged, then takes the size
//     rounded up to 512 bytes and keeps the first size bytes as the font (font.bin,
//     its name in font.name; a transfer dropped by the abort request or a
//     reselection keeps the old font). The name is only ever stored as bytes, never
//     used as a path. "V" answers
//     the name followed by the size (4 bytes), "R" is acknowledged and sends the
//     font padded with zeros to 512, "E" removes it. "V" and "R" with no font are
//     refused with kPlayerNoFont.
//   Raw sectors ("M"/"S"): "A" start, end (2 bytes each) sends the volume's
//     sectors start up to before end (the count is end - start in 16 bits, so an end
//     that wrapped past 0xFFFF still counts up from start), 512 bytes each, as the
//     image holds them. "B" does the same over the whole medium as the flash holds
//     it: sector 0 a partition table with one FAT16 entry, sectors 1 to 62 zeros,
//     the volume from sector kFatMediumVolumeStart (63) on. A range beyond the end
//     is refused with kFatInvalidAddress before anything is sent.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace qmx560::sim {

class Player;
class PlayerCommandTable;

// Files of the player's folder.
inline constexpr const char kPlayerBootFile[] = "boot.bin";
inline constexpr const char kPlayerCodecFile[] = "codec.bin";
inline constexpr const char kPlayerFontFile[] = "font.bin";
inline constexpr const char kPlayerFontNameFile[] = "font.name";

// The boot area holds 8192 bytes: 16 blocks.
inline constexpr uint32_t kPlayerBootBlocks = 16;
// Device-internal code of "V" and "R" when the player holds no font.
inline constexpr uint8_t kPlayerNoFont = 20;
// Format progress reports, in order, before the final answer.
inline constexpr uint8_t kPlayerFormatSteps[] = {0, 50, 99};

// How the player answers the erase command "C" 0x03.
struct PlayerEraseAnswer {
    enum Kind {
        kCounted,  // status 0, data 0, N (2 bytes); then N answers 0, step (2 bytes) for
                   // steps 0 .. N-1; then a final answer
        kPlain,    // status 0 and no data; the host then waits with "C" 0x02
        kRefused,  // "#", 0, 4, ":", "N", reason, "." and the area is left as it was
    };
    Kind kind = kCounted;
    uint16_t wSteps = 4;    // N of a counted erase
    uint8_t bReason = 'D';  // the reason letter of a refusal ("D", "X", "Y", ...)
};

// The erase answer of this player from now on (a counted erase of 4 steps until set).
void SetPlayerEraseAnswer(Player &player, const PlayerEraseAnswer &answer);

// Whole files of the player's folder, for the groups: false when the file cannot
// be read or written (a file that does not exist reads as false too).
std::string PlayerFilePath(const Player &player, const char *lpszName);
bool ReadPlayerFile(const Player &player, const char *lpszName, std::vector<uint8_t> *pBytes);
bool WritePlayerFile(const Player &player, const char *lpszName, const uint8_t *lpData, size_t nSize);
void RemovePlayerFile(const Player &player, const char *lpszName);

// The four groups, registered by RegisterMediaCommands (player_commands.h).
void RegisterFormatCommands(PlayerCommandTable &table);
void RegisterFirmwareCommands(PlayerCommandTable &table);
void RegisterFontCommands(PlayerCommandTable &table);
void RegisterRawCommands(PlayerCommandTable &table);

}  // namespace qmx560::sim
