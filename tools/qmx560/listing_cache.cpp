// listing_cache.cpp - the listings one run of the qmx560 client keeps current, and
// the index of their names (see listing_cache.h).
#include "listing_cache.h"

#include <algorithm>
#include <cstring>
#include <ctime>

#include "cli_support.h"

namespace qmx560::cli {

namespace {

bool HasLongName(const QMX560_ENTRY &entry) { return entry.szLongFileName[0] != '\0'; }

void Erase(std::unordered_map<std::string, std::vector<EntryRef>> *lpMap, const std::string &strKey, EntryRef ref) {
    auto found = lpMap->find(strKey);
    if (found == lpMap->end()) return;
    auto &refs = found->second;
    refs.erase(std::remove(refs.begin(), refs.end(), ref), refs.end());
    if (refs.empty()) lpMap->erase(found);
}

}  // namespace

void ListingCache::Kept::Add(const QMX560_ENTRY &entry, EntryRef ref) {
    names[FoldCase(DisplayName(entry))].push_back(ref);
    if (HasLongName(entry)) shortNames[FoldCase(ShortName(entry))].push_back(ref);
}

void ListingCache::Kept::Remove(const QMX560_ENTRY &entry, EntryRef ref) {
    Erase(&names, FoldCase(DisplayName(entry)), ref);
    if (HasLongName(entry)) Erase(&shortNames, FoldCase(ShortName(entry)), ref);
}

void ListingCache::Kept::ShiftFiles(size_t nFrom, int nDelta) {
    for (auto *lpMap : {&names, &shortNames})
        for (auto &kv : *lpMap)
            for (EntryRef &ref : kv.second)
                if (!ref.bDirectory && ref.n >= nFrom) ref.n = static_cast<size_t>(static_cast<long long>(ref.n) + nDelta);
}

const Listing *ListingCache::Find(int nKey) const {
    auto found = m_listings.find(nKey);
    return found == m_listings.end() ? nullptr : &found->second.listing;
}

const std::vector<EntryRef> *ListingCache::Named(int nKey, const std::string &strName) const {
    static const std::vector<EntryRef> kNone;
    auto found = m_listings.find(nKey);
    if (found == m_listings.end()) return nullptr;
    auto name = found->second.names.find(FoldCase(strName));
    return name == found->second.names.end() ? &kNone : &name->second;
}

const EntryRef *ListingCache::ShortNameHolder(int nKey, const std::string &strName, const EntryRef *lpExcept) const {
    auto found = m_listings.find(nKey);
    if (found == m_listings.end()) return nullptr;
    const std::string strFolded = FoldCase(strName);
    auto holders = found->second.shortNames.find(strFolded);
    if (holders == found->second.shortNames.end()) return nullptr;
    auto named = found->second.names.find(strFolded);
    for (const EntryRef &ref : holders->second) {
        bool bNamed = named != found->second.names.end() &&
                      std::find(named->second.begin(), named->second.end(), ref) != named->second.end();
        if (!bNamed && !(lpExcept != nullptr && *lpExcept == ref)) return &ref;
    }
    return nullptr;
}

bool ListingCache::MayMatch(int nKey, const std::string &strName) const {
    const std::vector<EntryRef> *lpRefs = Named(nKey, strName);
    return lpRefs == nullptr || !lpRefs->empty();
}

void ListingCache::Store(int nKey, const Listing &listing) {
    if (!listing.Complete()) {
        m_listings.erase(nKey);
        return;
    }
    Kept &kept = m_listings[nKey];
    kept.listing = listing;
    kept.names.clear();
    kept.shortNames.clear();
    for (size_t n = 0; n < listing.files.size(); ++n) kept.Add(listing.files[n], EntryRef{false, n});
    for (size_t n = 0; n < listing.directories.size(); ++n) kept.Add(listing.directories[n], EntryRef{true, n});
}

void ListingCache::FileAdded(int nKey, int nIndex, const std::string &strName, unsigned int dwSize) {
    auto found = m_listings.find(nKey);
    if (found == m_listings.end()) return;
    Listing &listing = found->second.listing;
    // The new entry stands for the file by the name it was sent under; a name that
    // would not fit, or an index past the end, cannot be followed. Its short name is
    // the player's and comes with the next listing: until then it is found by its
    // long name only.
    if (nIndex < 0 || static_cast<size_t>(nIndex) > listing.files.size() ||
        strName.size() >= sizeof listing.files[0].szLongFileName) {
        m_listings.erase(found);
        return;
    }
    QMX560_ENTRY entry{};
    std::memcpy(entry.szLongFileName, strName.data(), strName.size());
    entry.bAttr = 0x20;
    entry.dwFileSize = dwSize;
    // The player dates a new entry by this computer's clock when it is sent (the
    // short name and first cluster are the player's and come with the next listing).
    ToFatDateTime(std::time(nullptr), &entry.wWrtDate, &entry.wWrtTime);
    entry.wCrtDate = entry.wLstAccDate = entry.wWrtDate;
    entry.wCrtTime = entry.wWrtTime;
    listing.files.insert(listing.files.begin() + nIndex, entry);
    ++listing.info.nFileCount;
    ++listing.info.nFilesMet;
    found->second.ShiftFiles(static_cast<size_t>(nIndex), 1);
    found->second.names[FoldCase(strName)].push_back(EntryRef{false, static_cast<size_t>(nIndex)});
}

void ListingCache::FileDeleted(int nKey, int nIndex) {
    auto found = m_listings.find(nKey);
    if (found == m_listings.end()) return;
    Listing &listing = found->second.listing;
    if (nIndex < 0 || static_cast<size_t>(nIndex) >= listing.files.size()) {
        m_listings.erase(found);
        return;
    }
    found->second.Remove(listing.files[nIndex], EntryRef{false, static_cast<size_t>(nIndex)});
    found->second.ShiftFiles(static_cast<size_t>(nIndex) + 1, -1);
    listing.files.erase(listing.files.begin() + nIndex);
    --listing.info.nFileCount;
    --listing.info.nFilesMet;
}

void ListingCache::Forget(int nKey) { m_listings.erase(nKey); }

}  // namespace qmx560::cli
