// qmx560_usb_fat_entry.h - the layout of a 32-byte FAT directory entry as the
// device's listings, name records and path answers carry it: its size, its
// attribute bits and the places of a long-name entry's sequence mark and units.
// Every file that reads or builds such an entry takes its values from here.
#pragma once

#include <cstdint>

namespace qmx560 {

inline constexpr int kSlotSize = 32;                 // one directory entry
inline constexpr int kSlotAttrOffset = 11;           // the attribute byte
inline constexpr uint8_t kAttrVolume = 0x08;
inline constexpr uint8_t kAttrDirectory = 0x10;
inline constexpr uint8_t kAttrArchive = 0x20;
inline constexpr uint8_t kAttrLongName = 0x0F;       // the attribute of a long-name entry
inline constexpr uint8_t kLastLongEntryMark = 0x40;  // in the sequence byte of a chain's first entry
inline constexpr int kUnitsPerLongEntry = 13;

// Where the 13 UTF-16 units of a long-name entry stand in its slot, in name order.
inline constexpr int kLongNameUnitOffsets[kUnitsPerLongEntry] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};

}  // namespace qmx560
