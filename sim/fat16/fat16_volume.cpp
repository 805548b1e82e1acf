// fat16_volume.cpp - the FAT16 volume engine of the simulated player's media: layout
// and format, FAT and cluster chains, directory slots, name records, file streams,
// directories and the raw sector views. See fat16_volume.h.
#include "sim/fat16/fat16_volume.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <deque>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "src/common/bytes.h"

namespace qmx560::sim {

namespace {

constexpr uint32_t kMinClusters = 4085;   // fewer would make it FAT12
constexpr uint32_t kMaxClusters = 65524;  // more would make it FAT32
constexpr uint16_t kFatEnd = 0xFFFF;
constexpr uint32_t kMaxLongEntries = 20;  // 255 units
constexpr uint32_t kMaxLongUnits = 255;
constexpr uint32_t kMaxDirSlots = 65536;
constexpr uint8_t kAttrReadOnly = 0x01, kAttrHidden = 0x02, kAttrSystem = 0x04, kAttrLabel = 0x08,
                  kAttrDir = 0x10, kAttrArchive = 0x20, kAttrLongName = 0x0F;
constexpr uint8_t kDeleted = 0xE5;

bool ReadAt(int nFd, uint64_t qwOffset, void *pBuffer, size_t nLength) {
    auto *p = static_cast<uint8_t *>(pBuffer);
    while (nLength > 0) {
        ssize_t n = pread(nFd, p, nLength, static_cast<off_t>(qwOffset));
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (n == 0) {  // beyond the end of a shortened image: zeros
            std::memset(p, 0, nLength);
            return true;
        }
        p += n;
        qwOffset += static_cast<uint64_t>(n);
        nLength -= static_cast<size_t>(n);
    }
    return true;
}

bool WriteAt(int nFd, uint64_t qwOffset, const void *pBuffer, size_t nLength) {
    const auto *p = static_cast<const uint8_t *>(pBuffer);
    while (nLength > 0) {
        ssize_t n = pwrite(nFd, p, nLength, static_cast<off_t>(qwOffset));
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (n == 0) return false;
        p += n;
        qwOffset += static_cast<uint64_t>(n);
        nLength -= static_cast<size_t>(n);
    }
    return true;
}

bool IsLongEntry(const uint8_t *e) { return e[11] == kAttrLongName; }

char16_t FoldUnit(char16_t w) { return (w >= u'a' && w <= u'z') ? static_cast<char16_t>(w - 0x20) : w; }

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

enum class Kind { kFile, kDir, kDot, kLabel };

struct Item {
    uint32_t nSlot = 0;
    uint32_t nFirst = 0;
    uint8_t e[32] = {};
    std::u16string sLong;
    Kind kind = Kind::kFile;
    uint32_t Cluster() const { return GetLE16(e + 26); }  // FAT16: the high half (offset 20) is not a cluster
};

// The entries of a directory's used slots, with the long names of valid chains
// (sequence from 0x40|n down to 1, one checksum that matches the short entry).
std::vector<Item> ParseItems(const std::vector<uint8_t> &slots, uint32_t nUsed) {
    std::vector<Item> items;
    int nChainStart = -1;
    uint32_t nExpect = 0;
    uint8_t bSum = 0;
    char16_t awUnits[kMaxLongEntries * 13];
    uint32_t nChainLen = 0;
    static const int aOffsets[13] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};
    for (uint32_t j = 0; j < nUsed; ++j) {
        const uint8_t *e = slots.data() + size_t{j} * kFatSlotSize;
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
                std::fill(std::begin(awUnits), std::end(awUnits), u'\0');
            } else if (nChainStart < 0 || nSeq != nExpect || nSeq < 1 || e[13] != bSum) {
                nChainStart = -1;
                continue;
            }
            for (int k = 0; k < 13; ++k) awUnits[(nSeq - 1) * 13 + static_cast<uint32_t>(k)] = GetLE16(e + aOffsets[k]);
            nExpect = nSeq - 1;
            continue;
        }
        Item it;
        it.nSlot = it.nFirst = j;
        std::memcpy(it.e, e, kFatSlotSize);
        if (nChainStart >= 0 && nExpect == 0 && bSum == Fat16NameChecksum(e)) {
            it.nFirst = static_cast<uint32_t>(nChainStart);
            for (uint32_t k = 0; k < nChainLen * 13 && awUnits[k] != 0 && awUnits[k] != 0xFFFF; ++k)
                it.sLong.push_back(awUnits[k]);
        }
        nChainStart = -1;
        if (e[11] & kAttrLabel)
            it.kind = Kind::kLabel;
        else if (e[11] & kAttrDir)
            it.kind = e[0] == '.' ? Kind::kDot : Kind::kDir;
        else
            it.kind = Kind::kFile;
        items.push_back(std::move(it));
    }
    return items;
}

void ToFileEntry(const Item &it, Fat16FileEntry *p) {
    p->nSlot = it.nSlot;
    p->nFirstSlot = it.nFirst;
    std::memcpy(p->abEntry, it.e, kFatSlotSize);
    p->wsLongName = it.sLong;
}

void PutChs(uint8_t *p, uint32_t dwLba) {
    uint32_t c = dwLba / (255 * 63), h = (dwLba / 63) % 255, s = dwLba % 63 + 1;
    if (c > 1023) c = 1023, h = 254, s = 63;
    p[0] = static_cast<uint8_t>(h);
    p[1] = static_cast<uint8_t>(s | ((c >> 2) & 0xC0));
    p[2] = static_cast<uint8_t>(c);
}

}  // namespace

uint8_t Fat16NameChecksum(const uint8_t abName[11]) {
    uint8_t s = 0;
    for (int i = 0; i < 11; ++i) s = static_cast<uint8_t>(((s & 1) << 7) + (s >> 1) + abName[i]);
    return s;
}

uint32_t Fat16FileEntry::FirstCluster() const { return GetLE16(abEntry + 26); }
uint32_t Fat16FileEntry::Size() const { return GetLE32(abEntry + 28); }
uint32_t Fat16DirEntry::FirstCluster() const { return GetLE16(abEntry + 26); }

// The engine's internals, with access to the volume's state.
struct Fat16Volume::Impl {
    // A directory loaded whole: its slots and where they live.
    struct Dir {
        uint32_t dwCluster = 0;
        std::vector<uint32_t> clusters;  // empty for the root
        std::vector<uint8_t> slots;
        std::vector<uint8_t> orig;
        uint32_t nUsed = 0;  // slots before the first 0x00
        uint32_t Count() const { return static_cast<uint32_t>(slots.size() / kFatSlotSize); }
        uint8_t *Slot(uint32_t n) { return slots.data() + size_t{n} * kFatSlotSize; }
    };

    static uint64_t ClusterOffset(const Fat16Volume &v, uint32_t c) {
        return (uint64_t{v.m_geo.dwFirstDataSector} + uint64_t{c - 2} * v.m_geo.dwSectorsPerCluster) * kFatSectorSize;
    }
    static bool ValidCluster(const Fat16Volume &v, uint32_t c) { return c >= 2 && c < v.m_geo.dwClusterCount + 2; }

