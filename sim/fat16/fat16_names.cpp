// fat16_names.cpp - names on the volume: short names (cleaning, the NAME.EXT text,
// folding for comparisons), long names (the records' chain, the long-name run of a
// new entry, the checksum) and the parsing of a directory's slots into entries with
// their long names.
#include <algorithm>
#include <cstring>

#include "sim/fat16/fat16_internal.h"
#include "sim/sim_bytes.h"

namespace qmx560::sim::fat16 {

namespace {
char16_t FoldUnit(char16_t w) { return (w >= u'a' && w <= u'z') ? static_cast<char16_t>(w - 0x20) : w; }
}  // namespace

std::u16string Fold(const std::u16string &s) {
    std::u16string r(s);
    for (auto &w : r) w = FoldUnit(w);
    return r;
}

// NAME.EXT text of an entry's 11 name bytes, as UTF-16 units (one per byte).
std::u16string ShortText(const uint8_t *e) {
    std::u16string s;
    int nBase = 8;
    while (nBase > 0 && e[nBase - 1] == ' ') --nBase;
    for (int i = 0; i < nBase; ++i) s.push_back(static_cast<char16_t>(i == 0 && e[0] == 0x05 ? 0xE5 : e[i]));
    int nExt = 3;
    while (nExt > 0 && e[8 + nExt - 1] == ' ') --nExt;
    if (nExt > 0) {
        s.push_back(u'.');
        for (int i = 0; i < nExt; ++i) s.push_back(static_cast<char16_t>(e[8 + i]));
    }
    return s;
}

bool IsForbiddenShortByte(uint8_t b) {
    return b < 0x20 || b == 0x7F || std::strchr("\"*+,./:;<=>?[\\]|", b) != nullptr;
}

bool IsForbiddenLongUnit(char16_t w) {
    return w < 0x20 || (w < 0x80 && std::strchr("\"*/:<>?\\|", static_cast<char>(w)) != nullptr);
}

// Cleans the 11 name bytes in place. With a long name present, what FAT forbids in a
// short name is mended (upper case, spaces dropped, forbidden bytes as "_"); without
// one, only upper-casing is mended and anything else refuses the name. A byte behind
// one from 0x81 on may be the trail byte of a double-byte character and is kept as it
// is, unless it is one that file-system checkers refuse in any place.
int NormalizeShortName(uint8_t abName[11], bool bHasLong) {
    uint8_t abOut[11];
    std::memset(abOut, ' ', sizeof abOut);
    bool bChanged = false;
    for (int nPart = 0; nPart < 2; ++nPart) {
        const int nFrom = nPart == 0 ? 0 : 8, nLen = nPart == 0 ? 8 : 3;
        int nStored = 0;
        int nLast = nLen;
        while (nLast > 0 && abName[nFrom + nLast - 1] == ' ') --nLast;  // trailing padding
        bool bTrail = false;  // the byte after a possible double-byte lead goes unchanged
        for (int i = 0; i < nLast; ++i) {
            uint8_t b = abName[nFrom + i];
            if (bTrail && b >= 0x40 && b != 0x7F) {
                if (std::strchr("\"*/:<>?\\|", b) != nullptr) {  // what checkers refuse anywhere
                    bChanged = true;
                    b = '_';
                }
                abOut[nFrom + nStored++] = b;
                bTrail = false;
                continue;
            }
            bTrail = b >= 0x81;
            if (nFrom + i == 0 && b == 0x05) {  // stands for a first byte 0xE5
                abOut[nStored++] = b;
                bTrail = true;
                continue;
            }
            if (b >= 'a' && b <= 'z') {
                abOut[nFrom + nStored++] = static_cast<uint8_t>(b - 0x20);
                continue;
            }
            if (b == ' ') {
                bChanged = true;
                continue;
            }
            if (IsForbiddenShortByte(b)) {
                bChanged = true;
                b = '_';
            }
            abOut[nFrom + nStored++] = b;
        }
        if (nPart == 0 && nStored == 0) return kFatInvalidName;
    }
    if (abOut[0] == kDeleted) abOut[0] = 0x05;
    if (bChanged && !bHasLong) return kFatInvalidName;
    std::memcpy(abName, abOut, 11);
    return kFatOk;
}

// The long name carried by the long-name records in front of the short entry; empty
// when nRecords is 1. kFatInvalidName for a chain out of order or a bad name.
int ParseLongName(const uint8_t *pRecords, size_t nRecords, std::u16string *pName) {
    pName->clear();
    if (nRecords <= 1) return kFatOk;
    const size_t nLong = nRecords - 1;
    if (nLong > kMaxLongEntries) return kFatInvalidName;
    std::u16string sUnits;
    for (size_t nSeq = 1; nSeq <= nLong; ++nSeq) {
        const uint8_t *e = pRecords + (nLong - nSeq) * kFatSlotSize;
        const uint8_t bExpected = static_cast<uint8_t>(nSeq | (nSeq == nLong ? 0x40 : 0));
        if (!IsLongEntry(e) || e[0] != bExpected) return kFatInvalidName;
        static const int aOffsets[13] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};
        for (int nOff : aOffsets) sUnits.push_back(static_cast<char16_t>(GetLE16(e + nOff)));
    }
    size_t nEnd = sUnits.find(u'\0');
    if (nEnd == std::u16string::npos) nEnd = sUnits.size();
    sUnits.resize(nEnd);
    if (sUnits.empty() || sUnits.size() > kMaxLongUnits || (sUnits.size() + 12) / 13 != nLong)
        return kFatInvalidName;
    if (sUnits == u"." || sUnits == u"..") return kFatInvalidName;
    for (char16_t w : sUnits)
        if (IsForbiddenLongUnit(w) || w == 0xFFFF) return kFatInvalidName;
    *pName = sUnits;
    return kFatOk;
}

