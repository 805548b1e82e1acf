// fat16_dirs.cpp - directories: holding them in memory once read (their parsed
// entries kept in step with each change, the count of files by position, the name
// index and the short-name tails taken) and writing back the sectors that changed,
// finding room for a run of slots (growing a subdirectory), name clashes and
// short-name tails, adding and renaming entries, the tree of directories reachable
// from the root, and how many entries' chains hold each cluster.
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

// The tail number of sText read with the extension of nSuffix units (see TailOf), and
// what stands before its tilde; 0 when it carries none.
uint32_t TailAt(const std::u16string &sText, size_t nSuffix, std::u16string *pPrefix) {
    if (sText.size() < nSuffix + 2) return 0;
    const size_t nEnd = sText.size() - nSuffix;
    size_t nTilde = nEnd;
    while (nTilde > 0 && sText[nTilde - 1] >= u'0' && sText[nTilde - 1] <= u'9') --nTilde;
    const size_t nDigits = nEnd - nTilde;
    if (nTilde == 0 || sText[nTilde - 1] != u'~' || nDigits < 1 || nDigits > kMaxTailDigits || sText[nTilde] == u'0')
        return 0;
    uint32_t n = 0;
    for (size_t i = nTilde; i < nEnd; ++i) n = n * 10 + static_cast<uint32_t>(sText[i] - u'0');
    pPrefix->assign(sText, 0, nTilde - 1);
    return n;
}

}  // namespace

namespace fat16 {

// --- counts by position ------------------------------------------------------------

void Counts::Assign(const std::vector<uint8_t> &ones) {
    m_tree.assign(ones.begin(), ones.end());
    for (size_t i = 1; i <= m_tree.size(); ++i) {
        const size_t nParent = i + (i & (~i + 1));
        if (nParent <= m_tree.size()) m_tree[nParent - 1] += m_tree[i - 1];
    }
}

void Counts::Append(uint32_t nValue) {
    const size_t i = m_tree.size() + 1;
    // Node i covers the positions (i - lowest bit of i, i].
    m_tree.push_back(nValue + Before(i - 1) - Before(i - (i & (~i + 1))));
}

void Counts::Add(size_t nPos, int nDelta) {
    for (size_t i = nPos + 1; i <= m_tree.size(); i += i & (~i + 1))
        m_tree[i - 1] = static_cast<uint32_t>(static_cast<int64_t>(m_tree[i - 1]) + nDelta);
}

uint32_t Counts::Before(size_t nPos) const {
    uint32_t n = 0;
    for (size_t i = std::min(nPos, m_tree.size()); i > 0; i -= i & (~i + 1)) n += m_tree[i - 1];
    return n;
}

size_t Counts::Find(uint32_t n) const {
    size_t nStep = 1;
    while (nStep * 2 <= m_tree.size()) nStep *= 2;
    size_t nPos = 0;
    uint32_t nLeft = n + 1;  // counts still to pass, the wanted one included
    for (; nStep > 0; nStep /= 2)
        if (nPos + nStep <= m_tree.size() && m_tree[nPos + nStep - 1] < nLeft) {
            nPos += nStep;
            nLeft -= m_tree[nPos - 1];
        }
    return nPos;  // the 0-based position of the wanted count, or Size()
}

// --- short-name tails --------------------------------------------------------------

void Tails::Change(const std::u16string &sFolded, int nDelta) {
    if (sFolded.find(u'~') == std::u16string::npos) return;
    // The extension a new name can have: none, or a dot and 1 to 3 units, none a dot.
    size_t anSuffix[2] = {0, 0};
    size_t nCandidates = 1;
    const size_t nDot = sFolded.rfind(u'.');
    if (nDot != std::u16string::npos && sFolded.size() - nDot >= 2 && sFolded.size() - nDot <= 4)
        anSuffix[nCandidates++] = sFolded.size() - nDot;
    std::u16string sPrefix;
    for (size_t k = 0; k < nCandidates; ++k) {
        const uint32_t n = TailAt(sFolded, anSuffix[k], &sPrefix);
        if (n == 0) continue;
        const std::u16string sKey = Key(sPrefix, sFolded.substr(sFolded.size() - anSuffix[k]));
        if (nDelta > 0) {
            Taken &t = m_keys[sKey];
            if (t.counts[n]++ > 0) continue;
            // n joins the run that ends just before it and the one that starts just after.
            auto next = t.runs.upper_bound(n);
            uint32_t nFirst = n, nLast = n;
            if (next != t.runs.begin()) {
                auto prev = std::prev(next);
                if (prev->second + 1 == n) {
                    nFirst = prev->first;
                    t.runs.erase(prev);
                }
            }
            if (next != t.runs.end() && next->first == n + 1) {
                nLast = next->second;
                t.runs.erase(next);
            }
            t.runs[nFirst] = nLast;
        } else {
            auto found = m_keys.find(sKey);
            if (found == m_keys.end()) continue;
            Taken &t = found->second;
            auto count = t.counts.find(n);
            if (count == t.counts.end() || --count->second > 0) continue;
            t.counts.erase(count);
            // n leaves its run, which may split in two.
            auto run = std::prev(t.runs.upper_bound(n));
            const uint32_t nFirst = run->first, nLast = run->second;
            t.runs.erase(run);
            if (nFirst < n) t.runs[nFirst] = n - 1;
            if (n < nLast) t.runs[n + 1] = nLast;
            if (t.runs.empty()) m_keys.erase(found);
        }
    }
}

uint32_t Tails::FirstFree(const std::u16string &sPrefix, const std::u16string &sSuffix, uint32_t nFrom,
                          uint32_t nTo) const {
    uint32_t n = nFrom;
    auto found = m_keys.find(Key(sPrefix, sSuffix));
    if (found != m_keys.end()) {
        const std::map<uint32_t, uint32_t> &runs = found->second.runs;
        auto next = runs.upper_bound(n);
        if (next != runs.begin() && std::prev(next)->second >= n) n = std::prev(next)->second + 1;
    }
    return n <= nTo ? n : 0;
}

}  // namespace fat16