    static bool ComputeGeometry(uint32_t dwSectors, Fat16Geometry *g) {
        uint32_t spc = dwSectors <= 32680 ? 2 : dwSectors <= 262144 ? 4 : dwSectors <= 524288 ? 8
                     : dwSectors <= 1048576 ? 16 : dwSectors <= 2097152 ? 32 : 64;
        auto fill = [&](uint32_t n) {
            g->dwTotalSectors = dwSectors;
            g->dwSectorsPerCluster = n;
            g->dwReservedSectors = 1;
            g->dwFatCount = 2;
            g->dwRootEntries = 512;
            g->dwRootSectors = 32;
            const uint32_t dwFixed = g->dwReservedSectors + g->dwRootSectors;
            if (dwSectors <= dwFixed + 2) return false;
            const uint32_t dwEstimate = (dwSectors - dwFixed) / n;
            g->dwFatSectors = ((dwEstimate + 2) * 2 + kFatSectorSize - 1) / kFatSectorSize;
            if (dwSectors <= dwFixed + 2 * g->dwFatSectors) return false;
            g->dwFirstDataSector = dwFixed + 2 * g->dwFatSectors;
            g->dwClusterCount = (dwSectors - g->dwFirstDataSector) / n;
            g->dwBytesPerCluster = n * kFatSectorSize;
            return true;
        };
        if (!fill(spc)) return false;
        while (g->dwClusterCount < kMinClusters && spc > 1) {
            spc /= 2;
            if (!fill(spc)) return false;
        }
        while (g->dwClusterCount > kMaxClusters && spc < 64) {
            spc *= 2;
            if (!fill(spc)) return false;
        }
        return g->dwClusterCount >= kMinClusters && g->dwClusterCount <= kMaxClusters;
    }

    // Reads the boot sector and FAT 1 again.
    static int Load(Fat16Volume &v) {
        struct stat st;
        if (fstat(v.m_nFd, &st) == 0) v.m_qwImageBytes = static_cast<uint64_t>(st.st_size) / kFatSectorSize * kFatSectorSize;
        v.m_bFormatted = false;
        uint8_t b[512];
        if (!ReadAt(v.m_nFd, 0, b, sizeof b)) return kFatInternal;
        Fat16Geometry g;
        g.dwSectorsPerCluster = b[13];
        g.dwReservedSectors = GetLE16(b + 14);
        g.dwFatCount = b[16];
        g.dwRootEntries = GetLE16(b + 17);
        g.dwTotalSectors = GetLE16(b + 19) ? GetLE16(b + 19) : GetLE32(b + 32);
        g.dwFatSectors = GetLE16(b + 22);
        const uint32_t spc = g.dwSectorsPerCluster;
        if (b[510] != 0x55 || b[511] != 0xAA || GetLE16(b + 11) != kFatSectorSize || spc == 0 || spc > 128 ||
            (spc & (spc - 1)) != 0 || g.dwReservedSectors < 1 || g.dwFatCount < 1 || g.dwFatCount > 2 ||
            g.dwRootEntries == 0 || (g.dwRootEntries * kFatSlotSize) % kFatSectorSize != 0 || g.dwFatSectors == 0 ||
            g.dwTotalSectors == 0 || g.dwTotalSectors > v.ImageSectors())
            return kFatNotFormatted;
        g.dwRootSectors = g.dwRootEntries * kFatSlotSize / kFatSectorSize;
        g.dwFirstDataSector = g.dwReservedSectors + g.dwFatCount * g.dwFatSectors + g.dwRootSectors;
        if (g.dwFirstDataSector >= g.dwTotalSectors) return kFatNotFormatted;
        g.dwClusterCount = (g.dwTotalSectors - g.dwFirstDataSector) / spc;
        g.dwBytesPerCluster = spc * kFatSectorSize;
        if (g.dwClusterCount < kMinClusters || g.dwClusterCount > kMaxClusters ||
            uint64_t{g.dwFatSectors} * kFatSectorSize / 2 < g.dwClusterCount + 2)
            return kFatNotFormatted;
        v.m_geo = g;
        v.m_awFat.assign(g.dwClusterCount + 2, 0);
        std::vector<uint8_t> raw(size_t{g.dwClusterCount + 2} * 2);
        if (!ReadAt(v.m_nFd, uint64_t{g.dwReservedSectors} * kFatSectorSize, raw.data(), raw.size())) return kFatInternal;
        for (size_t i = 0; i < v.m_awFat.size(); ++i) v.m_awFat[i] = GetLE16(raw.data() + 2 * i);
        v.m_bFormatted = true;
        return kFatOk;
    }

    static int SetFat(Fat16Volume &v, uint32_t c, uint16_t w) {
        v.m_awFat[c] = w;
        uint8_t b[2];
        PutLE16(b, w);
        for (uint32_t n = 0; n < v.m_geo.dwFatCount; ++n) {
            const uint64_t qw = (uint64_t{v.m_geo.dwReservedSectors} + uint64_t{n} * v.m_geo.dwFatSectors) * kFatSectorSize + 2ull * c;
            if (!WriteAt(v.m_nFd, qw, b, 2)) return kFatInternal;
        }
        return kFatOk;
    }

    static uint32_t FreeClusters(const Fat16Volume &v) {
        uint32_t n = 0;
        for (uint32_t c = 2; c < v.m_geo.dwClusterCount + 2; ++c) n += v.m_awFat[c] == 0;
        return n;
    }

    // A free cluster, marked as the end of a chain and linked behind dwPrev (0: none).
    static int Allocate(Fat16Volume &v, uint32_t dwPrev, bool bZero, uint32_t *pc) {
        const uint32_t dwCount = v.m_geo.dwClusterCount;
        const uint32_t dwStart = ValidCluster(v, dwPrev + 1) ? dwPrev + 1 : 2;
        for (uint32_t i = 0; i < dwCount; ++i) {
            const uint32_t c = 2 + (dwStart - 2 + i) % dwCount;
            if (v.m_awFat[c] != 0) continue;
            if (bZero) {
                std::vector<uint8_t> zero(v.m_geo.dwBytesPerCluster, 0);
                if (!WriteAt(v.m_nFd, ClusterOffset(v, c), zero.data(), zero.size())) return kFatInternal;
            }
            if (int n = SetFat(v, c, kFatEnd)) return n;
            if (dwPrev != 0)
                if (int n = SetFat(v, dwPrev, static_cast<uint16_t>(c))) return n;
            *pc = c;
            return kFatOk;
        }
        return kFatOutOfMemory;
    }

    // Frees a chain; stops at the first entry that is not a valid link.
    static int FreeChain(Fat16Volume &v, uint32_t c) {
        for (uint32_t nSteps = 0; ValidCluster(v, c) && v.m_awFat[c] != 0 && nSteps <= v.m_geo.dwClusterCount; ++nSteps) {
            const uint32_t dwNext = v.m_awFat[c];
            if (int n = SetFat(v, c, 0)) return n;
            c = dwNext;
        }
        return kFatOk;
    }

