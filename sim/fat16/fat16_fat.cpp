// fat16_fat.cpp - the image's I/O, the volume layout (geometry of a new format, the
// boot sector read back, the image's stamp) and the FAT: FAT 1 held in memory, the
// sectors that changed written back to every copy, cluster allocation, freeing,
// bounded chain walks and the check of a file's chain before it is read.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>

#include "sim/fat16/fat16_internal.h"
#include "sim/sim_bytes.h"

namespace qmx560::sim {

using namespace fat16;

namespace {

constexpr long kStampMark = 777;  // nanoseconds below the microsecond of the times it sets

}  // namespace

namespace fat16 {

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

}  // namespace fat16

bool Fat16Volume::Impl::ComputeGeometry(uint32_t dwSectors, Fat16Geometry *g) {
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

bool Fat16Volume::Impl::WrittenLately(const Stamp &s) {
#if defined(_WIN32)
    (void)s;
    return false;  // the engine sets no time of its own here
#else
    struct timespec now;
    if (clock_gettime(CLOCK_REALTIME, &now) != 0) return true;
    // Within a second of now, or after it (a clock set back).
    return s.qwSeconds + 1 >= static_cast<int64_t>(now.tv_sec);
#endif
}

Fat16Volume::Stamp Fat16Volume::Impl::StampNow(const Fat16Volume &v) {
    Stamp s;
    struct stat st;
    if (fstat(v.m_nFd, &st) != 0) return s;
#if defined(_WIN32)
    s.qwSeconds = static_cast<int64_t>(st.st_mtime);
#else
    s.qwSeconds = st.st_mtim.tv_sec;
    s.qwNanoseconds = st.st_mtim.tv_nsec;
#endif
    s.qwSize = static_cast<uint64_t>(st.st_size);
    return s;
}

void Fat16Volume::Impl::Restamp(Fat16Volume &v) {
#if !defined(_WIN32)
    Changing(v);
    struct timespec now;
    if (clock_gettime(CLOCK_REALTIME, &now) == 0) {
        const struct timespec times[2] = {{0, UTIME_OMIT}, {now.tv_sec, now.tv_nsec / 1000 * 1000 + kStampMark}};
        (void)futimens(v.m_nFd, times);  // a read-only image keeps its time
    }
#endif
    v.m_stamp = StampNow(v);
}

int Fat16Volume::Impl::Load(Fat16Volume &v) {
    v.m_cache = std::make_unique<Cache>();
    v.m_write.bOpen = false;
    v.m_read.bOpen = false;
    // An image last written a while ago keeps its time: any later write by another
    // tool leaves a later one. One written within the last second may have been
    // written in this very clock tick, whose time another write would leave
    // unchanged: it takes the engine's mark.
    v.m_stamp = StampNow(v);
    if (v.m_stamp.qwSeconds >= 0 && WrittenLately(v.m_stamp)) Restamp(v);
    v.m_bOwnWrites = false;
    v.m_abStage.clear();
    if (v.m_stamp.qwSeconds >= 0) v.m_qwImageBytes = v.m_stamp.qwSize / kFatSectorSize * kFatSectorSize;
    v.m_bFormatted = false;
    v.m_bFatRead = false;
    v.m_bFreeTold = false;
    v.m_abFat.clear();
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
    v.m_dwNextFree = 2;
    v.m_bFormatted = true;
    return kFatOk;
}

int Fat16Volume::Impl::ReadFat(Fat16Volume &v) {
    if (v.m_bFatRead) return kFatOk;
    const Fat16Geometry &g = v.m_geo;
    v.m_abFat.assign(size_t{g.dwFatSectors} * kFatSectorSize, 0);
    v.m_abFatDirty.assign(g.dwFatSectors, 0);
    if (!ReadAt(v.m_nFd, FatOffset(v, 0), v.m_abFat.data(), v.m_abFat.size())) return kFatInternal;
    // Counted in a local sum (an entry is free when both its bytes are 0): a sum in
    // the volume would be stored again at every entry.
    const uint8_t *lpEntries = v.m_abFat.data() + 2 * size_t{2};
    uint32_t nFree = 0;
    for (uint32_t i = 0; i < g.dwClusterCount; ++i) nFree += (lpEntries[2 * size_t{i}] | lpEntries[2 * size_t{i} + 1]) == 0;
    v.m_nFreeClusters = nFree;
    v.m_bFatRead = true;
    return kFatOk;
}

void Fat16Volume::Impl::SetFat(Fat16Volume &v, uint32_t c, uint16_t w) {
    const uint16_t wOld = Fat(v, c);
    if (wOld == w) return;
    DropUses(v);
    if (ValidCluster(v, c)) {
        if (wOld == 0) --v.m_nFreeClusters;
        if (w == 0) {
            ++v.m_nFreeClusters;
            v.m_dwNextFree = std::min(v.m_dwNextFree, c);
        }
    }
    PutLE16(v.m_abFat.data() + 2 * size_t{c}, w);
    v.m_abFatDirty[2 * size_t{c} / kFatSectorSize] = 1;
}

int Fat16Volume::Impl::FlushFat(Fat16Volume &v) {
    if (!v.m_bFatRead) return kFatOk;  // not read since the image was: nothing changed in it
    const uint32_t nSectors = v.m_geo.dwFatSectors;
    for (uint32_t nCopy = 0; nCopy < v.m_geo.dwFatCount; ++nCopy) {
        for (uint32_t n = 0; n < nSectors;) {
            if (!v.m_abFatDirty[n]) {
                ++n;
                continue;
            }
            uint32_t nEnd = n;
            while (nEnd < nSectors && v.m_abFatDirty[nEnd]) ++nEnd;
            if (!WriteAt(v.m_nFd, FatOffset(v, nCopy) + uint64_t{n} * kFatSectorSize,
                         v.m_abFat.data() + size_t{n} * kFatSectorSize, size_t{nEnd - n} * kFatSectorSize))
                return kFatInternal;
            n = nEnd;
        }
    }
    std::fill(v.m_abFatDirty.begin(), v.m_abFatDirty.end(), 0);
    return kFatOk;
}

int Fat16Volume::Impl::Allocate(Fat16Volume &v, uint32_t dwPrev, bool bZero, uint32_t *pc) {
    const uint32_t dwCount = v.m_geo.dwClusterCount;
    if (v.m_nFreeClusters == 0) return kFatOutOfMemory;
    // Right behind the chain when that is free, else the first free cluster (none lies
    // below m_dwNextFree, so the search starts there).
    const bool bBehind = ValidCluster(v, dwPrev + 1) && Fat(v, dwPrev + 1) == 0;
    uint32_t dwStart = bBehind ? dwPrev + 1 : v.m_dwNextFree;
    if (!ValidCluster(v, dwStart)) dwStart = 2;
    for (uint32_t i = 0; i < dwCount; ++i) {
        const uint32_t c = 2 + (dwStart - 2 + i) % dwCount;
        if (Fat(v, c) != 0) continue;
        if (bZero) {
            std::vector<uint8_t> zero(v.m_geo.dwBytesPerCluster, 0);
            if (!WriteAt(v.m_nFd, ClusterOffset(v, c), zero.data(), zero.size())) return kFatInternal;
        }
        SetFat(v, c, kFatEnd);
        if (dwPrev != 0) SetFat(v, dwPrev, static_cast<uint16_t>(c));
        // The clusters the search passed from m_dwNextFree on were all in use.
        if (c == v.m_dwNextFree || (!bBehind && dwStart == v.m_dwNextFree && c > dwStart)) v.m_dwNextFree = c + 1;
        *pc = c;
        return kFatOk;
    }
    return kFatOutOfMemory;
}

void Fat16Volume::Impl::FreeChain(Fat16Volume &v, uint32_t c) {
    for (uint32_t nSteps = 0; ValidCluster(v, c) && Fat(v, c) != 0 && nSteps <= v.m_geo.dwClusterCount; ++nSteps) {
        const uint32_t dwNext = Fat(v, c);
        SetFat(v, c, 0);
        c = dwNext;
    }
}

int Fat16Volume::Impl::Chain(const Fat16Volume &v, uint32_t c, std::vector<uint32_t> *p) {
    p->clear();
    std::vector<bool> seen(v.m_geo.dwClusterCount + 2, false);
    for (;;) {
        if (!ValidCluster(v, c) || seen[c]) return kFatInvalidFat;
        seen[c] = true;
        p->push_back(c);
        const uint16_t w = Fat(v, c);
        if (w >= 0xFFF8) return kFatOk;
        c = w;
    }
}

int Fat16Volume::Impl::FileChain(const Fat16Volume &v, uint32_t c, uint32_t dwSize, const std::vector<uint8_t> &uses) {
    const uint32_t bpc = v.m_geo.dwBytesPerCluster;
    const uint64_t qwNeed = (uint64_t{dwSize} + bpc - 1) / bpc;
    if (c == 0 && qwNeed == 0) return kFatOk;
    std::vector<bool> seen(v.m_geo.dwClusterCount + 2, false);
    uint64_t qwClusters = 0;
    for (;;) {
        if (!ValidCluster(v, c) || seen[c] || c >= uses.size() || uses[c] > 1) return kFatInvalidFat;
        seen[c] = true;
        ++qwClusters;
        const uint16_t w = Fat(v, c);
        if (w >= 0xFFF8) break;
        // Free (0), reserved, bad (0xFFF7) or past the last cluster.
        if (!ValidCluster(v, w)) return kFatInvalidFat;
        c = w;
    }
    return qwClusters >= qwNeed ? kFatOk : kFatInvalidFat;
}

}  // namespace qmx560::sim