// --- a directory held in memory ------------------------------------------------------

uint8_t *Fat16Dir::Change(uint32_t n, uint32_t nCount) {
    for (uint32_t s = n / kSlotsPerSector; nCount > 0 && s <= (n + nCount - 1) / kSlotsPerSector; ++s) {
        auto [at, bNew] = changed.try_emplace(s);
        if (bNew) std::memcpy(at->second.data(), slots.data() + size_t{s} * kFatSectorSize, kFatSectorSize);
    }
    return slots.data() + size_t{n} * kFatSlotSize;
}

void Fat16Dir::Parse() {
    if (bItems) return;
    items = fat16::ParseItems(slots, nUsed);
    nGone = 0;
    std::vector<uint8_t> ones(items.size());
    for (size_t i = 0; i < items.size(); ++i) ones[i] = items[i].kind == fat16::Kind::kFile;
    files.Assign(ones);
    bItems = true;
    bNames = false;
}

const std::vector<fat16::Item> &Fat16Dir::Items() {
    Parse();
    if (nGone > 0) {
        std::erase_if(items, [](const Item &it) { return it.kind == fat16::Kind::kGone; });
        std::vector<uint8_t> ones(items.size());
        for (size_t i = 0; i < items.size(); ++i) ones[i] = items[i].kind == fat16::Kind::kFile;
        files.Assign(ones);
        nGone = 0;
    }
    return items;
}

const fat16::Item *Fat16Dir::NthFile(uint32_t nIndex) {
    Parse();
    const size_t nPos = files.Find(nIndex);
    return nPos < items.size() ? &items[nPos] : nullptr;
}

uint32_t Fat16Dir::FilesBefore(uint32_t nSlot) {
    Parse();
    auto at = std::lower_bound(items.begin(), items.end(), nSlot, [](const Item &it, uint32_t n) { return it.nSlot < n; });
    return files.Before(static_cast<size_t>(at - items.begin()));
}

void Fat16Dir::Delete(const Item &it) {
    // Deleting an entry's whole run changes no other entry's parse: the slots in front
    // of it and behind it each meet a deleted slot where they met a short entry, and
    // either ends a long-name chain alike.
    uint8_t *p = Change(it.nFirst, it.nSlot - it.nFirst + 1);
    for (uint32_t j = 0; j <= it.nSlot - it.nFirst; ++j) p[size_t{j} * kFatSlotSize] = fat16::kDeleted;
    nFree = std::min(nFree, it.nFirst);
    if (!bItems || &it < items.data() || &it >= items.data() + items.size()) {
        Touch();
        return;
    }
    const size_t nPos = static_cast<size_t>(&it - items.data());
    Item &gone = items[nPos];
    if (bNames) RemoveNames(gone);
    if (gone.kind == fat16::Kind::kFile) files.Add(nPos, -1);
    gone.kind = fat16::Kind::kGone;
    gone.sLong.clear();
    gone.sFoldedLong.clear();
    gone.sFoldedShort.clear();
    ++nGone;
}

