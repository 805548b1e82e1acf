// listing_cache.cpp - the listings one run of the qmx560 client keeps current (see
// listing_cache.h).
#include "listing_cache.h"

#include <cstring>

namespace qmx560::cli {

const Listing *ListingCache::Find(int nKey) const {
    auto found = m_listings.find(nKey);
    return found == m_listings.end() ? nullptr : &found->second;
}

void ListingCache::Store(int nKey, const Listing &listing) {
    if (listing.Complete())
        m_listings[nKey] = listing;
    else
        m_listings.erase(nKey);
}

void ListingCache::FileAdded(int nKey, int nIndex, const std::string &strName, unsigned int dwSize) {
    auto found = m_listings.find(nKey);
    if (found == m_listings.end()) return;
    Listing &listing = found->second;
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
    listing.files.insert(listing.files.begin() + nIndex, entry);
    ++listing.info.nFileCount;
    ++listing.info.nFilesMet;
}

void ListingCache::FileDeleted(int nKey, int nIndex) {
    auto found = m_listings.find(nKey);
    if (found == m_listings.end()) return;
    Listing &listing = found->second;
    if (nIndex < 0 || static_cast<size_t>(nIndex) >= listing.files.size()) {
        m_listings.erase(found);
        return;
    }
    listing.files.erase(listing.files.begin() + nIndex);
    --listing.info.nFileCount;
    --listing.info.nFilesMet;
}

void ListingCache::Forget(int nKey) { m_listings.erase(nKey); }

}  // namespace qmx560::cli
