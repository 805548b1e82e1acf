// qmx560_usb_entry.h - the one place that maps a 32-byte FAT short entry to the
// host's QMX560_ENTRY record and back (the listing fills records from slots;
// rename and rename-directory put a listed file's fields back into a new entry).
#pragma once

#include <cstdint>

#include "filesystem/qmx560_usb_fat_entry.h"
#include "qmx560usb.h"

namespace qmx560 {

// Fills every field of the record from a short entry but the long name (bytes 17
// and 297-299 are not written).
void EntryFromSlot(QMX560_ENTRY &entry, const uint8_t *lpSlot, uint8_t bLongNameError);

// Overwrites offsets 11 to 31 of a short entry with a listed record's attribute,
// reserved byte, times and dates, first cluster and size.
void ApplyListedFields(uint8_t *lpShortEntry, const QMX560_ENTRY &entry);

}  // namespace qmx560
