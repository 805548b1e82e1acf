// shown_table.cpp - what the mount may show without the library thread (see
// shown_table.h).
#include "shown_table.h"

#include <sys/stat.h>

#include <algorithm>
#include <iterator>

#include "mount_paths.h"

namespace qmx560::cli {

namespace {

// Erases the key strKey and, with bTree, every key inside it.
template <class Map>
void EraseKey(Map &map, const std::string &strKey, bool bTree) {
    map.erase(strKey);
    if (!bTree) return;
    // The slash keeps siblings out: for "/a" the prefix is "/a/", which leaves "/ab" alone. The
    // map is sorted, so the keys inside stand together from lower_bound on. The root's key already
    // ends in its slash.
    const std::string strPrefix = strKey == "/" ? "/" : strKey + "/";
    for (auto it = map.lower_bound(strPrefix);
         it != map.end() && it->first.compare(0, strPrefix.size(), strPrefix) == 0;)
        it = map.erase(it);
}

}  // namespace

// The stage's data is what shows, unless it holds nothing new for a file on the
// player, or a write failed to go in (then the player's file, or nothing).
bool ShownTable::Shown::Now(struct stat *lpst) const {
    *lpst = st;
    // The lock on the weak pointer keeps the stage, and so its descriptor, alive until the fstat
    // is done.
    std::shared_ptr<StageFile> stage = this->stage.lock();
    if (!stage) return bOnPlayer;  // none, or it went (its send told of any change)
    // A stage that is not dirty still shows when the player has no such file: a new file is listed
    // before its first byte is written.
    if (stage->WriteError() != 0 || (bOnPlayer && !stage->Dirty())) return bOnPlayer;
    stage->AttrsShown();
    struct stat host {};
    if (fstat(stage->Fd(), &host) != 0) return true;
    lpst->st_size = host.st_size;
    // Counted in units of 512 bytes, rounded up: 1000 bytes give 1511 / 512 = 2 blocks.
    lpst->st_blocks = (host.st_size + 511) / 512;
    lpst->st_mtime = lpst->st_ctime = lpst->st_atime = host.st_mtime;
    return true;
}

void ShownTable::Entry(const std::string &strPath, const struct stat &st) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_entries[KeyOf(strPath)][strPath] = st;
}

void ShownTable::Listing(const std::string &strPath, Entries entries) {
    Listed_ listed;
    listed.keys.reserve(entries.size());
    // The index maps each key to its place in entries, and the first of two equal keys wins. It
    // stays right because Staged only appends to a listing and Changed drops it whole.
    for (size_t n = 0; n < entries.size(); ++n) listed.keys.emplace(KeyOf(entries[n].strName), n);
    listed.entries = std::move(entries);
    std::lock_guard<std::mutex> lock(m_mutex);
    m_listings[KeyOf(strPath)][strPath] = std::move(listed);
}

void ShownTable::Staged(const std::string &strPath, const std::shared_ptr<StageFile> &stage, const struct stat &st) {
    const std::string strKey = KeyOf(strPath), strParent = ParentOf(strPath), strLeaf = LeafOf(strPath);
    std::lock_guard<std::mutex> lock(m_mutex);
    // Find looks at m_entries first, so attributes left here would hide the stage, under any
    // spelling of the name.
    m_entries.erase(strKey);
    auto dir = m_listings.find(KeyOf(strParent));
    if (dir == m_listings.end()) return;
    // Only the listing under the spelling given is brought up to date. The others go, since Absent
    // may consult any of them and would deny the new name.
    for (auto it = dir->second.begin(); it != dir->second.end();)
        it = it->first == strParent ? std::next(it) : dir->second.erase(it);
    auto spelled = dir->second.find(strParent);
    if (spelled == dir->second.end()) return;
    Listed_ &listed = spelled->second;
    if (auto named = listed.keys.find(KeyOf(strLeaf)); named != listed.keys.end()) {
        // The name, the attributes and the mark of being on the player stay as listed; the st
        // passed in serves only a name that is new here.
        listed.entries[named->second].stage = stage;
        return;
    }
    // The size before the push is the new entry's index. Appending keeps the positions already
    // handed to the kernel valid.
    listed.keys.emplace(KeyOf(strLeaf), listed.entries.size());
    listed.entries.push_back({strLeaf, st, stage, false});
}

