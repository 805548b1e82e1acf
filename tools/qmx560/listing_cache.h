// listing_cache.h - the listings of the player's directories that one run of the
// qmx560 client has read, kept current as the run changes them, so a batch lists
// each directory once instead of several times per file: a file the run sent is
// put at the index the player gave it, a file it deleted is taken out (the later
// files move up one index, as the player numbers them). A change it cannot follow
// exactly forgets the listing, and the next look lists afresh.
#pragma once

#include <map>
#include <unordered_map>
#include <string>
#include <vector>

#include "qmx560usb.h"

namespace qmx560::cli {

struct Listing {
    QMX560_DRIVEINFO info{};
    std::vector<QMX560_ENTRY> files;        // position = the file's index
    std::vector<QMX560_ENTRY> directories;  // includes "." and ".." below the root
    // Every file the header counts is here. The library hands over a listing whose
    // slot packets did not all arrive as far as it came, as a success.
    bool Complete() const {
        return info.nFilesMet == info.nFileCount && files.size() == static_cast<size_t>(info.nFilesMet);
    }
};

// Directories are keyed by their cluster (the root is 0); kStartKey is the
// directory the run started in before it first changed directory.
class ListingCache {
public:
    static constexpr int kStartKey = -1;

    // The listing kept for a directory, or null.
    const Listing *Find(int nKey) const;
    // False when no entry of the kept listing can match strName (by its long or its
    // short name, as MatchName matches): a look-up for a new name needs no walk.
    bool MayMatch(int nKey, const std::string &strName) const;
    // Keeps a listing just read (only a complete one: an incomplete one is not kept).
    void Store(int nKey, const Listing &listing);
    // The run made file strName of dwSize bytes, which the player numbered nIndex.
    void FileAdded(int nKey, int nIndex, const std::string &strName, unsigned int dwSize);
    // The run deleted file nIndex.
    void FileDeleted(int nKey, int nIndex);
    void Forget(int nKey);
    void ForgetAll() { m_listings.clear(); }

private:
    struct Kept {
        Listing listing;
        std::unordered_map<std::string, int> names;  // every entry's long and short name, case folded
        void Add(const QMX560_ENTRY &entry, int nDelta);
    };
    std::map<int, Kept> m_listings;
};

}  // namespace qmx560::cli
