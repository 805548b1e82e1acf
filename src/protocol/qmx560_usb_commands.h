// qmx560_usb_commands.h - the command vocabulary: every command code the library
// sends, in one table. One-byte sub-codes follow the target letter; two-byte
// sub-codes are written as the value the senders take (low byte first on the
// wire: 0x4744 goes out as "D" "G").
#pragma once

#include <cstdint>

namespace qmx560::command {

// Without a target letter.
inline constexpr int kIdentify = 'Y';  // the identification answer with the version text

// File system, one-byte sub-codes.
inline constexpr int kList = 'G';         // the listing without directories
inline constexpr int kWrite = 'W';        // a file's download (and, on "U", the font's)
inline constexpr int kRead = 'R';         // a file's upload (and, on "U", the font's)
inline constexpr int kErase = 'E';        // delete a file (and, on "U", erase the font)
inline constexpr int kRename = 'N';       // rename a file
inline constexpr int kReplace = 'P';      // replace one file by another
inline constexpr int kMediumInfo = 'I';   // the medium information
inline constexpr int kFormatOld = 'F';    // the one-letter format of old firmware

// File system, two-byte sub-codes.
inline constexpr int kListWithDirectories = 0x4747;  // "G" "G"
inline constexpr int kFormat = 0x4446;               // "F" "D"
inline constexpr int kFormatLowLevel = 0x444C;       // "L" "D"
inline constexpr int kChangeDirectory = 0x4344;      // "D" "C"
inline constexpr int kRemoveDirectory = 0x5244;      // "D" "R"
inline constexpr int kMakeDirectory = 0x4D44;        // "D" "M"
inline constexpr int kRenameDirectory = 0x4E44;      // "D" "N"
inline constexpr int kCurrentPath = 0x4744;          // "D" "G"

// Fonts ("U").
inline constexpr int kFontInfo = 'V';

// Raw medium data.
inline constexpr int kRawLogical = 'A';
inline constexpr int kRawPhysical = 'B';

// Firmware upgrade: preparation on "G", then the area commands on "C".
inline constexpr int kUpgradePrepare = 'O';
inline constexpr int kAreaWrite = 0x01;
inline constexpr int kAreaEraseWait = 0x02;
inline constexpr int kAreaErase = 0x03;
inline constexpr uint8_t kAreaBootCode = 'R';
inline constexpr uint8_t kAreaCodec = 'P';

}  // namespace qmx560::command
