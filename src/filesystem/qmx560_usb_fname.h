// qmx560_usb_fname.h - file names: a host name turned into the device's short
// name text (NAME.EXT, upper case, 8.3) and into FAT name records (long-name
// entries followed by one time-stamped short entry), the checksum that ties them
// together, and an 11-byte name field turned back into NAME.EXT text.
// Host texts go through the host code page (platform/code_page.h).
#pragma once

#include <cstdint>
#include <memory>

#include "common/qmx560_status.h"
#include "filesystem/qmx560_usb_fat_entry.h"

namespace qmx560 {

inline constexpr int kShortNameSize = 13;    // NAME.EXT and its NUL

// The irregular commands that carry name records (write, rename, rename
// directory) give 2 as their header length; rename and rename directory put a
// big-endian 16-bit file index or directory cluster in their head.
inline constexpr int kNameRecordsHeaderLength = 2;
inline constexpr int kNameRecordsHeadSize = 2;

// The file-name part of a host path: the text behind its last "\\", "/" or ":"
// (the whole text when it has none).
const char *FileNamePart(const char *lpszPath);

// Writes the short name text of lpszName (a name or a path; only its file-name part
// gives the base) into lpszShortName (at least kShortNameSize bytes) and, when
// lpbReqLFN is not null, whether a long name is needed to keep the name faithful.
// Error 13 for a name such as ".profile". nTarget is not used.
Status MakeShortFileName(int nTarget, const char *lpszName, char *lpszShortName, int *lpbReqLFN);

// The name records of the file-name part of lpszPath: *lpnEntryCount records of
// kSlotSize bytes, long-name entries first and the short entry (archive
// attribute, created now) last. bForceLFN makes long-name entries even for a
// faithful short name. The caller owns the array. Null when the name is refused
// or memory ran out, *lpnEntryCount then left alone; lpStatus, when not null,
// says which (error 13 or error 7), and the commands that send name records
// report it as it is.
std::unique_ptr<uint8_t[]> BuildNameRecords(int nTarget, const char *lpszPath, int *lpnEntryCount, int bForceLFN,
                                            Status *lpStatus = nullptr);

// The long-name checksum of a short entry's 11 name bytes.
uint8_t ShortNameChecksum(const uint8_t *lpbName);

// The NAME.EXT text of a short entry's 11 name bytes, into at least kShortNameSize bytes.
void ShortNameToText(const uint8_t *lpbName, char *lpszText);

}  // namespace qmx560