    // The chain from c, bounded; kFatInvalidFat when it leaves the volume or loops.
    static int Chain(const Fat16Volume &v, uint32_t c, std::vector<uint32_t> *p) {
        p->clear();
        std::vector<bool> seen(v.m_geo.dwClusterCount + 2, false);
        for (;;) {
            if (!ValidCluster(v, c) || seen[c]) return kFatInvalidFat;
            seen[c] = true;
            p->push_back(c);
            const uint16_t w = v.m_awFat[c];
            if (w >= 0xFFF8) return kFatOk;
            c = w;
        }
    }

    static int LoadDir(Fat16Volume &v, uint32_t dwDir, Dir *d) {
        d->dwCluster = dwDir;
        d->clusters.clear();
        if (dwDir == 0) {
            d->slots.assign(size_t{v.m_geo.dwRootEntries} * kFatSlotSize, 0);
            const uint64_t qw = (uint64_t{v.m_geo.dwReservedSectors} + uint64_t{v.m_geo.dwFatCount} * v.m_geo.dwFatSectors) * kFatSectorSize;
            if (!ReadAt(v.m_nFd, qw, d->slots.data(), d->slots.size())) return kFatInternal;
        } else {
            if (!ValidCluster(v, dwDir)) return kFatNotFound;
            if (int n = Chain(v, dwDir, &d->clusters)) return n;
            if (d->clusters.size() * v.m_geo.dwBytesPerCluster / kFatSlotSize > kMaxDirSlots) return kFatInvalidFat;
            d->slots.assign(d->clusters.size() * v.m_geo.dwBytesPerCluster, 0);
            for (size_t i = 0; i < d->clusters.size(); ++i)
                if (!ReadAt(v.m_nFd, ClusterOffset(v, d->clusters[i]), d->slots.data() + i * v.m_geo.dwBytesPerCluster,
                            v.m_geo.dwBytesPerCluster))
                    return kFatInternal;
            // A directory begins with its "." entry.
            const uint8_t *e = d->slots.data();
            if (std::memcmp(e, ".          ", 11) != 0 || !(e[11] & kAttrDir)) return kFatNotFound;
        }
        d->orig = d->slots;
        d->nUsed = 0;
        while (d->nUsed < d->Count() && d->Slot(d->nUsed)[0] != 0) ++d->nUsed;
        return kFatOk;
    }

    static uint64_t SlotOffset(const Fat16Volume &v, const Dir &d, uint32_t n) {
        const uint64_t qwByte = uint64_t{n} * kFatSlotSize;
        if (d.dwCluster == 0)
            return (uint64_t{v.m_geo.dwReservedSectors} + uint64_t{v.m_geo.dwFatCount} * v.m_geo.dwFatSectors) * kFatSectorSize + qwByte;
        return ClusterOffset(v, d.clusters[qwByte / v.m_geo.dwBytesPerCluster]) + qwByte % v.m_geo.dwBytesPerCluster;
    }

    static int FlushDir(Fat16Volume &v, Dir *d) {
        for (uint32_t n = 0; n < d->Count(); ++n) {
            const size_t o = size_t{n} * kFatSlotSize;
            if (o + kFatSlotSize <= d->orig.size() && std::memcmp(d->slots.data() + o, d->orig.data() + o, kFatSlotSize) == 0)
                continue;
            if (!WriteAt(v.m_nFd, SlotOffset(v, *d, n), d->slots.data() + o, kFatSlotSize)) return kFatInternal;
        }
        d->orig = d->slots;
        return kFatOk;
    }

    // Where a run of nCount slots would go: free slots (0xE5, or anything from the
    // first 0x00 on). *pnExtend receives the clusters the directory must grow by.
    static int FindRun(const Fat16Volume &v, const Dir &d, uint32_t nCount, uint32_t *pnStart, uint32_t *pnExtend) {
        uint32_t nRun = 0;
        for (uint32_t j = 0; j < d.Count(); ++j) {
            const bool bFree = j >= d.nUsed || d.slots[size_t{j} * kFatSlotSize] == kDeleted;
            nRun = bFree ? nRun + 1 : 0;
            if (nRun == nCount) {
                *pnStart = j + 1 - nCount;
                *pnExtend = 0;
                return kFatOk;
            }
        }
        if (d.dwCluster == 0) return kFatTotalFileNum;
        const uint32_t nPerCluster = v.m_geo.dwBytesPerCluster / kFatSlotSize;
        const uint32_t nMissing = nCount - nRun;
        const uint32_t nExtend = (nMissing + nPerCluster - 1) / nPerCluster;
        if (d.Count() + nExtend * nPerCluster > kMaxDirSlots) return kFatTotalFileNum;
        *pnStart = d.Count() - nRun;
        *pnExtend = nExtend;
        return kFatOk;
    }

    static int Extend(Fat16Volume &v, Dir *d, uint32_t nClusters) {
        for (uint32_t i = 0; i < nClusters; ++i) {
            uint32_t c = 0;
            if (int n = Allocate(v, d->clusters.back(), true, &c)) return n;
            d->clusters.push_back(c);
            d->slots.resize(d->slots.size() + v.m_geo.dwBytesPerCluster, 0);
            d->orig.resize(d->slots.size(), 0);
        }
        return kFatOk;
    }

    // Writes a run at nStart; a slot left behind it in the unused part is cleared, so
    // that no leftover there becomes visible.
    static void PlaceRun(Dir *d, uint32_t nStart, const std::vector<uint8_t> &run) {
        const uint32_t nCount = static_cast<uint32_t>(run.size() / kFatSlotSize);
        std::memcpy(d->Slot(nStart), run.data(), run.size());
        const uint32_t nEnd = nStart + nCount;
        if (nEnd > d->nUsed && nEnd < d->Count()) std::memset(d->Slot(nEnd), 0, kFatSlotSize);
        d->nUsed = std::max(d->nUsed, nEnd);
    }

    static void MarkDeleted(Dir *d, uint32_t nFrom, uint32_t nTo) {
        for (uint32_t j = nFrom; j <= nTo; ++j) d->Slot(j)[0] = kDeleted;
    }

    // The name a new or renamed entry gets: its long name checked, its short name
    // cleaned, clashes refused, a colliding short name given a numeric tail.
    // pSelf names the entry being renamed, which clashes with nothing.
    static int ResolveName(const std::vector<Item> &items, const Item *pSelf, uint8_t abShort[11], std::u16string &sLong) {
        if (int n = NormalizeShortName(abShort, !sLong.empty())) return n;
        std::set<std::u16string> names;     // folded long names and short texts
        std::set<std::string> shorts;       // 11 name bytes
        for (const Item &it : items) {
            if (it.kind == Kind::kLabel || it.kind == Kind::kDot) continue;
            if (pSelf && it.nSlot == pSelf->nSlot) continue;
            if (!it.sLong.empty()) names.insert(Fold(it.sLong));
            names.insert(Fold(ShortText(it.e)));
            shorts.insert(std::string(reinterpret_cast<const char *>(it.e), 11));
        }
        const std::u16string sVisible = sLong.empty() ? ShortText(abShort) : sLong;
        if (names.count(Fold(sVisible))) return kFatFileExists;
        if (!shorts.count(std::string(reinterpret_cast<const char *>(abShort), 11)) &&
            (sLong.empty() || !names.count(Fold(ShortText(abShort)))))
            return kFatOk;
        if (sLong.empty()) return kFatFileExists;
        int nBase = 8;
        while (nBase > 0 && abShort[nBase - 1] == ' ') --nBase;
        for (uint32_t nTail = 1; nTail <= 999999; ++nTail) {
            const std::string sTail = "~" + std::to_string(nTail);
            const int nKeep = std::min(nBase, 8 - static_cast<int>(sTail.size()));
            uint8_t abTry[11];
            std::memcpy(abTry, abShort, 11);
            std::memset(abTry + nKeep, ' ', static_cast<size_t>(8 - nKeep));
            std::memcpy(abTry + nKeep, sTail.data(), sTail.size());
            if (!shorts.count(std::string(reinterpret_cast<const char *>(abTry), 11)) && !names.count(Fold(ShortText(abTry)))) {
                std::memcpy(abShort, abTry, 11);
                return kFatOk;
            }
        }
        return kFatFileExists;
    }

