// shown_table.h - what the mount may show without the library thread: the
// attributes of entries and the whole listings of directories as the library
// thread last answered them, each under the spelling the kernel was shown, so a
// look-up, a status or a listing is answered on the FUSE thread that asks, also
// while the library thread is busy with a send or a receive. The library thread
// alone fills it, and takes out what a change makes stale before the change's
// operation returns (the same paths it tells the kernel of). An entry listed
// with a stage (a file being written or sent) shows the stage's size and time as
// they are when asked, or the player's entry while the stage holds nothing new;
// single entries with a stage are not kept. Any thread.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "mount_settings.h"
#include "stages.h"

namespace qmx560::cli {

class ShownTable {
public:
    // One entry of a listing, in the listing's order: its name and attributes (the
    // player's entry's, or, for a stage not on the player, the stage's as listed),
    // and the stage that writes it, if any.
    struct Shown {
        std::string strName;
        struct stat st;
        std::weak_ptr<StageFile> stage;  // not kept alive here: it goes with its stage
        bool bOnPlayer = true;  // the player holds a file of the name
        // Its attributes now; false when it is not shown (a new file whose stage
        // could not take a write).
        bool Now(struct stat *lpst) const;
    };
    using Entries = std::vector<Shown>;

    // ---- the library thread ------------------------------------------------------
    // The attributes of strPath, as spelled.
    void Entry(const std::string &strPath, const struct stat &st);
    // The complete listing of directory strPath (as spelled), but "." and "..".
    void Listing(const std::string &strPath, Entries entries);
    // The entry at strPath (every spelling) changed, went or came: it and its
    // directory's listings go; with bTree, everything under it too.
    void Changed(const std::string &strPath, bool bTree);
    // A stage writes strPath from now on: its directory's listing as spelled shows
    // it (st: its attributes as a new file, when the listing has no entry of its
    // name); other spellings of the directory are listed afresh.
    void Staged(const std::string &strPath, const std::shared_ptr<StageFile> &stage, const struct stat &st);
    void Clear();

    // ---- any thread ----------------------------------------------------------------
    // The attributes of strPath as spelled (kept for it, or in its directory's
    // listing as spelled); false when not kept.
    bool Find(const std::string &strPath, struct stat *st) const;
    // Whether strPath is not there: its directory's listing is kept and has no
    // entry of its name (as the player matches names).
    bool Absent(const std::string &strPath) const;
    // Hands the kept listing of directory strPath (as spelled) to fill from
    // position nOffset, as the library thread would: false when none is kept.
    bool Fill(const std::string &strPath, off_t nOffset, const DirFiller &fill) const;
    // Fills entries from position nOffset (".", "..", then the entries: 3 on).
    static void FillFrom(const Entries &entries, off_t nOffset, const DirFiller &fill);
    // Whether a listing of directory strPath (any spelling) is kept.
    bool Listed(const std::string &strPath) const;

private:
    struct Listed_ {
        Entries entries;
        // The entries' names as the player matches them, with their positions.
        std::unordered_map<std::string, size_t> keys;
    };
    mutable std::mutex m_mutex;
    // By key (every spelling of one entry), then by spelling.
    std::map<std::string, std::map<std::string, struct stat>> m_entries;
    std::map<std::string, std::map<std::string, Listed_>> m_listings;
};

}  // namespace qmx560::cli
