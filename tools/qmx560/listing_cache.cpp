// listing_cache.cpp - the listings one run of the qmx560 client keeps current (see
// listing_cache.h).
#include "listing_cache.h"

#include <cstring>
#include <ctime>

#include "cli_support.h"

namespace qmx560::cli {

void ListingCache::Kept::Add(const QMX560_ENTRY &entry, int nDelta) {
    size_t nLen = strnlen(entry.szLongFileName, sizeof entry.szLongFileName);
    if (nLen > 0) names[FoldCase(std::string(entry.szLongFileName, nLen))] += nDelta;
    names[FoldCase(ShortName(entry))] += nDelta;
}

const Listing *ListingCache::Find(int nKey) const {
    auto found = m_listings.find(nKey);
    return found == m_listings.end() ? nullptr : &found->second.listing;
}

bool ListingCache::MayMatch(int nKey, const std::string &strName) const {
    auto found = m_listings.find(nKey);
    if (found == m_listings.end()) return true;
    auto name = found->second.names.find(FoldCase(strName));
    return name != found->second.names.end() && name->second > 0;
}

void ListingCache::Store(int nKey, const Listing &listing) {
    if (!listing.Complete()) {
        m_listings.erase(nKey);
        return;
    }
    Kept &kept = m_listings[nKey];
    kept.listing = listing;
    kept.names.clear();
    for (const QMX560_ENTRY &entry : listing.files) kept.Add(entry, 1);
    for (const QMX560_ENTRY &entry : listing.directories) kept.Add(entry, 1);
}

void ListingCache::FileAdded(int nKey, int nIndex, const std::string &strName, unsigned int dwSize) {
    auto found = m_listings.find(nKey);
    if (found == m_listings.end()) return;
    Listing &listing = found->second.listing;
    // The new entry stands for the file by the name it was sent under; a name that
    // would not fit, or an index past the end, cannot be followed.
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
    found->second.Add(entry, 1);
}

void ListingCache::FileDeleted(int nKey, int nIndex) {
    auto found = m_listings.find(nKey);
    if (found == m_listings.end()) return;
    Listing &listing = found->second.listing;
    if (nIndex < 0 || static_cast<size_t>(nIndex) >= listing.files.size()) {
        m_listings.erase(found);
        return;
    }
    found->second.Add(listing.files[nIndex], -1);
    listing.files.erase(listing.files.begin() + nIndex);
    --listing.info.nFileCount;
    --listing.info.nFilesMet;
}

void ListingCache::Forget(int nKey) { m_listings.erase(nKey); }

}  // namespace qmx560::cli