    static const Item *NthFile(const std::vector<Item> &items, uint32_t nIndex) {
        uint32_t n = 0;
        for (const Item &it : items)
            if (it.kind == Kind::kFile && n++ == nIndex) return &it;
        return nullptr;
    }

    // Common start of every operation: the image read again, streams that could
    // refer to what the operation changes closed.
    static int Begin(Fat16Volume &v, bool bChanges) {
        if (bChanges) {
            v.m_write.bOpen = false;
            v.m_read.bOpen = false;
        }
        return Load(v);
    }

    // Adds an entry (long name + short entry) to directory d; the short entry's
    // cluster and size fields are written as given.
    static int AddEntry(Fat16Volume &v, Dir *d, const std::u16string &sLong, const uint8_t abEntry[32],
                        uint32_t nReserveClusters, uint32_t *pnSlot) {
        const std::vector<uint8_t> run = BuildRun(sLong, abEntry);
        uint32_t nStart = 0, nExtend = 0;
        if (int n = FindRun(v, *d, static_cast<uint32_t>(run.size() / kFatSlotSize), &nStart, &nExtend)) return n;
        if (FreeClusters(v) < uint64_t{nExtend} + nReserveClusters) return kFatOutOfMemory;
        if (int n = Extend(v, d, nExtend)) return n;
        PlaceRun(d, nStart, run);
        *pnSlot = nStart + static_cast<uint32_t>(run.size() / kFatSlotSize) - 1;
        return FlushDir(v, d);
    }

    // New name records for an existing entry; bytes 11 to 31 of its short entry stay.
    static int RenameItem(Fat16Volume &v, Dir *d, const std::vector<Item> &items, const Item &self,
                          const uint8_t *pRecords, size_t nRecords) {
        if (!pRecords || nRecords < 1 || nRecords > kMaxLongEntries + 1) return kFatInvalidName;
        const uint8_t *pShort = pRecords + (nRecords - 1) * kFatSlotSize;
        if (IsLongEntry(pShort)) return kFatInvalidName;
        std::u16string sLong;
        if (int n = ParseLongName(pRecords, nRecords, &sLong)) return n;
        uint8_t abEntry[32];
        std::memcpy(abEntry, self.e, 32);
        std::memcpy(abEntry, pShort, 11);
        if (int n = ResolveName(items, &self, abEntry, sLong)) return n;
        const std::vector<uint8_t> run = BuildRun(sLong, abEntry);
        const uint32_t nCount = static_cast<uint32_t>(run.size() / kFatSlotSize);
        // Keep the short entry where it is when the run fits there (the file keeps its index).
        uint32_t nFreeBefore = self.nSlot - self.nFirst + 1;
        for (uint32_t j = self.nFirst; j > 0 && d->Slot(j - 1)[0] == kDeleted && nFreeBefore < nCount; --j) ++nFreeBefore;
        if (nFreeBefore >= nCount) {
            MarkDeleted(d, self.nFirst, self.nSlot);
            std::memcpy(d->Slot(self.nSlot + 1 - nCount), run.data(), run.size());
            return FlushDir(v, d);
        }
        MarkDeleted(d, self.nFirst, self.nSlot);
        uint32_t nStart = 0, nExtend = 0;
        if (int n = FindRun(v, *d, nCount, &nStart, &nExtend)) return n;
        if (FreeClusters(v) < nExtend) return kFatOutOfMemory;
        if (int n = Extend(v, d, nExtend)) return n;
        PlaceRun(d, nStart, run);
        return FlushDir(v, d);
    }

    struct Found {
        uint32_t dwParent = 0;
        std::vector<uint8_t> run;  // its long-name entries and short entry in the parent
    };

    // Every directory reachable from the root, by first cluster.
    static int Tree(Fat16Volume &v, uint32_t dwStopAt, std::unordered_map<uint32_t, Found> *pTree) {
        pTree->clear();
        std::deque<uint32_t> queue{0};
        std::unordered_set<uint32_t> seen{0};
        while (!queue.empty()) {
            const uint32_t dw = queue.front();
            queue.pop_front();
            Dir d;
            if (LoadDir(v, dw, &d) != kFatOk) continue;  // an unreadable directory is a dead end
            for (const Item &it : ParseItems(d.slots, d.nUsed)) {
                if (it.kind != Kind::kDir) continue;
                const uint32_t c = it.Cluster();
                if (!ValidCluster(v, c) || !seen.insert(c).second) continue;
                Found f;
                f.dwParent = dw;
                f.run.assign(d.Slot(it.nFirst), d.Slot(it.nSlot) + kFatSlotSize);
                (*pTree)[c] = std::move(f);
                if (c == dwStopAt) return kFatOk;
                queue.push_back(c);
            }
        }
        return kFatOk;
    }

    static int LocateItem(Fat16Volume &v, uint32_t dwCluster, Dir *pParent, std::vector<Item> *pItems, const Item **ppSelf) {
        std::unordered_map<uint32_t, Found> tree;
        if (int n = Tree(v, dwCluster, &tree)) return n;
        auto it = tree.find(dwCluster);
        if (it == tree.end()) return kFatNotFound;
        if (int n = LoadDir(v, it->second.dwParent, pParent)) return n;
        *pItems = ParseItems(pParent->slots, pParent->nUsed);
        for (const Item &item : *pItems)
            if (item.kind == Kind::kDir && item.Cluster() == dwCluster) {
                *ppSelf = &item;
                return kFatOk;
            }
        return kFatNotFound;
    }