// Long-name entries (last part first) followed by the short entry.
std::vector<uint8_t> BuildRun(const std::u16string &sLong, const uint8_t abShort[32]) {
    const size_t nLong = (sLong.size() + 12) / 13;
    std::vector<uint8_t> run((nLong + 1) * kFatSlotSize, 0);
    const uint8_t bSum = Fat16NameChecksum(abShort);
    static const int aOffsets[13] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};
    for (size_t nSeq = 1; nSeq <= nLong; ++nSeq) {
        uint8_t *e = run.data() + (nLong - nSeq) * kFatSlotSize;
        e[0] = static_cast<uint8_t>(nSeq | (nSeq == nLong ? 0x40 : 0));
        e[11] = kAttrLongName;
        e[13] = bSum;
        for (int k = 0; k < 13; ++k) {
            const size_t nUnit = (nSeq - 1) * 13 + static_cast<size_t>(k);
            uint16_t w = nUnit < sLong.size() ? sLong[nUnit] : (nUnit == sLong.size() ? 0x0000 : 0xFFFF);
            PutLE16(e + aOffsets[k], w);
        }
    }
    std::memcpy(run.data() + nLong * kFatSlotSize, abShort, kFatSlotSize);
    return run;
}

// The 11 name bytes of a short name text NAME.EXT (base 1 to 8, extension 0 to 3
// bytes, the dot optional when there is no extension), not yet cleaned.
bool ParseShortText(const char *lpszText, uint8_t abName[11]) {
    if (!lpszText) return false;
    const size_t nLen = strnlen(lpszText, 13);
    if (nLen == 0 || nLen > 12) return false;
    const std::string s(lpszText, nLen);
    const size_t nDot = s.rfind('.');
    const std::string sBase = s.substr(0, nDot), sExt = nDot == std::string::npos ? "" : s.substr(nDot + 1);
    if (sBase.empty() || sBase.size() > 8 || sExt.size() > 3) return false;
    std::memset(abName, ' ', 11);
    std::memcpy(abName, sBase.data(), sBase.size());
    std::memcpy(abName + 8, sExt.data(), sExt.size());
    return true;
}


