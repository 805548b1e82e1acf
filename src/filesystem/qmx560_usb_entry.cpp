// qmx560_usb_entry.cpp - short entry fields to and from QMX560_ENTRY.
#include "filesystem/qmx560_usb_entry.h"

#include <cstring>

#include "common/bytes.h"

namespace qmx560 {

// Copies fields one by one between the raw bytes of a 32-byte FAT short entry and the host's
// record. EntryFromSlot reads a slot into a record, and ApplyListedFields writes a record's fields
// into an entry that already holds its name, so a renamed file keeps its times, clusters and size.
// The two are not full inverses: name, extension and bLongNameError travel only from slot to
// record.
void EntryFromSlot(QMX560_ENTRY &entry, const uint8_t *lpSlot, uint8_t bLongNameError) {
    static_assert(sizeof entry.szName == kSlotNameSize + 1 && sizeof entry.szExt == kSlotExtSize + 1);
    std::memcpy(entry.szName, lpSlot + kSlotNameOffset, kSlotNameSize);
    entry.szName[kSlotNameSize] = '\0';
    // The slot itself stays as stored; only the record gets the real first character back.
    if (static_cast<uint8_t>(entry.szName[0]) == kSlotE5StandIn) entry.szName[0] = static_cast<char>(kSlotDeleted);
    std::memcpy(entry.szExt, lpSlot + kSlotExtOffset, kSlotExtSize);
    entry.szExt[kSlotExtSize] = '\0';
    entry.bAttr = lpSlot[kSlotAttrOffset];
    entry.bReserved = lpSlot[kSlotReservedOffset];
    entry.bLongNameError = bLongNameError;
    entry.bCrtTimeTenth = lpSlot[kSlotCrtTimeTenthOffset];
    entry.wCrtTime = GetLE16(lpSlot + kSlotCrtTimeOffset);
    entry.wCrtDate = GetLE16(lpSlot + kSlotCrtDateOffset);
    entry.wLstAccDate = GetLE16(lpSlot + kSlotLstAccDateOffset);
    entry.wWrtTime = GetLE16(lpSlot + kSlotWrtTimeOffset);
    entry.wWrtDate = GetLE16(lpSlot + kSlotWrtDateOffset);
    // The high half is widened before the shift, because a promoted 16-bit value of 0x8000 or more
    // would run into the sign bit of int. High 0x0001 and low 0x0002 give 0x00010002.
    entry.dwFirstCluster = (uint32_t{GetLE16(lpSlot + kSlotClusterHighOffset)} << 16) | GetLE16(lpSlot + kSlotClusterLowOffset);
    entry.dwFileSize = GetLE32(lpSlot + kSlotFileSizeOffset);
}

// Bytes 0 to 10 are left alone, so the checksum that long-name entries carry for this short name
// stays valid.
void ApplyListedFields(uint8_t *lpShortEntry, const QMX560_ENTRY &entry) {
    lpShortEntry[kSlotAttrOffset] = entry.bAttr;
    lpShortEntry[kSlotReservedOffset] = entry.bReserved;
    lpShortEntry[kSlotCrtTimeTenthOffset] = entry.bCrtTimeTenth;
    PutLE16(lpShortEntry + kSlotCrtTimeOffset, entry.wCrtTime);
    PutLE16(lpShortEntry + kSlotCrtDateOffset, entry.wCrtDate);
    PutLE16(lpShortEntry + kSlotLstAccDateOffset, entry.wLstAccDate);
    PutLE16(lpShortEntry + kSlotClusterHighOffset, entry.dwFirstCluster >> 16);
    PutLE16(lpShortEntry + kSlotWrtTimeOffset, entry.wWrtTime);
    PutLE16(lpShortEntry + kSlotWrtDateOffset, entry.wWrtDate);
    PutLE16(lpShortEntry + kSlotClusterLowOffset, entry.dwFirstCluster & 0xFFFF);
    PutLE32(lpShortEntry + kSlotFileSizeOffset, entry.dwFileSize);
}

}  // namespace qmx560
