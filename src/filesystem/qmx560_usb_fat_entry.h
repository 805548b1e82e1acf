// qmx560_usb_fat_entry.h - the layout of a 32-byte FAT directory entry as the
// device's listings, name records and path answers carry it: its size, its
// attribute bits and the places of a long-name entry's sequence mark and units.
// Every file that reads or builds such an entry takes its values from here.
#pragma once

#include <cstdint>

namespace qmx560 {

inline constexpr int kSlotSize = 32;                 // one directory entry
inline constexpr int kSlotAttrOffset = 11;           // the attribute byte

// A short entry: the padded 8.3 name, then its fields (integers little-endian).
inline constexpr int kSlotNameOffset = 0;
inline constexpr int kSlotNameSize = 8;
inline constexpr int kSlotExtOffset = 8;
inline constexpr int kSlotExtSize = 3;
inline constexpr int kSlotShortNameSize = kSlotNameSize + kSlotExtSize;
inline constexpr int kSlotReservedOffset = 12;
inline constexpr int kSlotCrtTimeTenthOffset = 13;
inline constexpr int kSlotCrtTimeOffset = 14;
inline constexpr int kSlotCrtDateOffset = 16;
inline constexpr int kSlotLstAccDateOffset = 18;
inline constexpr int kSlotClusterHighOffset = 20;
inline constexpr int kSlotWrtTimeOffset = 22;
inline constexpr int kSlotWrtDateOffset = 24;
inline constexpr int kSlotClusterLowOffset = 26;
inline constexpr int kSlotFileSizeOffset = 28;

// The first name byte: 0x00 and 0xE5 mark a free slot; a name that starts with
// 0xE5 is stored with 0x05 in its place.
inline constexpr uint8_t kSlotUnused = 0x00;
inline constexpr uint8_t kSlotDeleted = 0xE5;
inline constexpr uint8_t kSlotE5StandIn = 0x05;
inline constexpr uint8_t kAttrVolume = 0x08;
inline constexpr uint8_t kAttrDirectory = 0x10;
inline constexpr uint8_t kAttrArchive = 0x20;
inline constexpr uint8_t kAttrLongName = 0x0F;       // the attribute of a long-name entry
inline constexpr uint8_t kLastLongEntryMark = 0x40;  // in the sequence byte of a chain's first entry
inline constexpr int kUnitsPerLongEntry = 13;
inline constexpr uint8_t kLongSequenceMask = 0x3F;  // the sequence number in a long-name entry's first byte
inline constexpr int kLongSequenceOffset = 0;
inline constexpr int kLongChecksumOffset = 13;      // the short name's checksum in a long-name entry

// Where the 13 UTF-16 units of a long-name entry stand in its slot, in name order.
inline constexpr int kLongNameUnitOffsets[kUnitsPerLongEntry] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};

// The same places as the three runs of units they form.
struct LongNameRun {
    int nOffset, nUnits;
};
inline constexpr LongNameRun kLongNameRuns[] = {{1, 5}, {14, 6}, {28, 2}};

}  // namespace qmx560
