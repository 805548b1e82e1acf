// listing_cache.cpp - the listings one run of the qmx560 client keeps current, and
// the index of their names (see listing_cache.h).
#include "listing_cache.h"

#include <algorithm>
#include <cstring>
#include <ctime>

#include "fat_time.h"
#include "names.h"

namespace qmx560::cli {

namespace {

// Takes one value out of the list under strKey; a key or value that is not there changes nothing.
// The values here are Place pointers, so entries that share a name are told apart by identity.
template <class Map, class Value>
void Erase(Map *lpMap, const std::string &strKey, Value value) {
    auto found = lpMap->find(strKey);
    if (found == lpMap->end()) return;
    auto &values = found->second;
    values.erase(std::remove(values.begin(), values.end(), value), values.end());
    // A key must not stay behind with an empty list: MayMatch counts keys alone and would go on
    // reporting a name that no entry has.
    if (values.empty()) lpMap->erase(found);
}

}  // namespace

// The indexes hold pointers to Place objects rather than positions, so a shift of the listing only
// changes Place::n and no key has to be looked up again. An entry whose cut key is empty is found
// through names only.
void ListingCache::KeptListing::Add(const QMX560_ENTRY &entry, const Place *lpPlace) {
    names[EntryKey(entry)].push_back(lpPlace);
    const std::string strCut = CutShortNameKey(entry);
    if (!strCut.empty()) shortNames[strCut].push_back(lpPlace);
}

// Computes the keys from the entry again, so the entry must still hold the names it was added
// under.
void ListingCache::KeptListing::Remove(const QMX560_ENTRY &entry, const Place *lpPlace) {
    Erase(&names, EntryKey(entry), lpPlace);
    const std::string strCut = CutShortNameKey(entry);
    if (!strCut.empty()) Erase(&shortNames, strCut, lpPlace);
}

// The pointer leads into the kept listing itself, which later calls for the same key change in
// place or drop; null when no listing is kept.
const Listing *ListingCache::Find(int nKey) const {
    auto found = m_listings.find(nKey);
    return found == m_listings.end() ? nullptr : &found->second.listing;
}

// An empty result means either no such name or no kept listing. The refs are positions copied now:
// a later FileAdded or FileDeleted can shift them.
std::vector<EntryRef> ListingCache::Named(int nKey, const std::string &strName) const {
    std::vector<EntryRef> refs;
    auto found = m_listings.find(nKey);
    if (found == m_listings.end()) return refs;
    auto name = found->second.names.find(NameKey(strName));
    if (name != found->second.names.end())
        for (const Place *lpPlace : name->second) refs.push_back(EntryRef{lpPlace->bDirectory, lpPlace->n});
    return refs;
}

// Finds an entry that holds strName as its cut short name only. One that is also indexed under it
// in names is passed over, since Named already finds it, and so is *lpExcept.
std::optional<EntryRef> ListingCache::ShortNameHolder(int nKey, const std::string &strName,
                                                      const EntryRef *lpExcept) const {
    auto found = m_listings.find(nKey);
    if (found == m_listings.end()) return std::nullopt;
    const std::string strFolded = NameKey(strName);
    auto holders = found->second.shortNames.find(strFolded);
    if (holders == found->second.shortNames.end()) return std::nullopt;
    auto named = found->second.names.find(strFolded);
    for (const Place *lpPlace : holders->second) {
        bool bNamed = named != found->second.names.end() &&
                      std::find(named->second.begin(), named->second.end(), lpPlace) != named->second.end();
        EntryRef ref{lpPlace->bDirectory, lpPlace->n};
        if (!bNamed && !(lpExcept != nullptr && *lpExcept == ref)) return ref;
    }
    return std::nullopt;
}

bool ListingCache::MayBeUnlistedShortName(int nKey, const std::string &strName) const {
    auto found = m_listings.find(nKey);
    return found != m_listings.end() && found->second.unlistedShortNames.count(NameKey(strName)) != 0;
}

// Without a kept listing nothing can be ruled out, so the answer is true; false is a definite no
// for the names index.
bool ListingCache::MayMatch(int nKey, const std::string &strName) const {
    auto found = m_listings.find(nKey);
    return found == m_listings.end() || found->second.names.count(NameKey(strName)) != 0;
}

void ListingCache::Store(int nKey, const Listing &listing) {
    // An incomplete listing would make names it lacks look absent, so it replaces nothing and the
    // older listing goes too.
    if (!listing.Complete()) {
        m_listings.erase(nKey);
        return;
    }
    KeptListing &kept = m_listings[nKey];
    kept.listing = listing;
    kept.names.clear();
    kept.shortNames.clear();
    kept.filePlaces.clear();
    kept.directoryPlaces.clear();
    kept.unlistedShortNames.clear();
    kept.vague.clear();
    for (size_t n = 0; n < listing.files.size(); ++n) {
        // Each Place is its own heap object, so its address in the indexes survives when the
        // vector grows or shifts.
        kept.filePlaces.push_back(std::make_unique<Place>(Place{false, n}));
        kept.Add(listing.files[n], kept.filePlaces.back().get());
    }
    for (size_t n = 0; n < listing.directories.size(); ++n) {
        kept.directoryPlaces.push_back(std::make_unique<Place>(Place{true, n}));
        kept.Add(listing.directories[n], kept.directoryPlaces.back().get());
    }
}

// Follows a sent file without a new listing: with files at 0, 1 and 2, adding at index 1 moves the
// old 1 and 2 to 2 and 3. An index equal to the file count appends.
void ListingCache::FileAdded(int nKey, int nIndex, const std::string &strName, unsigned int dwSize, bool bExactTime) {
    auto found = m_listings.find(nKey);
    if (found == m_listings.end()) return;
    KeptListing &kept = found->second;
    Listing &listing = kept.listing;
    // The new entry stands for the file by the name it was sent under; a name that
    // would not fit, or an index past the end, cannot be followed. Its short name is
    // the player's and comes with the next listing: until then it is found by its
    // long name only.
    if (nIndex < 0 || static_cast<size_t>(nIndex) > listing.files.size() ||
        strName.size() >= sizeof listing.files[0].szLongFileName) {
        m_listings.erase(found);
        return;
    }
    const size_t n = static_cast<size_t>(nIndex);
    // Zero-filled first: the copy below brings no terminator, and the length check above leaves at
    // least one zero byte after the name.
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
    kept.filePlaces.insert(kept.filePlaces.begin() + nIndex, std::make_unique<Place>(Place{false, n}));
    // Starts behind the new Place, which already has its position n; the listing and filePlaces
    // must stay in step, entry for entry.
    for (size_t k = n + 1; k < kept.filePlaces.size(); ++k) ++kept.filePlaces[k]->n;
    kept.names[NameKey(strName)].push_back(kept.filePlaces[n].get());
    // The player's short name is the library's cut of the name, or that with a tail.
    kept.unlistedShortNames.insert(NameKey(LibraryShortName(strName)));
    // Marks the entry's time as this computer's estimate; the mark lasts until the file is deleted
    // or the listing is stored again or dropped.
    if (!bExactTime) kept.vague.insert(kept.filePlaces[n].get());
}

// A new folder goes to the end, so no other Place moves, and its time is always marked vague.
void ListingCache::DirectoryAdded(int nKey, const std::string &strName) {
    auto found = m_listings.find(nKey);
    if (found == m_listings.end()) return;
    KeptListing &kept = found->second;
    Listing &listing = kept.listing;
    if (strName.size() >= sizeof listing.files[0].szLongFileName) {
        m_listings.erase(found);
        return;
    }
    QMX560_ENTRY entry{};
    std::memcpy(entry.szLongFileName, strName.data(), strName.size());
    entry.bAttr = 0x10;
    ToFatDateTime(std::time(nullptr), &entry.wWrtDate, &entry.wWrtTime);
    entry.wCrtDate = entry.wLstAccDate = entry.wWrtDate;
    entry.wCrtTime = entry.wWrtTime;
    listing.directories.push_back(entry);
    ++listing.info.nDirsMet;
    kept.directoryPlaces.push_back(std::make_unique<Place>(Place{true, listing.directories.size() - 1}));
    kept.names[NameKey(strName)].push_back(kept.directoryPlaces.back().get());
    kept.unlistedShortNames.insert(NameKey(LibraryShortName(strName)));
    kept.vague.insert(kept.directoryPlaces.back().get());
}

bool ListingCache::Vague(int nKey) const {
    auto found = m_listings.find(nKey);
    return found != m_listings.end() && !found->second.vague.empty();
}

bool ListingCache::Vague(int nKey, const EntryRef &ref) const {
    auto found = m_listings.find(nKey);
    if (found == m_listings.end()) return false;
    const KeptListing &kept = found->second;
    const auto &places = ref.bDirectory ? kept.directoryPlaces : kept.filePlaces;
    // The range check comes first, so a ref past the end gives false instead of reading outside
    // the vector.
    return ref.n < places.size() && kept.vague.count(places[ref.n].get()) != 0;
}

// The reverse of FileAdded: deleting index 1 of 0, 1 and 2 moves the old 2 to 1. An index outside
// the files means the listing no longer matches, so it is dropped whole.
void ListingCache::FileDeleted(int nKey, int nIndex) {
    auto found = m_listings.find(nKey);
    if (found == m_listings.end()) return;
    KeptListing &kept = found->second;
    Listing &listing = kept.listing;
    if (nIndex < 0 || static_cast<size_t>(nIndex) >= listing.files.size()) {
        m_listings.erase(found);
        return;
    }
    const size_t n = static_cast<size_t>(nIndex);
    // The indexes and the vague set let go of the Place before filePlaces frees it, and while the
    // entry still has its names; otherwise they would keep a dangling pointer.
    kept.Remove(listing.files[n], kept.filePlaces[n].get());
    kept.vague.erase(kept.filePlaces[n].get());
    kept.filePlaces.erase(kept.filePlaces.begin() + nIndex);
    // Starts at n itself, because the erase has already moved the next Place into that slot.
    for (size_t k = n; k < kept.filePlaces.size(); ++k) --kept.filePlaces[k]->n;
    listing.files.erase(listing.files.begin() + nIndex);
    --listing.info.nFileCount;
    --listing.info.nFilesMet;
}

void ListingCache::Forget(int nKey) { m_listings.erase(nKey); }

}  // namespace qmx560::cli