void ShownTable::Changed(const std::string &strPath, bool bTree) {
    const std::string strKey = KeyOf(strPath);
    std::lock_guard<std::mutex> lock(m_mutex);
    EraseKey(m_entries, strKey, bTree);
    EraseKey(m_listings, strKey, bTree);
    if (strKey == "/") return;
    const std::string strParent = KeyOf(ParentOf(strPath));
    // The parent's listing goes in every spelling, while the attributes kept for the siblings
    // stay.
    m_listings.erase(strParent);
    // The root shows its newest entry's time.
    if (strParent == "/") m_entries.erase("/");
}

void ShownTable::Clear() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_entries.clear();
    m_listings.clear();
}

bool ShownTable::Find(const std::string &strPath, struct stat *st) const {
    // Copied out under the lock, so that Now, with its fstat, runs after the unlock.
    Shown listed;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        auto it = m_entries.find(KeyOf(strPath));
        if (it != m_entries.end())
            if (auto spelled = it->second.find(strPath); spelled != it->second.end()) {
                *st = spelled->second;
                return true;
            }
        if (strPath == "/") return false;
        const std::string strParent = ParentOf(strPath), strLeaf = LeafOf(strPath);
        auto dir = m_listings.find(KeyOf(strParent));
        if (dir == m_listings.end()) return false;
        auto spelled = dir->second.find(strParent);
        if (spelled == dir->second.end()) return false;
        auto named = spelled->second.keys.find(KeyOf(strLeaf));
        if (named == spelled->second.keys.end()) return false;
        listed = spelled->second.entries[named->second];
        if (listed.strName != strLeaf) return false;  // another spelling: the library thread tells it
    }
    return listed.Now(st);
}

// True needs a listing of the parent as proof; false may just mean that nothing is known. Any
// spelling's listing will do, as the names are compared by key.
bool ShownTable::Absent(const std::string &strPath) const {
    if (strPath == "/") return false;
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_listings.find(KeyOf(ParentOf(strPath)));
    if (it == m_listings.end() || it->second.empty()) return false;
    return it->second.begin()->second.keys.count(KeyOf(LeafOf(strPath))) == 0;
}

bool ShownTable::Listed(const std::string &strPath) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_listings.find(KeyOf(strPath));
    return it != m_listings.end() && !it->second.empty();
}

void ShownTable::FillFrom(const Entries &entries, off_t nOffset, const DirFiller &fill) {
    struct stat st {};
    // Each entry is given the position of the next one: entry 0 goes out with 3, and a call
    // resumed at 3 starts at entry 1.
    for (size_t n = nOffset > 2 ? static_cast<size_t>(nOffset - 2) : 0; n < entries.size(); ++n)
        if (entries[n].Now(&st) && !fill(entries[n].strName.c_str(), &st, static_cast<off_t>(n) + 3)) return;
}

// The positions are the library thread's: ".", "..", then the entries in order.
// The kernel's buffer is filled unlocked, a part of the listing at a time.
bool ShownTable::Fill(const std::string &strPath, off_t nOffset, const DirFiller &fill) const {
    const std::string strKey = KeyOf(strPath);
    constexpr size_t kPart = 32;  // about what one request of the kernel takes
    bool bFirst = true;
    for (size_t n = nOffset > 2 ? static_cast<size_t>(nOffset - 2) : 0;;) {
        Entries part;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            auto it = m_listings.find(strKey);
            // False tells the caller that nothing was filled. Once a part has gone out, a listing
            // dropped meanwhile ends the fill with true instead.
            if (it == m_listings.end()) return !bFirst;
            auto spelled = it->second.find(strPath);
            if (spelled == it->second.end()) return !bFirst;
            const Entries &entries = spelled->second.entries;
            if (n < entries.size())
                part.assign(entries.begin() + static_cast<std::ptrdiff_t>(n),
                            entries.begin() + static_cast<std::ptrdiff_t>(std::min(entries.size(), n + kPart)));
        }
        if (bFirst) {
            bFirst = false;
            if (nOffset < 1 && !fill(".", nullptr, 1)) return true;
            if (nOffset < 2 && !fill("..", nullptr, 2)) return true;
        }
        // Tested after the dots, so an empty folder still shows "." and "..".
        if (part.empty()) return true;
        struct stat st {};
        for (const Shown &entry : part) {
            // Counted for entries that do not show too, so positions follow the listing. With n
            // already raised, n + 2 equals FillFrom's n + 3.
            ++n;
            if (entry.Now(&st) && !fill(entry.strName.c_str(), &st, static_cast<off_t>(n) + 2)) return true;
        }
    }
}

}  // namespace qmx560::cli
