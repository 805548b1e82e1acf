// qmx560_usb_fname.cpp - file names: short name texts, FAT name records and their
// checksum, and short name fields back to text.
#include "filesystem/qmx560_usb_fname.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>

#include "common/bytes.h"
#include "common/qmx560_assert.h"
#include "platform/clock.h"
#include "platform/code_page.h"
#include "qmx560usb.h"

namespace qmx560 {
namespace {

// Turns a host path into 8.3 text and into the run of 32-byte records that names a file, and turns
// a stored name field back into text. BuildNameRecords drives most of it: it cuts the path to its
// last part, lets MakeShortFileName produce the short text and a flag for an unfaithful copy, and
// converts the part to UTF-16 when that flag or the caller asks for it. The short entry is then
// filled before the long-name entries that precede it in the array, because they carry its
// checksum.
constexpr int kErrInvalidFilename = 13;
constexpr char kDefaultBase[] = "qmx560";

bool IsPathSeparator(char c) { return c == '\\' || c == '/' || c == ':'; }

}  // namespace

// The result points into lpszPath and lives only as long as it does. A path that ends in a
// separator gives an empty string.
const char *FileNamePart(const char *lpszPath) {
    const char *lpszPart = lpszPath;
    for (const char *p = lpszPath; *p != '\0'; ++p) {
        if (IsPathSeparator(*p)) lpszPart = p + 1;
    }
    return lpszPart;
}

namespace {

// Copies bytes from lpszFrom into lpszOut while they are not NUL, fewer than
// nMax are stored and the byte is not lpStop: lower case is upper-cased, control
// bytes, the space and bytes from 0x80 that are not lead bytes are dropped, and
// double-byte characters are kept whole when they fit below nMax. Returns the
// bytes stored; bChanged is set whenever the copy is not faithful.
int TakeNamePart(const char *lpszFrom, const char *lpStop, char *lpszOut, int nMax, int &bChanged) {
    platform::CodePage &codePage = platform::HostCodePage();
    int nStored = 0;
    const char *p = lpszFrom;
    // A null lpStop matches no position, so an extension is read up to the NUL or nMax.
    while (*p != '\0' && nStored < nMax && p != lpStop) {
        const uint8_t b = static_cast<uint8_t>(*p);
        if (codePage.IsLeadByte(b)) {
            // Even a pair that is kept whole sets the flag, so a double-byte name also gets
            // long-name entries.
            bChanged = 1;
            // A pair needs two free places: with nMax 8 and 7 stored, 7 > 6 ends the copy instead
            // of splitting the character.
            if (nStored > nMax - 2) break;
            if (p[1] == '\0') {
                // A lead byte directly before the terminator: the incomplete pair is dropped.
                ++p;
                break;
            }
            lpszOut[nStored++] = p[0];
            lpszOut[nStored++] = p[1];
            p += 2;
            continue;
        }
        if (b >= 'a' && b <= 'z') {
            lpszOut[nStored++] = static_cast<char>(b - 0x20);
            bChanged = 1;
        } else if (static_cast<int8_t>(b) <= 0x20) {
            // Seen as signed, 0x80 to 0xFF are negative, so the one comparison catches them
            // together with the control bytes and the space.
            bChanged = 1;  // 0x01 to 0x20 and every byte from 0x80
        } else {
            lpszOut[nStored++] = static_cast<char>(b);
        }
        ++p;
    }
    // Text left over means truncation: LONGFILENAME.TXT stops at the second N, short of the dot,
    // and sets the flag. A base of exactly eight characters ends on lpStop and does not.
    if (*p != '\0' && p != lpStop) bChanged = 1;
    return nStored;
}

uint16_t PackedTime(const platform::LocalTime &now) {
    // Hours start at bit 11, minutes at bit 5, and seconds count in twos: 13:45:30 gives 26624 +
    // 1440 + 15 = 0x6DAF.
    return static_cast<uint16_t>(now.wHour * 2048 + now.wMinute * 32 + now.wSecond / 2);
}

uint16_t PackedDate(const platform::LocalTime &now) {
    // Years count from 1980 in the top seven bits: 15 March 2024 gives 22528 + 96 + 15 = 0x586F.
    return static_cast<uint16_t>((now.wYear - 1980) * 512 + now.wMonth * 32 + now.wDay);
}

void PutUnits(uint8_t *lpbOut, const uint16_t *lpwUnits, int nUnits) {
    for (int i = 0; i < nUnits; ++i) PutLE16(lpbOut + 2 * i, lpwUnits[i]);
}

}  // namespace

Status MakeShortFileName(int /*nTarget*/, const char *lpszName, char *lpszShortName, int *lpbReqLFN) {
    int bReqLFN = 0;
    if (lpbReqLFN) *lpbReqLFN = 0;

    // The extension dot: the first ".", "\", "/" or ":" met scanning back from the end.
    const size_t nLength = std::strlen(lpszName);
    const char *lpDot = nullptr;
    for (size_t i = nLength; i-- > 0;) {
        const char c = lpszName[i];
        if (c == '.' || IsPathSeparator(c)) {
            if (c == '.') {
                if (i == 0) return Status::Error(kErrInvalidFilename);
                lpDot = lpszName + i;
            }
            break;
        }
    }

    char szExt[kSlotExtSize + 1] = {};
    // Both copies share one flag, which TakeNamePart sets but never clears, so a change in either
    // part asks for a long name.
    if (lpDot) TakeNamePart(lpDot + 1, nullptr, szExt, kSlotExtSize, bReqLFN);

    char szBase[kSlotNameSize + 1] = {};
    TakeNamePart(FileNamePart(lpszName), lpDot, szBase, kSlotNameSize, bReqLFN);

    const char *lpszBase = szBase[0] != '\0' ? szBase : kDefaultBase;
    // The dot is written even without an extension, so README becomes "README.". The longest text,
    // 8 + 1 + 3 and the NUL, just fills kShortNameSize.
    std::snprintf(lpszShortName, kShortNameSize, "%s.%s", lpszBase, szExt);
    if (lpbReqLFN) *lpbReqLFN = bReqLFN;
    return Status::Success();
}

std::unique_ptr<uint8_t[]> BuildNameRecords(int nTarget, const char *lpszPath, int *lpnEntryCount, int bForceLFN,
                                            Status *lpStatus) {
    Status ignored;
    if (lpStatus == nullptr) lpStatus = &ignored;
    *lpStatus = Status::Error(QMX560USB_ERR_MEMORY_ALLOC);
    const platform::LocalTime now = platform::Time().Now();
    const char *lpszPart = FileNamePart(lpszPath);

    char szShortFileName[kShortNameSize];
    int bReqLFN = 0;
    Status name = MakeShortFileName(nTarget, lpszPart, szShortFileName, &bReqLFN);
    if (!name.Ok()) {
        *lpStatus = name;
        return nullptr;
    }

    std::unique_ptr<uint16_t[]> longName;
    int nLen = 0;
    int nEntryCount = 1;
    if (bReqLFN || bForceLFN) {
        const int nBytes = static_cast<int>(std::strlen(lpszPart));
        const int nCapacity = 2 * nBytes + 1;
        longName.reset(new (std::nothrow) uint16_t[nCapacity]);
        if (!longName) return nullptr;
        uint16_t *lpwLongName = longName.get();
        const int nWritten = platform::HostCodePage().ToUtf16(lpszPart, -1, lpwLongName, nCapacity);
        while (nLen < nWritten && lpwLongName[nLen] != 0) ++nLen;
        if (nLen == nWritten) {
            // Nothing converted, or no terminator came back: the units end here.
            if (nLen >= nCapacity) nLen = nCapacity - 1;
            lpwLongName[nLen] = 0;
        }
        // Rounds up to whole long-name entries and adds the short one: 13 units give 2 records, 14
        // give 3. An empty long name gives just the short entry.
        nEntryCount = (nLen + kUnitsPerLongEntry - 1) / kUnitsPerLongEntry + 1;
    }

    std::unique_ptr<uint8_t[]> records(new (std::nothrow) uint8_t[static_cast<size_t>(nEntryCount) * kSlotSize]());
    if (!records) return nullptr;
    uint8_t *lpbRecords = records.get();
    // Null when no long name was made; it is read only when there are at least two records.
    const uint16_t *lpwLongName = longName.get();

    // The short entry.
    uint8_t *lpbShort = lpbRecords + (nEntryCount - 1) * kSlotSize;
    // The pieces are copied over these spaces without their NUL, so a short base or an empty
    // extension stays padded.
    std::memset(lpbShort + kSlotNameOffset, ' ', kSlotShortNameSize);
    const char *lpszLastDot = std::strrchr(szShortFileName, '.');
    const size_t nBase = lpszLastDot ? static_cast<size_t>(lpszLastDot - szShortFileName) : std::strlen(szShortFileName);
    std::memcpy(lpbShort + kSlotNameOffset, szShortFileName, std::min<size_t>(nBase, kSlotNameSize));
    if (lpszLastDot) {
        const size_t nExt = std::strlen(lpszLastDot + 1);
        std::memcpy(lpbShort + kSlotExtOffset, lpszLastDot + 1, std::min<size_t>(nExt, kSlotExtSize));
    }
    // Must come before the checksum, which covers the stored bytes; a leading 0xE5 would mark the
    // slot as free.
    if (lpbShort[kSlotNameOffset] == kSlotDeleted) lpbShort[kSlotNameOffset] = kSlotE5StandIn;
    const uint16_t wTime = PackedTime(now);
    const uint16_t wDate = PackedDate(now);
    lpbShort[kSlotAttrOffset] = kAttrArchive;
    lpbShort[kSlotReservedOffset] = 0;
    lpbShort[kSlotCrtTimeTenthOffset] = static_cast<uint8_t>(now.wMilliseconds / 5);
    PutLE16(lpbShort + kSlotCrtTimeOffset, wTime);
    PutLE16(lpbShort + kSlotCrtDateOffset, wDate);
    PutLE16(lpbShort + kSlotLstAccDateOffset, wDate);
    // Cluster and size stay zero for a new name; QMX560_Rename overwrites them through
    // ApplyListedFields.
    PutLE16(lpbShort + kSlotClusterHighOffset, 0);
    PutLE16(lpbShort + kSlotWrtTimeOffset, wTime);
    PutLE16(lpbShort + kSlotWrtDateOffset, wDate);
    PutLE16(lpbShort + kSlotClusterLowOffset, 0);
    PutLE32(lpbShort + kSlotFileSizeOffset, 0);

    const uint8_t bChecksum = ShortNameChecksum(lpbShort);

    if (nEntryCount >= 2) {
        int j = 0;  // the unit position
        // Long-name entries stand in reverse: sequence 1 lies directly before the short entry. For
        // 30 units there are 4 records: record 2 takes units 0 to 12, record 1 takes 13 to 25, and
        // record 0 takes the rest.
        for (int nRecord = nEntryCount - 2; nRecord >= 1; --nRecord) {
            uint8_t *lpbEntry = lpbRecords + nRecord * kSlotSize;
            std::memset(lpbEntry, 0, kSlotSize);
            // Read before the runs advance j: j = 0 gives sequence 1, j = 13 gives 2.
            lpbEntry[kLongSequenceOffset] = static_cast<uint8_t>(j / kUnitsPerLongEntry + 1);
            lpbEntry[kSlotAttrOffset] = kAttrLongName;
            lpbEntry[kLongChecksumOffset] = bChecksum;
            for (const LongNameRun &run : kLongNameRuns) {
                PutUnits(lpbEntry + run.nOffset, lpwLongName + j, run.nUnits);
                j += run.nUnits;
            }
        }
        uint8_t *lpbLast = lpbRecords;
        std::memset(lpbLast, 0, kSlotSize);
        // Positions behind the terminator keep this 0xFFFF filling, so it has to precede the copy.
        for (const LongNameRun &run : kLongNameRuns)
            std::memset(lpbLast + run.nOffset, 0xFF, static_cast<size_t>(run.nUnits) * 2);
        // With 4 records this is 3 + 0x40 = 0x43, the mark by which RunListing recognises the
        // start of a chain.
        lpbLast[kLongSequenceOffset] = static_cast<uint8_t>((nEntryCount - 1) + kLastLongEntryMark);
        lpbLast[kSlotAttrOffset] = kAttrLongName;
        lpbLast[kLongChecksumOffset] = bChecksum;
        const int nUnits = nLen + 1;  // the terminator counts as a unit
        for (const LongNameRun &run : kLongNameRuns) {
            if (j < nUnits) {
                const int nCopy = std::min(run.nUnits, nUnits - j);
                PutUnits(lpbLast + run.nOffset, lpwLongName + j, nCopy);
                j += nCopy;
            }
        }
        // When nLen is a multiple of 13 the entry is full and the terminator is not stored, so j
        // ends at nLen; otherwise it ends one further. 13 units end at 13, 14 at 15.
        if (!QMX560_ASSERT(j == nLen || j == (nLen+1))) return nullptr;
    }

    *lpnEntryCount = nEntryCount;
    *lpStatus = Status::Success();
    return records;
}

uint8_t ShortNameChecksum(const uint8_t *lpbName) {
    uint8_t s = 0;
    // Rotates the 8-bit sum right by one, then adds the next byte; the cast drops the carry and
    // the high bits of s << 7.
    for (int i = 0; i < kSlotShortNameSize; ++i) s = static_cast<uint8_t>(((s >> 1) | (s << 7)) + lpbName[i]);
    return s;
}

void ShortNameToText(const uint8_t *lpbName, char *lpszText) {
    int n = 0;
    while (n < kSlotNameSize && lpbName[n] != ' ') {
        lpszText[n] = static_cast<char>(lpbName[n]);
        ++n;
    }
    if (n > 0 && lpbName[0] == kSlotE5StandIn) lpszText[0] = static_cast<char>(kSlotDeleted);
    // A blank extension gets no dot here, unlike the text from MakeShortFileName.
    if (lpbName[kSlotExtOffset] != ' ') {
        lpszText[n++] = '.';
        for (int i = kSlotExtOffset; i < kSlotShortNameSize && lpbName[i] != ' '; ++i)
            lpszText[n++] = static_cast<char>(lpbName[i]);
    }
    lpszText[n] = '\0';
}

}  // namespace qmx560