    static int CreateWith(Fat16Volume &v, uint32_t dwDir, const std::u16string &sLongIn, const uint8_t abEntryIn[32],
                          uint32_t dwSize, uint32_t *pnIndex) {
        Dir d;
        if (int n = LoadDir(v, dwDir, &d)) return n;
        std::vector<Item> items = ParseItems(d.slots, d.nUsed);
        std::u16string sLong = sLongIn;
        uint8_t abEntry[32];
        std::memcpy(abEntry, abEntryIn, 32);
        if (int n = ResolveName(items, nullptr, abEntry, sLong)) return n;
        const uint32_t nClusters = static_cast<uint32_t>((uint64_t{dwSize} + v.m_geo.dwBytesPerCluster - 1) / v.m_geo.dwBytesPerCluster);
        uint32_t nSlot = 0;
        if (int n = AddEntry(v, &d, sLong, abEntry, nClusters, &nSlot)) return n;
        uint32_t nIndex = 0;
        for (const Item &it : ParseItems(d.slots, d.nUsed)) {
            if (it.nSlot == nSlot) break;
            nIndex += it.kind == Kind::kFile;
        }
        if (pnIndex) *pnIndex = nIndex;
        v.m_write = WriteStream{};
        v.m_write.bOpen = true;
        v.m_write.qwSlotOffset = SlotOffset(v, d, nSlot);
        v.m_write.dwLimit = dwSize;
        return kFatOk;
    }
};

// --- open, format, wipe ------------------------------------------------------------

Fat16Volume::Fat16Volume(int nFd, std::string sPath, uint64_t qwImageBytes, std::string sLabel)
    : m_nFd(nFd), m_sPath(std::move(sPath)), m_qwImageBytes(qwImageBytes), m_sLabel(std::move(sLabel)) {}

Fat16Volume::~Fat16Volume() {
    if (m_nFd >= 0) close(m_nFd);
}

