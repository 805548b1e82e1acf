// fat16_dirs.cpp - directories: holding them in memory once read and writing back
// the sectors that changed, finding room for a run of slots (growing a subdirectory),
// name clashes and short-name tails in one pass, adding and renaming entries, the
// tree of directories reachable from the root, and how many entries' chains hold
// each cluster.
#include <algorithm>
#include <cstring>
#include <deque>
#include <string>
#include <unordered_set>

#include "sim/fat16/fat16_internal.h"
#include "sim/sim_bytes.h"

namespace qmx560::sim {

using namespace fat16;

namespace {

constexpr uint32_t kSlotsPerSector = kFatSectorSize / kFatSlotSize;
constexpr uint32_t kMaxTailDigits = 6;

// The tail number N when the folded text is sPrefix[nDigits] + "~N" + sSuffix, else 0.
uint32_t TailOf(const std::u16string &sText, const std::u16string aPrefix[kMaxTailDigits + 1],
                const std::u16string &sSuffix) {
    if (sText.size() < sSuffix.size() + 2 || sText.compare(sText.size() - sSuffix.size(), sSuffix.size(), sSuffix) != 0)
        return 0;
    const size_t nEnd = sText.size() - sSuffix.size();
    size_t nTilde = nEnd;
    while (nTilde > 0 && sText[nTilde - 1] >= u'0' && sText[nTilde - 1] <= u'9') --nTilde;
    const size_t nDigits = nEnd - nTilde;
    if (nTilde == 0 || sText[nTilde - 1] != u'~' || nDigits < 1 || nDigits > kMaxTailDigits || sText[nTilde] == u'0')
        return 0;
    --nTilde;
    if (sText.compare(0, nTilde, aPrefix[nDigits]) != 0 || aPrefix[nDigits].size() != nTilde) return 0;
    uint32_t n = 0;
    for (size_t i = nTilde + 1; i < nEnd; ++i) n = n * 10 + static_cast<uint32_t>(sText[i] - u'0');
    return n;
}

}  // namespace

int Fat16Volume::Impl::LoadDir(Fat16Volume &v, uint32_t dwDir, Dir **pd) {
    auto found = v.m_cache->dirs.find(dwDir);
    if (found != v.m_cache->dirs.end()) {
        *pd = &found->second;
        return kFatOk;
    }
    Dir d;
    d.dwCluster = dwDir;
    if (dwDir == 0) {
        d.slots.assign(size_t{v.m_geo.dwRootEntries} * kFatSlotSize, 0);
        if (!ReadAt(v.m_nFd, RootOffset(v), d.slots.data(), d.slots.size())) return kFatInternal;
    } else {
        if (!ValidCluster(v, dwDir)) return kFatNotFound;
        if (int n = Chain(v, dwDir, &d.clusters)) return n;
        if (d.clusters.size() * v.m_geo.dwBytesPerCluster / kFatSlotSize > kMaxDirSlots) return kFatInvalidFat;
        const uint32_t bpc = v.m_geo.dwBytesPerCluster;
        d.slots.assign(d.clusters.size() * bpc, 0);
        for (size_t i = 0; i < d.clusters.size();) {
            size_t nRun = 1;  // neighbouring clusters in one read
            while (i + nRun < d.clusters.size() && d.clusters[i + nRun] == d.clusters[i] + nRun) ++nRun;
            if (!ReadAt(v.m_nFd, ClusterOffset(v, d.clusters[i]), d.slots.data() + i * bpc, nRun * bpc)) return kFatInternal;
            i += nRun;
        }
        // A directory begins with its "." entry.
        const uint8_t *e = d.slots.data();
        if (std::memcmp(e, ".          ", 11) != 0 || !(e[11] & kAttrDir)) return kFatNotFound;
    }
    d.orig = d.slots;
    while (d.nUsed < d.Count() && d.Slot(d.nUsed)[0] != 0) ++d.nUsed;
    *pd = &(v.m_cache->dirs[dwDir] = std::move(d));
    return kFatOk;
}

int Fat16Volume::Impl::FlushDir(Fat16Volume &v, Dir *d) {
    const uint32_t nSectors = d->Count() / kSlotsPerSector;
    if (d->orig.size() < d->slots.size()) d->orig.resize(d->slots.size(), 0);
    std::vector<uint32_t> deletions, others;
    for (uint32_t s = 0; s < nSectors; ++s) {
        const size_t o = size_t{s} * kFatSectorSize;
        if (std::memcmp(d->slots.data() + o, d->orig.data() + o, kFatSectorSize) == 0) continue;
        bool bDeletes = false;
        for (uint32_t k = 0; k < kSlotsPerSector && !bDeletes; ++k) {
            const size_t e = o + size_t{k} * kFatSlotSize;
            bDeletes = d->slots[e] == kDeleted && d->orig[e] != kDeleted && d->orig[e] != 0;
        }
        (bDeletes ? deletions : others).push_back(s);
    }
    std::reverse(deletions.begin(), deletions.end());
    deletions.insert(deletions.end(), others.begin(), others.end());
    const uint32_t bpc = v.m_geo.dwBytesPerCluster;
    for (uint32_t s : deletions) {
        const uint64_t qwByte = uint64_t{s} * kFatSectorSize;
        const uint64_t qwAt = d->dwCluster == 0 ? RootOffset(v) + qwByte
                                                : ClusterOffset(v, d->clusters[qwByte / bpc]) + qwByte % bpc;
        if (!WriteAt(v.m_nFd, qwAt, d->slots.data() + qwByte, kFatSectorSize)) return kFatInternal;
        std::memcpy(d->orig.data() + qwByte, d->slots.data() + qwByte, kFatSectorSize);
    }
    return kFatOk;
}

int Fat16Volume::Impl::FindRun(const Fat16Volume &v, const Dir &d, uint32_t nCount, uint32_t *pnStart, uint32_t *pnExtend) {
    uint32_t nRun = 0;
    bool bFirstFree = true;
    for (uint32_t j = d.nFree; j < d.Count(); ++j) {
        const bool bFree = j >= d.nUsed || d.slots[size_t{j} * kFatSlotSize] == kDeleted;
        nRun = bFree ? nRun + 1 : 0;
        if (bFree && bFirstFree) {
            d.nFree = j;
            bFirstFree = false;
        }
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
        if (int n = Allocate(v, 0, true, &c)) return n;
        if (int n = FlushFat(v)) return n;  // the new cluster's end mark before the link to it
        SetFat(v, d->clusters.back(), static_cast<uint16_t>(c));
        d->clusters.push_back(c);
        d->slots.resize(d->slots.size() + v.m_geo.dwBytesPerCluster, 0);
        d->orig.resize(d->slots.size(), 0);
    }
    return kFatOk;
}

void Fat16Volume::Impl::PlaceRun(Dir *d, uint32_t nStart, const std::vector<uint8_t> &run) {
    const uint32_t nCount = static_cast<uint32_t>(run.size() / kFatSlotSize);
    std::memcpy(d->Slot(nStart), run.data(), run.size());
    const uint32_t nEnd = nStart + nCount;
    if (nEnd > d->nUsed && nEnd < d->Count()) std::memset(d->Slot(nEnd), 0, kFatSlotSize);
    d->nUsed = std::max(d->nUsed, nEnd);
    // The parsed entries take the new one in its place, unless a long-name entry in
    // front of a run without one could now join it: then they are made again.
    const bool bJoins = nCount == 1 && nStart > 0 && IsLongEntry(d->Slot(nStart - 1)) && d->Slot(nStart - 1)[0] != kDeleted;
    if (!d->bItems || bJoins) {
        d->Touch();
        return;
    }
    std::vector<Item> added = ParseItems(run, nCount);
    for (Item &it : added) {
        it.nSlot += nStart;
        it.nFirst += nStart;
    }
    if (d->bNames)
        for (const Item &it : added) d->AddNames(it);
    auto at = std::lower_bound(d->items.begin(), d->items.end(), nStart,
                               [](const Item &it, uint32_t n) { return it.nSlot < n; });
    d->items.insert(at, std::make_move_iterator(added.begin()), std::make_move_iterator(added.end()));
    if (nStart <= d->nFree) d->nFree = std::max(d->nFree, nEnd);
}

void Fat16Volume::Impl::MarkDeleted(Dir *d, uint32_t nFrom, uint32_t nTo) {
    for (uint32_t j = nFrom; j <= nTo; ++j) d->Slot(j)[0] = kDeleted;
    d->Touch();
}

int Fat16Volume::Impl::ResolveName(const std::vector<Item> &items, const Item *pSelf, uint8_t abShort[11],
                                   std::u16string &sLong, const std::unordered_map<std::u16string, uint32_t> *pNames) {
    if (int n = NormalizeShortName(abShort, !sLong.empty())) return n;
    const std::u16string sVisible = Fold(sLong.empty() ? ShortText(abShort) : sLong);
    const std::u16string sShortText = Fold(ShortText(abShort));
    // What a tailed short name looks like as folded text, by the tail's digit count.
    int nBase = 8;
    while (nBase > 0 && abShort[nBase - 1] == ' ') --nBase;
    std::u16string aPrefix[kMaxTailDigits + 1];
    for (uint32_t nDigits = 1; nDigits <= kMaxTailDigits; ++nDigits) {
        uint8_t abPart[11];
        std::memset(abPart, ' ', sizeof abPart);
        std::memcpy(abPart, abShort, static_cast<size_t>(std::min(nBase, 7 - static_cast<int>(nDigits))));
        aPrefix[nDigits] = Fold(ShortText(abPart));
    }
    uint8_t abExt[11];
    std::memset(abExt, ' ', sizeof abExt);
    abExt[0] = 'X';
    std::memcpy(abExt + 8, abShort + 8, 3);
    const std::u16string sSuffix = Fold(ShortText(abExt)).substr(1);
    // One pass for the clashes (or the name index); a second for the tails taken, only
    // when a tail is needed.
    bool bShortClash = false;
    if (pNames && !pSelf) {
        if (pNames->count(sVisible)) return kFatFileExists;
        bShortClash = pNames->count(sShortText) > 0;
    }
    static const std::vector<Item> kNone;
    for (const Item &it : pNames && !pSelf ? kNone : items) {
        if (it.kind == Kind::kLabel || it.kind == Kind::kDot) continue;
        if (pSelf && it.nSlot == pSelf->nSlot) continue;
        if (it.sFoldedShort == sVisible || (!it.sFoldedLong.empty() && it.sFoldedLong == sVisible)) return kFatFileExists;
        if (std::memcmp(it.e, abShort, 11) == 0 ||
            (!sLong.empty() && (it.sFoldedShort == sShortText || (!it.sFoldedLong.empty() && it.sFoldedLong == sShortText))))
            bShortClash = true;
    }
    if (!bShortClash) return kFatOk;
    if (sLong.empty()) return kFatFileExists;
    std::vector<bool> taken(2 * items.size() + 2, false);
    auto take = [&](const std::u16string &s) {
        if (s.find(u'~') == std::u16string::npos) return;
        const uint32_t n = TailOf(s, aPrefix, sSuffix);
        if (n > 0 && n < taken.size()) taken[n] = true;
    };
    for (const Item &it : items) {
        if (it.kind == Kind::kLabel || it.kind == Kind::kDot) continue;
        if (pSelf && it.nSlot == pSelf->nSlot) continue;
        take(it.sFoldedShort);
        if (!it.sFoldedLong.empty()) take(it.sFoldedLong);
    }
    uint32_t nTail = 1;
    while (nTail < taken.size() && taken[nTail]) ++nTail;
    const std::string sTail = "~" + std::to_string(nTail);
    const int nKeep = std::min(nBase, 8 - static_cast<int>(sTail.size()));
    std::memset(abShort + nKeep, ' ', static_cast<size_t>(8 - nKeep));
    std::memcpy(abShort + nKeep, sTail.data(), sTail.size());
    return kFatOk;
}

int Fat16Volume::Impl::RenameItem(Fat16Volume &v, Dir *d, const Item &selfIn, const uint8_t *pRecords, size_t nRecords,
                                  bool bListedTimes) {
    if (!pRecords || nRecords < 1 || nRecords > kMaxLongEntries + 1) return kFatInvalidName;
    const uint8_t *pShort = pRecords + (nRecords - 1) * kFatSlotSize;
    if (IsLongEntry(pShort)) return kFatInvalidName;
    std::u16string sLong;
    if (int n = ParseLongName(pRecords, nRecords, &sLong)) return n;
    const Item self = selfIn;  // the items are made again below
    uint8_t abEntry[32];
    std::memcpy(abEntry, self.e, 32);
    std::memcpy(abEntry, pShort, 11);
    if (bListedTimes) {
        std::memcpy(abEntry + 13, pShort + 13, 7);  // creation tenth, time and date; last access date
        std::memcpy(abEntry + 22, pShort + 22, 4);  // write time and date
    }
    if (int n = ResolveName(d->Items(), &self, abEntry, sLong)) return n;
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
    uint32_t nStart = 0, nExtend = 0;
    std::vector<uint8_t> saved(d->Slot(self.nFirst), d->Slot(self.nSlot) + kFatSlotSize);
    MarkDeleted(d, self.nFirst, self.nSlot);
    int nCode = FindRun(v, *d, nCount, &nStart, &nExtend);
    if (nCode == kFatOk && v.m_nFreeClusters < nExtend) nCode = kFatOutOfMemory;
    if (nCode == kFatOk) nCode = Extend(v, d, nExtend);
    if (nCode == kFatOk) nCode = FlushFat(v);
    if (nCode != kFatOk) {  // the entry stays as it was
        std::memcpy(d->Slot(self.nFirst), saved.data(), saved.size());
        d->Touch();
        return nCode;
    }
    PlaceRun(d, nStart, run);
    return FlushDir(v, d);
}

int Fat16Volume::Impl::Tree(Fat16Volume &v, std::unordered_map<uint32_t, Found> **ppTree) {
    Cache &cache = *v.m_cache;
    *ppTree = &cache.tree;
    if (cache.bTree) return kFatOk;
    cache.tree.clear();
    std::deque<uint32_t> queue{0};
    std::unordered_set<uint32_t> seen{0};
    while (!queue.empty()) {
        const uint32_t dw = queue.front();
        queue.pop_front();
        Dir *d = nullptr;
        if (LoadDir(v, dw, &d) != kFatOk) continue;  // an unreadable directory is a dead end
        for (const Item &it : d->Items()) {
            if (it.kind != Kind::kDir) continue;
            const uint32_t c = it.Cluster();
            if (!ValidCluster(v, c) || !seen.insert(c).second) continue;
            Found f;
            f.dwParent = dw;
            f.run.assign(d->Slot(it.nFirst), d->Slot(it.nSlot) + kFatSlotSize);
            cache.tree[c] = std::move(f);
            queue.push_back(c);
        }
    }
    cache.bTree = true;
    return kFatOk;
}

int Fat16Volume::Impl::Uses(Fat16Volume &v, const std::vector<uint8_t> **ppUses) {
    Cache &cache = *v.m_cache;
    *ppUses = &cache.uses;
    if (!cache.uses.empty()) return kFatOk;
    std::unordered_map<uint32_t, Found> *pTree = nullptr;
    if (int n = Tree(v, &pTree)) return n;
    const uint32_t dwEnd = v.m_geo.dwClusterCount + 2;
    std::vector<uint8_t> uses(dwEnd, 0);
    std::vector<uint32_t> walker(dwEnd, 0);  // the last walk that reached each cluster
    uint32_t nWalk = 0;
    auto count = [&](uint32_t dwDir) {
        Dir *d = nullptr;
        if (LoadDir(v, dwDir, &d) != kFatOk) return;  // a dead end, as in the tree
        for (const Item &it : d->Items()) {
            if (it.kind != Kind::kFile && it.kind != Kind::kDir) continue;
            ++nWalk;
            for (uint32_t c = it.Cluster(); ValidCluster(v, c) && walker[c] != nWalk;) {
                walker[c] = nWalk;
                if (uses[c] >= 2) break;
                ++uses[c];
                const uint16_t w = Fat(v, c);
                if (w == 0 || w >= 0xFFF8) break;
                c = w;
            }
        }
    };
    count(0);
    std::vector<uint32_t> dirs;
    dirs.reserve(pTree->size());
    for (const auto &entry : *pTree) dirs.push_back(entry.first);
    for (uint32_t dwDir : dirs) count(dwDir);
    cache.uses = std::move(uses);
    return kFatOk;
}

int Fat16Volume::Impl::LocateItem(Fat16Volume &v, uint32_t dwCluster, Dir **ppParent, const Item **ppSelf) {
    std::unordered_map<uint32_t, Found> *pTree = nullptr;
    if (int n = Tree(v, &pTree)) return n;
    auto it = pTree->find(dwCluster);
    if (it == pTree->end()) return kFatNotFound;
    if (int n = LoadDir(v, it->second.dwParent, ppParent)) return n;
    for (const Item &item : (*ppParent)->Items())
        if (item.kind == Kind::kDir && item.Cluster() == dwCluster) {
            *ppSelf = &item;
            return kFatOk;
        }
    return kFatNotFound;
}

int Fat16Volume::Impl::CreateWith(Fat16Volume &v, uint32_t dwDir, const std::u16string &sLongIn,
                                  const uint8_t abEntryIn[32], uint32_t dwSize, uint32_t *pnIndex) {
    Dir *d = nullptr;
    if (int n = LoadDir(v, dwDir, &d)) return n;
    std::u16string sLong = sLongIn;
    uint8_t abEntry[32];
    std::memcpy(abEntry, abEntryIn, 32);
    if (int n = ResolveName(d->Items(), nullptr, abEntry, sLong, &d->Names())) return n;
    const uint32_t nClusters =
        static_cast<uint32_t>((uint64_t{dwSize} + v.m_geo.dwBytesPerCluster - 1) / v.m_geo.dwBytesPerCluster);
    const std::vector<uint8_t> run = BuildRun(sLong, abEntry);
    const uint32_t nCount = static_cast<uint32_t>(run.size() / kFatSlotSize);
    uint32_t nStart = 0, nExtend = 0;
    if (int n = FindRun(v, *d, nCount, &nStart, &nExtend)) return n;
    if (v.m_nFreeClusters < uint64_t{nExtend} + nClusters) return kFatOutOfMemory;
    uint32_t nIndex = 0;  // the files in front of the new entry's place
    for (const Item &it : d->Items()) {
        if (it.nSlot >= nStart) break;
        nIndex += it.kind == Kind::kFile;
    }
    if (int n = Extend(v, d, nExtend)) return n;
    // The entry is held until its data ends (CommitWrite).
    PlaceRun(d, nStart, run);
    if (pnIndex) *pnIndex = nIndex;
    v.m_write = WriteStream{};
    v.m_write.bOpen = true;
    v.m_write.dwDir = dwDir;
    v.m_write.nFirstSlot = nStart;
    v.m_write.nSlot = nStart + nCount - 1;
    v.m_write.dwLimit = dwSize;
    return kFatOk;
}

}  // namespace qmx560::sim