void Fat16Dir::Insert(uint32_t nStart, std::vector<Item> added) {
    if (!bItems) return;
    if (added.size() != 1) {
        Touch();
        return;
    }
    Item &it = added.front();
    const uint32_t nEnd = it.nSlot + 1;
    // Gaps stand in slot order like the entries; those inside the new run end before
    // its short entry. The new entry takes the last of them, else a gap beside its
    // place, else a place of its own.
    size_t nAt = static_cast<size_t>(
        std::lower_bound(items.begin(), items.end(), nStart, [](const Item &x, uint32_t n) { return x.nSlot < n; }) -
        items.begin());
    size_t nInside = nAt;
    while (nInside < items.size() && items[nInside].kind == fat16::Kind::kGone && items[nInside].nSlot < nEnd) ++nInside;
    size_t nGap = items.size();
    if (nInside > nAt) nGap = nInside - 1;
    else if (nAt < items.size() && items[nAt].kind == fat16::Kind::kGone) nGap = nAt;
    else if (nAt > 0 && items[nAt - 1].kind == fat16::Kind::kGone) nGap = nAt - 1;
    const bool bFile = it.kind == fat16::Kind::kFile;
    if (bNames) AddNames(it);
    if (nGap < items.size()) {
        items[nGap] = std::move(it);
        --nGone;
        if (bFile) files.Add(nGap, +1);
    } else if (nAt == items.size()) {
        items.push_back(std::move(it));
        files.Append(bFile ? 1 : 0);
    } else {
        items.insert(items.begin() + static_cast<std::ptrdiff_t>(nAt), std::move(it));
        std::vector<uint8_t> ones(items.size());
        for (size_t i = 0; i < items.size(); ++i) ones[i] = items[i].kind == fat16::Kind::kFile;
        files.Assign(ones);
    }
}

void Fat16Dir::AddNames(const Item &it) {
    if (it.kind != fat16::Kind::kFile && it.kind != fat16::Kind::kDir) return;
    for (const std::u16string *p : {&it.sFoldedShort, &it.sFoldedLong}) {
        if (p == &it.sFoldedLong && p->empty()) continue;  // no long name
        ++names[*p];
        tails.Add(*p);
    }
}

void Fat16Dir::RemoveNames(const Item &it) {
    if (it.kind != fat16::Kind::kFile && it.kind != fat16::Kind::kDir) return;
    for (const std::u16string *p : {&it.sFoldedShort, &it.sFoldedLong}) {
        if (p == &it.sFoldedLong && p->empty()) continue;
        auto found = names.find(*p);
        if (found != names.end() && --found->second == 0) names.erase(found);
        tails.Remove(*p);
    }
}

const std::unordered_map<std::u16string, uint32_t> &Fat16Dir::Names() {
    Parse();
    if (!bNames) {
        names.clear();
        tails.Clear();
        for (const Item &it : items) AddNames(it);
        bNames = true;
    }
    return names;
}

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
    while (d.nUsed < d.Count() && d.Slot(d.nUsed)[0] != 0) ++d.nUsed;
    *pd = &(v.m_cache->dirs[dwDir] = std::move(d));
    return kFatOk;
}

int Fat16Volume::Impl::FlushDir(Fat16Volume &v, Dir *d) {
    // Only the sectors changed can differ from the image; in sector order.
    std::vector<uint32_t> deletions, others;
    for (const auto &[s, abImage] : d->changed) {
        const uint8_t *p = d->slots.data() + size_t{s} * kFatSectorSize;
        if (std::memcmp(p, abImage.data(), kFatSectorSize) == 0) continue;
        bool bDeletes = false;
        for (uint32_t k = 0; k < kSlotsPerSector && !bDeletes; ++k) {
            const size_t e = size_t{k} * kFatSlotSize;
            bDeletes = p[e] == kDeleted && abImage[e] != kDeleted && abImage[e] != 0;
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
        // A sector not written stays changed, for the next flush.
        if (!WriteAt(v.m_nFd, qwAt, d->slots.data() + qwByte, kFatSectorSize)) return kFatInternal;
        d->changed.erase(s);
    }
    d->changed.clear();  // the rest holds what the image holds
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
        d->slots.resize(d->slots.size() + v.m_geo.dwBytesPerCluster, 0);  // as zeroed on the image
    }
    return kFatOk;
}

