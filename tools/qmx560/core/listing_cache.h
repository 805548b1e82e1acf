// listing_cache.h - the listings of the player's directories that one run of the
// qmx560 client has read, with the one index of their names (names matched as the
// player matches them), kept current as the run changes them, so a batch lists
// each directory once instead of several times per file: a file the run sent is
// put at the index the player gave it, a file it deleted is taken out (the later
// files move up one index, as the player numbers them), a directory it made is
// added by its name. An entry whose record is known only in part (a directory's
// cluster, a file's time when the clock passed one of FAT's two-second steps while
// it was sent) is vague: it answers to its name, and whoever needs its record or
// the listing's order lists afresh. A change it cannot follow exactly forgets the
// listing, and the next look lists afresh.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "qmx560usb.h"

namespace qmx560::cli {

struct Listing {
    QMX560_DRIVEINFO info{};
    std::vector<QMX560_ENTRY> files;        // position = the file's index
    std::vector<QMX560_ENTRY> directories;  // includes "." and ".." below the root
    // Every slot the header announced arrived, every file the header counts is
    // here, and every entry met was stored. The library hands over a listing whose
    // slot packets did not all arrive as far as it came, as a success, with the
    // slots that did not arrive counted.
    bool Complete() const {
        return info.nSlotsMissing == 0 && info.nFilesMet == info.nFileCount &&
               files.size() == static_cast<size_t>(info.nFilesMet) &&
               directories.size() == static_cast<size_t>(info.nDirsMet);
    }
};

// One entry of a listing: a file by its index, or a directory by its position.
struct EntryRef {
    bool bDirectory = false;
    size_t n = 0;
    bool operator==(const EntryRef &other) const { return bDirectory == other.bDirectory && n == other.n; }
};

// Directories are keyed by their cluster (the root is 0); kStartKey is the
// directory the run started in before it first changed directory.
class ListingCache {
public:
    static constexpr int kStartKey = -1;

    // The listing kept for a directory, or null.
    const Listing *Find(int nKey) const;
    // The entries of the kept listing that strName names, as the player matches
    // names: by an entry's long name, or by its short name where it has none (its
    // shown name either way), letters of ASCII in either case. None when no listing
    // is kept (see Kept).
    std::vector<EntryRef> Named(int nKey, const std::string &strName) const;
    // Whether a listing is kept for a directory.
    bool Kept(int nKey) const { return m_listings.count(nKey) != 0; }
    // An entry of the kept listing, other than one strName names and other than
    // lpExcept, whose short name is strName (an entry with a long name, whose short
    // name the library cut from it): the player refuses a new name so spelled. None
    // when there is none or nothing is kept.
    std::optional<EntryRef> ShortNameHolder(int nKey, const std::string &strName,
                                            const EntryRef *lpExcept = nullptr) const;
    // Whether strName may be the short name the player gave a file this run sent
    // since the listing was read (an entry added here carries no short name: the
    // player's comes with the next listing). False when nothing is kept.
    bool MayBeUnlistedShortName(int nKey, const std::string &strName) const;
    // Whether an entry of the kept listing may be named strName (true when nothing is kept).
    bool MayMatch(int nKey, const std::string &strName) const;
    // Keeps a listing just read (only a complete one: an incomplete one is not kept).
    void Store(int nKey, const Listing &listing);
    // The run made file strName of dwSize bytes, which the player numbered nIndex;
    // bExactTime: the player dated it by this computer's clock as it stands now.
    void FileAdded(int nKey, int nIndex, const std::string &strName, unsigned int dwSize, bool bExactTime = true);
    // The run made directory strName (its cluster and place come with the next listing).
    void DirectoryAdded(int nKey, const std::string &strName);
    // Whether the kept listing holds a vague entry, and whether ref is one.
    bool Vague(int nKey) const;
    bool Vague(int nKey, const EntryRef &ref) const;
    // The run deleted file nIndex.
    void FileDeleted(int nKey, int nIndex);
    void Forget(int nKey);
    void ForgetAll() { m_listings.clear(); }

private:
    // An entry's place, held apart so that the index keeps pointing at it while
    // files before it come and go (only the places after a change move).
    struct Place {
        bool bDirectory;
        size_t n;
    };
    struct KeptListing {
        Listing listing;
        std::vector<std::unique_ptr<Place>> filePlaces, directoryPlaces;  // in the listing's order
        // Folded shown names, and the folded short names of entries that have a long name.
        std::unordered_map<std::string, std::vector<const Place *>> names, shortNames;
        // The folded short names the library made of the entries added since the listing was read.
        std::unordered_set<std::string> unlistedShortNames;
        // The entries added whose record is known only in part.
        std::unordered_set<const Place *> vague;
        void Add(const QMX560_ENTRY &entry, const Place *lpPlace);
        void Remove(const QMX560_ENTRY &entry, const Place *lpPlace);
    };
    std::map<int, KeptListing> m_listings;
};

}  // namespace qmx560::cli