namespace {

// The one pass over a directory's used slots that both parses share: for each short
// entry, emit(slot, first slot of its valid long-name chain (its own when none), the
// entry, its kind, the chain's units or null). Units are gathered only with bNames.
template <bool bNames, class Emit>
void ScanEntries(const uint8_t *lpSlots, uint32_t nUsed, Emit emit) {
    int nChainStart = -1;
    uint32_t nExpect = 0;
    uint8_t bSum = 0;
    char16_t awUnits[kMaxLongEntries * 13 + 1];
    uint32_t nChainLen = 0;
    static const int aOffsets[13] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};
    for (uint32_t j = 0; j < nUsed; ++j) {
        const uint8_t *e = lpSlots + size_t{j} * kFatSlotSize;
        if (e[0] == kDeleted) {
            nChainStart = -1;
            continue;
        }
        if (IsLongEntry(e)) {
            const uint32_t nSeq = e[0] & 0x3Fu;
            if (e[0] & 0x40) {
                if (nSeq < 1 || nSeq > kMaxLongEntries) {
                    nChainStart = -1;
                    continue;
                }
                nChainStart = static_cast<int>(j);
                nChainLen = nSeq;
                bSum = e[13];
                if (bNames) std::fill(std::begin(awUnits), std::end(awUnits), u'\0');
            } else if (nChainStart < 0 || nSeq != nExpect || nSeq < 1 || e[13] != bSum) {
                nChainStart = -1;
                continue;
            }
            if (bNames)
                for (int k = 0; k < 13; ++k) awUnits[(nSeq - 1) * 13 + static_cast<uint32_t>(k)] = GetLE16(e + aOffsets[k]);
            nExpect = nSeq - 1;
            continue;
        }
        const bool bChain = nChainStart >= 0 && nExpect == 0 && bSum == Fat16NameChecksum(e);
        const uint32_t nFirst = bChain ? static_cast<uint32_t>(nChainStart) : j;
        nChainStart = -1;
        Kind kind = Kind::kFile;
        if (e[11] & kAttrLabel)
            kind = Kind::kLabel;
        else if (e[11] & kAttrDir)
            kind = e[0] == '.' ? Kind::kDot : Kind::kDir;
        if (bNames && bChain) awUnits[nChainLen * 13] = 0;  // the name ends with the chain at the latest
        emit(j, nFirst, e, kind, bNames && bChain ? awUnits : nullptr);
    }
}

}  // namespace

// The entries of a directory's used slots, with the long names of valid chains
// (sequence from 0x40|n down to 1, one checksum that matches the short entry).
std::vector<Item> ParseItems(const std::vector<uint8_t> &slots, uint32_t nUsed) {
    std::vector<Item> items;
    ScanEntries<true>(slots.data(), nUsed,
                      [&](uint32_t j, uint32_t nFirst, const uint8_t *e, Kind kind, const char16_t *lpUnits) {
                          Item it;
                          it.nSlot = j;
                          it.nFirst = nFirst;
                          std::memcpy(it.e, e, kFatSlotSize);
                          for (const char16_t *p = lpUnits; p && *p != 0 && *p != 0xFFFF; ++p) it.sLong.push_back(*p);
                          it.kind = kind;
                          if (kind == Kind::kFile || kind == Kind::kDir) {
                              it.sFoldedLong = Fold(it.sLong);
                              it.sFoldedShort = Fold(ShortText(e));
                          }
                          items.push_back(std::move(it));
                      });
    return items;
}

std::vector<Span> ParseSpans(const std::vector<uint8_t> &slots, uint32_t nUsed) {
    std::vector<Span> spans;
    ScanEntries<false>(slots.data(), nUsed,
                       [&](uint32_t j, uint32_t nFirst, const uint8_t *e, Kind kind, const char16_t *) {
                           spans.push_back(Span{nFirst, j, kind, GetLE16(e + 26)});
                       });
    return spans;
}

void ToFileEntry(const Item &it, Fat16FileEntry *p) {
    p->nSlot = it.nSlot;
    p->nFirstSlot = it.nFirst;
    std::memcpy(p->abEntry, it.e, kFatSlotSize);
    p->wsLongName = it.sLong;
}

}  // namespace qmx560::sim::fat16

namespace qmx560::sim {

uint8_t Fat16NameChecksum(const uint8_t abName[11]) {
    uint8_t s = 0;
    for (int i = 0; i < 11; ++i) s = static_cast<uint8_t>(((s & 1) << 7) + (s >> 1) + abName[i]);
    return s;
}

uint32_t Fat16FileEntry::FirstCluster() const { return GetLE16(abEntry + 26); }
uint32_t Fat16FileEntry::Size() const { return GetLE32(abEntry + 28); }
uint32_t Fat16DirEntry::FirstCluster() const { return GetLE16(abEntry + 26); }

}  // namespace qmx560::sim