std::unique_ptr<Fat16Volume> Fat16Volume::Open(const std::string &sPath, uint64_t qwSizeBytes, const char *lpszLabel,
                                               int *pnCode, bool bReadOnly) {
    auto fail = [&](int n) {
        if (pnCode) *pnCode = n;
        return std::unique_ptr<Fat16Volume>();
    };
    std::string sLabel;
    for (const char *p = lpszLabel ? lpszLabel : "NO NAME"; *p && sLabel.size() < 11; ++p) {
        const unsigned char b = static_cast<unsigned char>(*p);
        sLabel.push_back(static_cast<char>(b >= 'a' && b <= 'z' ? b - 0x20 : (IsForbiddenShortByte(b) && b != '.' ? '_' : b)));
    }
    sLabel.resize(11, ' ');
    bool bNew = false;
    int nFd = open(sPath.c_str(), (bReadOnly ? O_RDONLY : O_RDWR) | O_CLOEXEC);
    if (nFd < 0 && errno == ENOENT && !bReadOnly) {
        nFd = open(sPath.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        bNew = true;
    }
    if (nFd < 0) return fail(kFatInternal);
    struct stat st;
    if (fstat(nFd, &st) != 0) {
        close(nFd);
        return fail(kFatInternal);
    }
    uint64_t qwBytes = static_cast<uint64_t>(st.st_size);
    if (!bReadOnly && (bNew || qwBytes == 0)) {
        qwBytes = qwSizeBytes / kFatSectorSize * kFatSectorSize;
        Fat16Geometry g;
        if (qwBytes / kFatSectorSize > 0xFFFFFFFFull || !Impl::ComputeGeometry(static_cast<uint32_t>(qwBytes / kFatSectorSize), &g)) {
            close(nFd);
            if (bNew) unlink(sPath.c_str());
            return fail(kFatInvalidParam);
        }
        if (ftruncate(nFd, static_cast<off_t>(qwBytes)) != 0) {
            close(nFd);
            if (bNew) unlink(sPath.c_str());
            return fail(kFatInternal);
        }
        bNew = true;
    }
    std::unique_ptr<Fat16Volume> v(new Fat16Volume(nFd, sPath, qwBytes / kFatSectorSize * kFatSectorSize, sLabel));
    if (bNew) {
        if (int n = v->Format()) return fail(n);
    } else if (int n = Impl::Load(*v); n == kFatInternal) {
        return fail(n);
    }
    if (pnCode) *pnCode = kFatOk;
    return v;
}

int Fat16Volume::Format() {
    m_write.bOpen = m_read.bOpen = false;
    m_bFormatted = false;
    struct stat st;
    if (fstat(m_nFd, &st) == 0 && st.st_size > 0)
        m_qwImageBytes = static_cast<uint64_t>(st.st_size) / kFatSectorSize * kFatSectorSize;
    if (m_qwImageBytes / kFatSectorSize > 0xFFFFFFFFull) return kFatInvalidParam;
    Fat16Geometry g;
    if (!Impl::ComputeGeometry(ImageSectors(), &g)) return kFatInvalidParam;
    const uint32_t dwVolumeId = static_cast<uint32_t>(time(nullptr)) ^ static_cast<uint32_t>(getpid() << 16);

    uint8_t b[512] = {};
    b[0] = 0xEB, b[1] = 0x3C, b[2] = 0x90;
    std::memcpy(b + 3, "QMX560  ", 8);
    PutLE16(b + 11, kFatSectorSize);
    b[13] = static_cast<uint8_t>(g.dwSectorsPerCluster);
    PutLE16(b + 14, g.dwReservedSectors);
    b[16] = static_cast<uint8_t>(g.dwFatCount);
    PutLE16(b + 17, g.dwRootEntries);
    if (g.dwTotalSectors < 0x10000)
        PutLE16(b + 19, g.dwTotalSectors);
    else
        PutLE32(b + 32, g.dwTotalSectors);
    b[21] = 0xF8;
    PutLE16(b + 22, g.dwFatSectors);
    PutLE16(b + 24, 63);
    PutLE16(b + 26, 255);
    PutLE32(b + 28, kFatMediumVolumeStart);
    b[36] = 0x80;
    b[38] = 0x29;
    PutLE32(b + 39, dwVolumeId);
    std::memcpy(b + 43, m_sLabel.data(), 11);
    std::memcpy(b + 54, "FAT16   ", 8);
    // Not a system disk: the boot code waits for a key and reboots.
    static const uint8_t abCode[] = {0x31, 0xC0, 0xCD, 0x16, 0xCD, 0x19, 0xEB, 0xFE};
    std::memcpy(b + 62, abCode, sizeof abCode);
    b[510] = 0x55, b[511] = 0xAA;

    // FATs and root directory cleared, then the boot sector, the two reserved FAT
    // entries and the label entry.
    const uint32_t dwSystem = g.dwFirstDataSector - g.dwReservedSectors;
    std::vector<uint8_t> zero(64 * 1024, 0);
    for (uint64_t qw = 0; qw < uint64_t{dwSystem} * kFatSectorSize;) {
        const size_t n = static_cast<size_t>(std::min<uint64_t>(zero.size(), uint64_t{dwSystem} * kFatSectorSize - qw));
        if (!WriteAt(m_nFd, uint64_t{g.dwReservedSectors} * kFatSectorSize + qw, zero.data(), n)) return kFatInternal;
        qw += n;
    }
    for (uint32_t n = 0; n < g.dwFatCount; ++n) {
        static const uint8_t abHead[4] = {0xF8, 0xFF, 0xFF, 0xFF};
        if (!WriteAt(m_nFd, (uint64_t{g.dwReservedSectors} + uint64_t{n} * g.dwFatSectors) * kFatSectorSize, abHead, 4))
            return kFatInternal;
    }
    uint8_t abLabel[32] = {};
    std::memcpy(abLabel, m_sLabel.data(), 11);
    abLabel[11] = kAttrLabel | kAttrArchive;
    const time_t t = time(nullptr);
    struct tm tmNow;
    localtime_r(&t, &tmNow);
    PutLE16(abLabel + 22, static_cast<uint32_t>((tmNow.tm_hour << 11) | (tmNow.tm_min << 5) | (tmNow.tm_sec / 2)));
    PutLE16(abLabel + 24, static_cast<uint32_t>((((tmNow.tm_year - 80) & 0x7F) << 9) | ((tmNow.tm_mon + 1) << 5) | tmNow.tm_mday));
    if (!WriteAt(m_nFd, uint64_t{g.dwReservedSectors + g.dwFatCount * g.dwFatSectors} * kFatSectorSize, abLabel, 32))
        return kFatInternal;
    if (!WriteAt(m_nFd, 0, b, sizeof b)) return kFatInternal;
    if (fsync(m_nFd) != 0 && errno != EINVAL) return kFatInternal;
    return Impl::Load(*this);
}

int Fat16Volume::Wipe() {
    m_write.bOpen = m_read.bOpen = false;
    m_bFormatted = false;
    if (ftruncate(m_nFd, 0) != 0 || ftruncate(m_nFd, static_cast<off_t>(m_qwImageBytes)) != 0) return kFatInternal;
    return kFatOk;
}

int Fat16Volume::Geometry(Fat16Geometry *pGeometry) {
    if (int n = Impl::Begin(*this, false)) return n;
    if (pGeometry) *pGeometry = m_geo;
    return kFatOk;
}

int Fat16Volume::FreeBytes(uint64_t *pqwFree) {
    if (int n = Impl::Begin(*this, false)) return n;
    if (pqwFree) *pqwFree = uint64_t{Impl::FreeClusters(*this)} * m_geo.dwBytesPerCluster;
    return kFatOk;
}

// --- directories -------------------------------------------------------------------

int Fat16Volume::ReadSlots(uint32_t dwDir, std::vector<uint8_t> *pSlots) {
    if (int n = Impl::Begin(*this, false)) return n;
    Impl::Dir d;
    if (int n = Impl::LoadDir(*this, dwDir, &d)) return n;
    if (pSlots) pSlots->assign(d.slots.begin(), d.slots.begin() + size_t{d.nUsed} * kFatSlotSize);
    return kFatOk;
}

int Fat16Volume::ListFiles(uint32_t dwDir, std::vector<Fat16FileEntry> *pFiles) {
    if (int n = Impl::Begin(*this, false)) return n;
    Impl::Dir d;
    if (int n = Impl::LoadDir(*this, dwDir, &d)) return n;
    if (!pFiles) return kFatOk;
    pFiles->clear();
    for (const Item &it : ParseItems(d.slots, d.nUsed)) {
        if (it.kind != Kind::kFile) continue;
        pFiles->emplace_back();
        ToFileEntry(it, &pFiles->back());
    }
    return kFatOk;
}

int Fat16Volume::ListDirectories(uint32_t dwDir, std::vector<Fat16DirEntry> *pDirs) {
    if (int n = Impl::Begin(*this, false)) return n;
    Impl::Dir d;
    if (int n = Impl::LoadDir(*this, dwDir, &d)) return n;
    if (!pDirs) return kFatOk;
    pDirs->clear();
    for (const Item &it : ParseItems(d.slots, d.nUsed)) {
        if (it.kind != Kind::kDir) continue;
        Fat16DirEntry e;
        e.nSlot = it.nSlot;
        e.nFirstSlot = it.nFirst;
        std::memcpy(e.abEntry, it.e, kFatSlotSize);
        e.wsLongName = it.sLong;
        pDirs->push_back(std::move(e));
    }
    return kFatOk;
}

int Fat16Volume::FindDirectory(uint32_t dwCluster, uint32_t *pdwParent) {
    if (int n = Impl::Begin(*this, false)) return n;
    if (dwCluster == 0) {
        if (pdwParent) *pdwParent = 0;
        return kFatOk;
    }
    std::unordered_map<uint32_t, Impl::Found> tree;
    if (int n = Impl::Tree(*this, dwCluster, &tree)) return n;
    auto it = tree.find(dwCluster);
    if (it == tree.end()) return kFatNotFound;
    if (pdwParent) *pdwParent = it->second.dwParent;
    return kFatOk;
}

int Fat16Volume::PathTo(uint32_t dwCluster, std::vector<uint8_t> *pEntries) {
    if (int n = Impl::Begin(*this, false)) return n;
    std::vector<uint8_t> path;
    if (dwCluster != 0) {
        std::unordered_map<uint32_t, Impl::Found> tree;
        if (int n = Impl::Tree(*this, dwCluster, &tree)) return n;
        if (!tree.count(dwCluster)) return kFatNotFound;
        std::vector<const Impl::Found *> levels;
        for (uint32_t c = dwCluster; c != 0 && levels.size() <= tree.size();) {
            const Impl::Found &f = tree.at(c);
            levels.push_back(&f);
            c = f.dwParent;
        }
        for (auto it = levels.rbegin(); it != levels.rend(); ++it) path.insert(path.end(), (*it)->run.begin(), (*it)->run.end());
    }
    if (pEntries) *pEntries = std::move(path);
    return kFatOk;
}

// --- files -------------------------------------------------------------------------

int Fat16Volume::CreateFile(uint32_t dwDir, const uint8_t *pRecords, size_t nRecords, uint32_t dwSize, uint32_t *pnIndex) {
    if (int n = Impl::Begin(*this, true)) return n;
    if (!pRecords || nRecords < 1 || nRecords > kMaxLongEntries + 1) return kFatInvalidName;
    const uint8_t *pShort = pRecords + (nRecords - 1) * kFatSlotSize;
    if (IsLongEntry(pShort)) return kFatInvalidName;
    std::u16string sLong;
    if (int n = ParseLongName(pRecords, nRecords, &sLong)) return n;
    uint8_t abEntry[32];
    std::memcpy(abEntry, pShort, 32);
    abEntry[11] &= kAttrReadOnly | kAttrHidden | kAttrSystem | kAttrArchive;
    abEntry[12] = 0;
    PutLE16(abEntry + 20, 0);
    PutLE16(abEntry + 26, 0);
    PutLE32(abEntry + 28, 0);
    return Impl::CreateWith(*this, dwDir, sLong, abEntry, dwSize, pnIndex);
}

int Fat16Volume::CreateFileShort(uint32_t dwDir, const char *lpszShortName, uint16_t wDate, uint16_t wTime, uint32_t dwSize,
                                 uint32_t *pnIndex) {
    if (int n = Impl::Begin(*this, true)) return n;
    uint8_t abEntry[32] = {};
    if (!ParseShortText(lpszShortName, abEntry)) return kFatInvalidName;
    abEntry[11] = kAttrArchive;
    PutLE16(abEntry + 14, wTime);
    PutLE16(abEntry + 16, wDate);
    PutLE16(abEntry + 18, wDate);
    PutLE16(abEntry + 22, wTime);
    PutLE16(abEntry + 24, wDate);
    return Impl::CreateWith(*this, dwDir, std::u16string(), abEntry, dwSize, pnIndex);
}

int Fat16Volume::WriteData(const uint8_t *pData, size_t nLength) {
    if (!m_write.bOpen || !m_bFormatted) return kFatInvalidParam;
    if (!pData && nLength) return kFatInvalidParam;
    const uint32_t bpc = m_geo.dwBytesPerCluster;
    size_t nTake = std::min<size_t>(nLength, m_write.dwLimit - m_write.dwWritten);
    int nResult = kFatOk;
    while (nTake > 0) {
        const uint32_t dwIn = m_write.dwWritten % bpc;
        if (dwIn == 0) {
            uint32_t c = 0;
            if ((nResult = Impl::Allocate(*this, m_write.dwLast, false, &c)) != kFatOk) break;
            if (m_write.dwFirst == 0) m_write.dwFirst = c;
            m_write.dwLast = c;
        }
        const size_t nChunk = std::min<size_t>(nTake, bpc - dwIn);
        if (!WriteAt(m_nFd, Impl::ClusterOffset(*this, m_write.dwLast) + dwIn, pData, nChunk)) {
            nResult = kFatInternal;
            break;
        }
        pData += nChunk;
        nTake -= nChunk;
        m_write.dwWritten += static_cast<uint32_t>(nChunk);
    }
    // The entry follows what is on the volume.
    uint8_t abTail[12];
    if (!ReadAt(m_nFd, m_write.qwSlotOffset + 20, abTail, sizeof abTail)) return kFatInternal;
    PutLE16(abTail + 0, m_write.dwFirst >> 16);
    PutLE16(abTail + 6, m_write.dwFirst & 0xFFFF);
    PutLE32(abTail + 8, m_write.dwWritten);
    if (!WriteAt(m_nFd, m_write.qwSlotOffset + 20, abTail, sizeof abTail)) return kFatInternal;
    if (nResult != kFatOk) m_write.bOpen = false;
    return nResult;
}

int Fat16Volume::EndWrite() {
    if (!m_write.bOpen) return kFatInvalidParam;
    m_write.bOpen = false;
    return kFatOk;
}

int Fat16Volume::OpenRead(uint32_t dwDir, uint32_t nIndex, Fat16FileEntry *pEntry) {
    if (int n = Impl::Begin(*this, false)) return n;
    m_read.bOpen = false;
    Impl::Dir d;
    if (int n = Impl::LoadDir(*this, dwDir, &d)) return n;
    const std::vector<Item> items = ParseItems(d.slots, d.nUsed);
    const Item *pItem = Impl::NthFile(items, nIndex);
    if (!pItem) return kFatFileNotExist;
    const uint32_t dwSize = GetLE32(pItem->e + 28);
    if (dwSize > 0 && !Impl::ValidCluster(*this, pItem->Cluster())) return kFatInvalidFat;
    if (pEntry) ToFileEntry(*pItem, pEntry);
    m_read = ReadStream{};
    m_read.bOpen = true;
    m_read.dwCluster = pItem->Cluster();
    m_read.dwSize = dwSize;
    return kFatOk;
}

int Fat16Volume::ReadData(uint8_t *pBuffer, size_t nLength, size_t *pnRead) {
    if (pnRead) *pnRead = 0;
    if (!m_read.bOpen || !m_bFormatted || (!pBuffer && nLength)) return kFatInvalidParam;
    const uint32_t bpc = m_geo.dwBytesPerCluster;
    size_t nDone = 0;
    nLength = std::min<size_t>(nLength, m_read.dwSize - m_read.dwPos);
    while (nDone < nLength) {
        const uint32_t dwIn = m_read.dwPos % bpc;
        if (dwIn == 0 && m_read.dwPos > 0) {
            const uint32_t dwNext = m_awFat[m_read.dwCluster];
            if (!Impl::ValidCluster(*this, dwNext) || ++m_read.nSteps > m_geo.dwClusterCount) {
                m_read.bOpen = false;
                if (pnRead) *pnRead = nDone;
                return kFatInvalidFat;
            }
            m_read.dwCluster = dwNext;
        }
        if (!Impl::ValidCluster(*this, m_read.dwCluster)) {
            m_read.bOpen = false;
            if (pnRead) *pnRead = nDone;
            return kFatInvalidFat;
        }
        const size_t nChunk = std::min<size_t>(nLength - nDone, bpc - dwIn);
        if (!ReadAt(m_nFd, Impl::ClusterOffset(*this, m_read.dwCluster) + dwIn, pBuffer + nDone, nChunk)) {
            m_read.bOpen = false;
            return kFatInternal;
        }
        nDone += nChunk;
        m_read.dwPos += static_cast<uint32_t>(nChunk);
    }
    if (pnRead) *pnRead = nDone;
    return kFatOk;
}

int Fat16Volume::DeleteFile(uint32_t dwDir, uint32_t nIndex) {
    if (int n = Impl::Begin(*this, true)) return n;
    Impl::Dir d;
    if (int n = Impl::LoadDir(*this, dwDir, &d)) return n;
    const std::vector<Item> items = ParseItems(d.slots, d.nUsed);
    const Item *pItem = Impl::NthFile(items, nIndex);
    if (!pItem) return kFatFileNotExist;
    Impl::MarkDeleted(&d, pItem->nFirst, pItem->nSlot);
    if (int n = Impl::FlushDir(*this, &d)) return n;
    return Impl::FreeChain(*this, pItem->Cluster());
}

int Fat16Volume::RenameFile(uint32_t dwDir, uint32_t nIndex, const uint8_t *pRecords, size_t nRecords) {
    if (int n = Impl::Begin(*this, true)) return n;
    Impl::Dir d;
    if (int n = Impl::LoadDir(*this, dwDir, &d)) return n;
    const std::vector<Item> items = ParseItems(d.slots, d.nUsed);
    const Item *pItem = Impl::NthFile(items, nIndex);
    if (!pItem) return kFatFileNotExist;
    return Impl::RenameItem(*this, &d, items, *pItem, pRecords, nRecords);
}

int Fat16Volume::RenameFileShort(uint32_t dwDir, uint32_t nIndex, const char *lpszShortName) {
    uint8_t abRecord[32] = {};
    if (!ParseShortText(lpszShortName, abRecord)) return kFatInvalidName;
    abRecord[11] = kAttrArchive;
    return RenameFile(dwDir, nIndex, abRecord, 1);
}

int Fat16Volume::SwapFiles(uint32_t dwDir, uint32_t nIndex1, uint32_t nIndex2) {
    if (int n = Impl::Begin(*this, true)) return n;
    Impl::Dir d;
    if (int n = Impl::LoadDir(*this, dwDir, &d)) return n;
    const std::vector<Item> items = ParseItems(d.slots, d.nUsed);
    const Item *pA = Impl::NthFile(items, nIndex1), *pB = Impl::NthFile(items, nIndex2);
    if (!pA || !pB) return kFatFileNotExist;
    if (pA == pB) return kFatOk;
    if (pA->nSlot > pB->nSlot) std::swap(pA, pB);
    // The stretch from A's first slot to B's short entry becomes B, the slots between, A.
    const uint8_t *pBase = d.orig.data();
    auto bytes = [&](uint32_t nFrom, uint32_t nTo) {
        return std::vector<uint8_t>(pBase + size_t{nFrom} * kFatSlotSize, pBase + (size_t{nTo} + 1) * kFatSlotSize);
    };
    std::vector<uint8_t> stretch = bytes(pB->nFirst, pB->nSlot);
    if (pB->nFirst > pA->nSlot + 1) {
        const std::vector<uint8_t> mid = bytes(pA->nSlot + 1, pB->nFirst - 1);
        stretch.insert(stretch.end(), mid.begin(), mid.end());
    }
    const std::vector<uint8_t> a = bytes(pA->nFirst, pA->nSlot);
    stretch.insert(stretch.end(), a.begin(), a.end());
    std::memcpy(d.Slot(pA->nFirst), stretch.data(), stretch.size());
    return Impl::FlushDir(*this, &d);
}

// --- subdirectories ----------------------------------------------------------------

int Fat16Volume::MakeDirectory(uint32_t dwDir, const uint8_t *pRecords, size_t nRecords, uint32_t *pdwCluster) {
    if (int n = Impl::Begin(*this, true)) return n;
    if (!pRecords || nRecords < 1 || nRecords > kMaxLongEntries + 1) return kFatInvalidName;
    const uint8_t *pShort = pRecords + (nRecords - 1) * kFatSlotSize;
    if (IsLongEntry(pShort)) return kFatInvalidName;
    std::u16string sLong;
    if (int n = ParseLongName(pRecords, nRecords, &sLong)) return n;
    Impl::Dir d;
    if (int n = Impl::LoadDir(*this, dwDir, &d)) return n;
    const std::vector<Item> items = ParseItems(d.slots, d.nUsed);
    uint8_t abEntry[32];
    std::memcpy(abEntry, pShort, 32);
    abEntry[11] = kAttrDir;
    abEntry[12] = 0;
    PutLE32(abEntry + 28, 0);
    if (int n = Impl::ResolveName(items, nullptr, abEntry, sLong)) return n;
    // The new directory's slot run must fit first, then its cluster.
    const std::vector<uint8_t> run = BuildRun(sLong, abEntry);
    uint32_t nStart = 0, nExtend = 0;
    if (int n = Impl::FindRun(*this, d, static_cast<uint32_t>(run.size() / kFatSlotSize), &nStart, &nExtend)) return n;
    if (Impl::FreeClusters(*this) < nExtend + 1) return kFatOutOfMemory;
    uint32_t c = 0;
    if (int n = Impl::Allocate(*this, 0, true, &c)) return n;
    uint8_t abDots[64];
    std::memcpy(abDots, abEntry, 32);
    std::memcpy(abDots, ".          ", 11);
    PutLE16(abDots + 20, c >> 16);
    PutLE16(abDots + 26, c & 0xFFFF);
    std::memcpy(abDots + 32, abEntry, 32);
    std::memcpy(abDots + 32, "..         ", 11);
    PutLE16(abDots + 32 + 20, dwDir >> 16);
    PutLE16(abDots + 32 + 26, dwDir & 0xFFFF);
    if (!WriteAt(m_nFd, Impl::ClusterOffset(*this, c), abDots, sizeof abDots)) return kFatInternal;
    PutLE16(abEntry + 20, c >> 16);
    PutLE16(abEntry + 26, c & 0xFFFF);
    uint32_t nSlot = 0;
    if (int n = Impl::AddEntry(*this, &d, sLong, abEntry, 0, &nSlot)) {
        Impl::FreeChain(*this, c);
        return n;
    }
    if (pdwCluster) *pdwCluster = c;
    return kFatOk;
}

int Fat16Volume::RemoveDirectory(uint32_t dwCluster) {
    if (int n = Impl::Begin(*this, true)) return n;
    if (dwCluster == 0) return kFatRootDir;
    Impl::Dir parent;
    std::vector<Item> items;
    const Item *pSelf = nullptr;
    if (int n = Impl::LocateItem(*this, dwCluster, &parent, &items, &pSelf)) return n;
    Impl::Dir d;
    if (int n = Impl::LoadDir(*this, dwCluster, &d)) return n;
    for (uint32_t j = 0; j < d.nUsed; ++j) {
        const uint8_t *e = d.Slot(j);
        if (e[0] == kDeleted) continue;
        if ((e[11] & kAttrDir) && e[11] != kAttrLongName &&
            (std::memcmp(e, ".          ", 11) == 0 || std::memcmp(e, "..         ", 11) == 0))
            continue;
        return kFatNotPermitted;
    }
    Impl::MarkDeleted(&parent, pSelf->nFirst, pSelf->nSlot);
    if (int n = Impl::FlushDir(*this, &parent)) return n;
    return Impl::FreeChain(*this, dwCluster);
}

int Fat16Volume::RenameDirectory(uint32_t dwCluster, const uint8_t *pRecords, size_t nRecords) {
    if (int n = Impl::Begin(*this, true)) return n;
    if (dwCluster == 0) return kFatRootDir;
    Impl::Dir parent;
    std::vector<Item> items;
    const Item *pSelf = nullptr;
    if (int n = Impl::LocateItem(*this, dwCluster, &parent, &items, &pSelf)) return n;
    return Impl::RenameItem(*this, &parent, items, *pSelf, pRecords, nRecords);
}

// --- raw sectors -------------------------------------------------------------------

int Fat16Volume::ReadVolumeSector(uint32_t dwSector, uint8_t abSector[512]) {
    struct stat st;
    if (fstat(m_nFd, &st) == 0) m_qwImageBytes = static_cast<uint64_t>(st.st_size) / kFatSectorSize * kFatSectorSize;
    if (!abSector || dwSector >= ImageSectors()) return kFatInvalidAddress;
    return ReadAt(m_nFd, uint64_t{dwSector} * kFatSectorSize, abSector, kFatSectorSize) ? kFatOk : kFatInternal;
}

int Fat16Volume::ReadMediumSector(uint32_t dwSector, uint8_t abSector[512]) {
    if (!abSector) return kFatInvalidAddress;
    if (dwSector >= kFatMediumVolumeStart) return ReadVolumeSector(dwSector - kFatMediumVolumeStart, abSector);
    std::memset(abSector, 0, kFatSectorSize);
    if (dwSector != 0) return kFatOk;
    uint8_t *p = abSector + 446;
    const uint32_t dwCount = ImageSectors();
    p[0] = 0x00;
    PutChs(p + 1, kFatMediumVolumeStart);
    p[4] = kFatPartitionType;
    PutChs(p + 5, kFatMediumVolumeStart + (dwCount ? dwCount - 1 : 0));
    PutLE32(p + 8, kFatMediumVolumeStart);
    PutLE32(p + 12, dwCount);
    abSector[510] = 0x55, abSector[511] = 0xAA;
    return kFatOk;
}

}  // namespace qmx560::sim