void Fat16Volume::Impl::PlaceRun(Dir *d, uint32_t nStart, const std::vector<uint8_t> &run) {
    const uint32_t nCount = static_cast<uint32_t>(run.size() / kFatSlotSize);
    std::memcpy(d->Change(nStart, nCount), run.data(), run.size());
    const uint32_t nEnd = nStart + nCount;
    if (nEnd > d->nUsed && nEnd < d->Count()) std::memset(d->Change(nEnd), 0, kFatSlotSize);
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
    d->Insert(nStart, std::move(added));
    if (nStart <= d->nFree) d->nFree = std::max(d->nFree, nEnd);
}

void Fat16Volume::Impl::MarkDeleted(Dir *d, uint32_t nFrom, uint32_t nTo) {
    uint8_t *p = d->Change(nFrom, nTo - nFrom + 1);
    for (uint32_t j = 0; j <= nTo - nFrom; ++j) p[size_t{j} * kFatSlotSize] = kDeleted;
    d->Touch();
}

int Fat16Volume::Impl::ResolveName(Dir &d, const Item *pSelf, uint8_t abShort[11], std::u16string &sLong) {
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
    // The clashes and the tails taken, from the name index; an entry renamed has its
    // own names set aside meanwhile. The lowest tail that no other name holds is the
    // one taken.
    const std::unordered_map<std::u16string, uint32_t> &names = d.Names();
    if (pSelf) d.SetNamesAside(*pSelf);
    auto found = [&] {
        if (names.count(sVisible)) return kFatFileExists;
        if (!names.count(sShortText)) return kFatOk;
        return sLong.empty() ? kFatFileExists : -1;
    }();
    uint32_t nTail = 0;
    if (found == -1) {
        uint32_t nFrom = 1;
        for (uint32_t nDigits = 1; nDigits <= kMaxTailDigits && nTail == 0; ++nDigits, nFrom *= 10)
            nTail = d.tails.FirstFree(aPrefix[nDigits], sSuffix, nFrom, nFrom * 10 - 1);
        if (nTail == 0) nTail = nFrom;  // never: a directory has fewer names than 6-digit tails
    }
    if (pSelf) d.TakeNamesBack(*pSelf);
    if (found != -1) return found;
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
    if (int n = ResolveName(*d, &self, abEntry, sLong)) return n;
    const std::vector<uint8_t> run = BuildRun(sLong, abEntry);
    const uint32_t nCount = static_cast<uint32_t>(run.size() / kFatSlotSize);
    // Keep the short entry where it is when the run fits there (the file keeps its index).
    uint32_t nFreeBefore = self.nSlot - self.nFirst + 1;
    for (uint32_t j = self.nFirst; j > 0 && d->Slot(j - 1)[0] == kDeleted && nFreeBefore < nCount; --j) ++nFreeBefore;
    if (nFreeBefore >= nCount) {
        // The parsed entries follow the change (the old run goes as a delete does, the
        // new one comes as a created one does), so a rename of one entry costs no parse
        // of the whole directory.
        const Item *pParsed = nullptr;
        if (d->bItems) {
            auto at = std::lower_bound(d->items.begin(), d->items.end(), self.nSlot,
                                       [](const Item &x, uint32_t n) { return x.nSlot < n; });
            if (at != d->items.end() && at->nSlot == self.nSlot && at->kind == self.kind) pParsed = &*at;
        }
        if (pParsed) {
            d->Delete(*pParsed);
            PlaceRun(d, self.nSlot + 1 - nCount, run);
        } else {
            MarkDeleted(d, self.nFirst, self.nSlot);
            std::memcpy(d->Change(self.nSlot + 1 - nCount, nCount), run.data(), run.size());
        }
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
        std::memcpy(d->Change(self.nFirst, self.nSlot - self.nFirst + 1), saved.data(), saved.size());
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
    if (int n = ResolveName(*d, nullptr, abEntry, sLong)) return n;
    const uint32_t nClusters =
        static_cast<uint32_t>((uint64_t{dwSize} + v.m_geo.dwBytesPerCluster - 1) / v.m_geo.dwBytesPerCluster);
    const std::vector<uint8_t> run = BuildRun(sLong, abEntry);
    const uint32_t nCount = static_cast<uint32_t>(run.size() / kFatSlotSize);
    uint32_t nStart = 0, nExtend = 0;
    if (int n = FindRun(v, *d, nCount, &nStart, &nExtend)) return n;
    if (v.m_nFreeClusters < uint64_t{nExtend} + nClusters) return kFatOutOfMemory;
    const uint32_t nIndex = d->FilesBefore(nStart);  // the files in front of the new entry's place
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
