// qmx560_usb_entry.cpp - short entry fields to and from QMX560_ENTRY.
#include "filesystem/qmx560_usb_entry.h"

#include <cstring>

#include "common/bytes.h"

namespace qmx560 {

void EntryFromSlot(QMX560_ENTRY &entry, const uint8_t *lpSlot, uint8_t bLongNameError) {
    std::memcpy(entry.szName, lpSlot, 8);
    entry.szName[8] = '\0';
    if (static_cast<uint8_t>(entry.szName[0]) == 0x05) entry.szName[0] = static_cast<char>(0xE5);
    std::memcpy(entry.szExt, lpSlot + 8, 3);
    entry.szExt[3] = '\0';
    entry.bAttr = lpSlot[kSlotAttrOffset];
    entry.bReserved = lpSlot[12];
    entry.bLongNameError = bLongNameError;
    entry.bCrtTimeTenth = lpSlot[13];
    entry.wCrtTime = GetLE16(lpSlot + 14);
    entry.wCrtDate = GetLE16(lpSlot + 16);
    entry.wLstAccDate = GetLE16(lpSlot + 18);
    entry.wWrtTime = GetLE16(lpSlot + 22);
    entry.wWrtDate = GetLE16(lpSlot + 24);
    entry.dwFirstCluster = (uint32_t{GetLE16(lpSlot + 20)} << 16) | GetLE16(lpSlot + 26);
    entry.dwFileSize = GetLE32(lpSlot + 28);
}

void ApplyListedFields(uint8_t *lpShortEntry, const QMX560_ENTRY &entry) {
    lpShortEntry[kSlotAttrOffset] = entry.bAttr;
    lpShortEntry[12] = entry.bReserved;
    lpShortEntry[13] = entry.bCrtTimeTenth;
    PutLE16(lpShortEntry + 14, entry.wCrtTime);
    PutLE16(lpShortEntry + 16, entry.wCrtDate);
    PutLE16(lpShortEntry + 18, entry.wLstAccDate);
    PutLE16(lpShortEntry + 20, entry.dwFirstCluster >> 16);
    PutLE16(lpShortEntry + 22, entry.wWrtTime);
    PutLE16(lpShortEntry + 24, entry.wWrtDate);
    PutLE16(lpShortEntry + 26, entry.dwFirstCluster & 0xFFFF);
    PutLE32(lpShortEntry + 28, entry.dwFileSize);
}

}  // namespace qmx560
