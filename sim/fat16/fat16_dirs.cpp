// fat16_dirs.cpp - directories: loading one whole and writing back the slots that
// changed, finding room for a run of slots (growing a subdirectory), name clashes and
// short-name tails, adding and renaming entries, and the tree of directories
// reachable from the root.
#include <algorithm>
#include <cstring>
#include <deque>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "sim/fat16/fat16_internal.h"
#include "src/common/bytes.h"

namespace qmx560::sim {

using namespace fat16;

int Fat16Volume::Impl::LoadDir(Fat16Volume &v, uint32_t dwDir, Dir *d) {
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

uint64_t Fat16Volume::Impl::SlotOffset(const Fat16Volume &v, const Dir &d, uint32_t n) {
    const uint64_t qwByte = uint64_t{n} * kFatSlotSize;
    if (d.dwCluster == 0)
        return (uint64_t{v.m_geo.dwReservedSectors} + uint64_t{v.m_geo.dwFatCount} * v.m_geo.dwFatSectors) * kFatSectorSize + qwByte;
    return ClusterOffset(v, d.clusters[qwByte / v.m_geo.dwBytesPerCluster]) + qwByte % v.m_geo.dwBytesPerCluster;
}

int Fat16Volume::Impl::FlushDir(Fat16Volume &v, Dir *d) {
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
int Fat16Volume::Impl::FindRun(const Fat16Volume &v, const Dir &d, uint32_t nCount, uint32_t *pnStart, uint32_t *pnExtend) {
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

int Fat16Volume::Impl::Extend(Fat16Volume &v, Dir *d, uint32_t nClusters) {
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
void Fat16Volume::Impl::PlaceRun(Dir *d, uint32_t nStart, const std::vector<uint8_t> &run) {
    const uint32_t nCount = static_cast<uint32_t>(run.size() / kFatSlotSize);
    std::memcpy(d->Slot(nStart), run.data(), run.size());
    const uint32_t nEnd = nStart + nCount;
    if (nEnd > d->nUsed && nEnd < d->Count()) std::memset(d->Slot(nEnd), 0, kFatSlotSize);
    d->nUsed = std::max(d->nUsed, nEnd);
}

void Fat16Volume::Impl::MarkDeleted(Dir *d, uint32_t nFrom, uint32_t nTo) {
    for (uint32_t j = nFrom; j <= nTo; ++j) d->Slot(j)[0] = kDeleted;
}

// The name a new or renamed entry gets: its long name checked, its short name
// cleaned, clashes refused, a colliding short name given a numeric tail.
// pSelf names the entry being renamed, which clashes with nothing.
int Fat16Volume::Impl::ResolveName(const std::vector<Item> &items, const Item *pSelf, uint8_t abShort[11], std::u16string &sLong) {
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

// Adds an entry (long name + short entry) to directory d; the short entry's
// cluster and size fields are written as given.
int Fat16Volume::Impl::AddEntry(Fat16Volume &v, Dir *d, const std::u16string &sLong, const uint8_t abEntry[32],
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
int Fat16Volume::Impl::RenameItem(Fat16Volume &v, Dir *d, const std::vector<Item> &items, const Item &self,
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

// Every directory reachable from the root, by first cluster.
int Fat16Volume::Impl::Tree(Fat16Volume &v, uint32_t dwStopAt, std::unordered_map<uint32_t, Found> *pTree) {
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

int Fat16Volume::Impl::LocateItem(Fat16Volume &v, uint32_t dwCluster, Dir *pParent, std::vector<Item> *pItems, const Item **ppSelf) {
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

int Fat16Volume::Impl::CreateWith(Fat16Volume &v, uint32_t dwDir, const std::u16string &sLongIn, const uint8_t abEntryIn[32],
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

}  // namespace qmx560::sim
