// fat16_fat.cpp - the image's I/O, the volume layout (geometry of a new format, the
// boot sector read back) and the FAT: FAT 1 held as last read, entries written to
// every copy, cluster allocation, freeing and bounded chain walks.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "sim/fat16/fat16_internal.h"
#include "src/common/bytes.h"

namespace qmx560::sim {

using namespace fat16;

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

// Reads the boot sector and FAT 1 again.
int Fat16Volume::Impl::Load(Fat16Volume &v) {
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

int Fat16Volume::Impl::SetFat(Fat16Volume &v, uint32_t c, uint16_t w) {
    v.m_awFat[c] = w;
    uint8_t b[2];
    PutLE16(b, w);
    for (uint32_t n = 0; n < v.m_geo.dwFatCount; ++n) {
        const uint64_t qw = (uint64_t{v.m_geo.dwReservedSectors} + uint64_t{n} * v.m_geo.dwFatSectors) * kFatSectorSize + 2ull * c;
        if (!WriteAt(v.m_nFd, qw, b, 2)) return kFatInternal;
    }
    return kFatOk;
}

uint32_t Fat16Volume::Impl::FreeClusters(const Fat16Volume &v) {
    uint32_t n = 0;
    for (uint32_t c = 2; c < v.m_geo.dwClusterCount + 2; ++c) n += v.m_awFat[c] == 0;
    return n;
}

// A free cluster, marked as the end of a chain and linked behind dwPrev (0: none).
int Fat16Volume::Impl::Allocate(Fat16Volume &v, uint32_t dwPrev, bool bZero, uint32_t *pc) {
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
int Fat16Volume::Impl::FreeChain(Fat16Volume &v, uint32_t c) {
    for (uint32_t nSteps = 0; ValidCluster(v, c) && v.m_awFat[c] != 0 && nSteps <= v.m_geo.dwClusterCount; ++nSteps) {
        const uint32_t dwNext = v.m_awFat[c];
        if (int n = SetFat(v, c, 0)) return n;
        c = dwNext;
    }
    return kFatOk;
}

// The chain from c, bounded; kFatInvalidFat when it leaves the volume or loops.
int Fat16Volume::Impl::Chain(const Fat16Volume &v, uint32_t c, std::vector<uint32_t> *p) {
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

}  // namespace qmx560::sim
