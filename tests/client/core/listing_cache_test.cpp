// listing_cache_test.cpp - the listings a run keeps current: a file sent goes in at
// the index the player gave it, a file deleted comes out with the later ones moving
// up, and anything it cannot follow (an incomplete listing, an index past the end)
// is forgotten rather than guessed.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>

#include "listing_cache.h"
#include "names.h"

using namespace qmx560::cli;

namespace {

Listing Files(std::initializer_list<const char *> names) {
    Listing listing;
    for (const char *lpszName : names) {
        QMX560_ENTRY entry{};
        std::strcpy(entry.szLongFileName, lpszName);
        listing.files.push_back(entry);
    }
    listing.info.nFileCount = listing.info.nFilesMet = static_cast<int>(listing.files.size());
    return listing;
}

std::vector<std::string> Names(const Listing *lpListing) {
    std::vector<std::string> names;
    for (const QMX560_ENTRY &entry : lpListing->files) names.push_back(entry.szLongFileName);
    return names;
}

}  // namespace

TEST(ListingCache, FollowsFilesSentAndDeletedAtTheirIndexes) {
    ListingCache cache;
    cache.Store(7, Files({"a", "b", "c"}));
    cache.FileAdded(7, 1, "new", 42);  // into a free slot between a and b
    ASSERT_NE(cache.Find(7), nullptr);
    EXPECT_EQ(Names(cache.Find(7)), (std::vector<std::string>{"a", "new", "b", "c"}));
    EXPECT_EQ(cache.Find(7)->files[1].dwFileSize, 42u);
    EXPECT_TRUE(cache.Find(7)->Complete());
    cache.FileAdded(7, 4, "end", 1);
    cache.FileDeleted(7, 0);
    EXPECT_EQ(Names(cache.Find(7)), (std::vector<std::string>{"new", "b", "c", "end"}));
    EXPECT_TRUE(cache.Find(7)->Complete());
    EXPECT_EQ(cache.Find(0), nullptr);  // another directory is not touched
    // The names it holds, case folded, and no others.
    EXPECT_TRUE(cache.MayMatch(7, "NEW"));
    EXPECT_TRUE(cache.MayMatch(7, "End"));
    EXPECT_FALSE(cache.MayMatch(7, "a"));  // deleted
    EXPECT_FALSE(cache.MayMatch(7, "other"));
    EXPECT_TRUE(cache.MayMatch(0, "anything"));  // nothing kept: only a listing can tell
}

TEST(ListingCache, ForgetsWhatItCannotFollow) {
    ListingCache cache;
    Listing incomplete = Files({"a", "b"});
    incomplete.info.nFileCount = 3;  // a slot packet did not arrive
    cache.Store(1, incomplete);
    EXPECT_EQ(cache.Find(1), nullptr);
    Listing cutDirectories;  // every file there, but slots of directories missing
    cutDirectories.info.nSlotsMissing = 16;
    cache.Store(1, cutDirectories);
    EXPECT_EQ(cache.Find(1), nullptr);
    Listing roomForFewer;  // a counting pass that came short left room for fewer directories than met
    roomForFewer.info.nDirsMet = 2;
    cache.Store(1, roomForFewer);
    EXPECT_EQ(cache.Find(1), nullptr);

    cache.Store(1, Files({"a"}));
    cache.FileAdded(1, 5, "far", 1);
    EXPECT_EQ(cache.Find(1), nullptr);
    cache.Store(1, Files({"a"}));
    cache.FileAdded(1, -1, "unknown", 1);  // the player showed no index
    EXPECT_EQ(cache.Find(1), nullptr);
    cache.Store(1, Files({"a"}));
    cache.FileDeleted(1, 1);
    EXPECT_EQ(cache.Find(1), nullptr);
    cache.Store(1, Files({"a"}));
    cache.FileAdded(1, 0, std::string(300, 'x'), 1);  // more than a record holds
    EXPECT_EQ(cache.Find(1), nullptr);
}

TEST(ListingCache, IndexesNamesAsThePlayerMatchesThemThroughChanges) {
    auto entry = [](const char *lpszShort, const char *lpszExt, const char *lpszLong) {
        QMX560_ENTRY e{};
        std::snprintf(e.szName, sizeof e.szName, "%-8s", lpszShort);
        std::snprintf(e.szExt, sizeof e.szExt, "%-3s", lpszExt);
        std::strcpy(e.szLongFileName, lpszLong);
        return e;
    };
    Listing listing;
    listing.files = {entry("INTROLON", "MP3", "Intro Long Version.mp3"), entry("PLAIN", "TXT", ""),
                     entry("README", "TXT", "readme.txt")};
    listing.directories = {entry("MUSIC", "", "Music")};
    listing.info.nFileCount = listing.info.nFilesMet = 3;
    listing.info.nDirsMet = 1;
    ListingCache cache;
    cache.Store(2, listing);
    auto named = [&](const char *lpszName) {
        std::vector<std::string> out;
        for (const EntryRef &ref : cache.Named(2, lpszName))
            out.push_back((ref.bDirectory ? "d" : "f") + std::to_string(ref.n));
        return out;
    };
    EXPECT_EQ(named("intro long VERSION.mp3"), std::vector<std::string>{"f0"});
    EXPECT_EQ(named("plain.txt"), std::vector<std::string>{"f1"});
    EXPECT_EQ(named("MUSIC"), std::vector<std::string>{"d0"});
    EXPECT_TRUE(named("introlon.mp3").empty());  // a cut short name names nothing
    // ...but is taken: the player refuses it as a new name.
    ASSERT_TRUE(cache.ShortNameHolder(2, "INTROLON.mp3"));
    EXPECT_EQ(cache.ShortNameHolder(2, "INTROLON.mp3")->n, 0u);
    const EntryRef self{false, 0};
    EXPECT_FALSE(cache.ShortNameHolder(2, "introlon.mp3", &self));  // its own entry renamed
    EXPECT_FALSE(cache.ShortNameHolder(2, "README.TXT"));  // the entry that name finds anyway
    EXPECT_FALSE(cache.ShortNameHolder(2, "other.txt"));
    // Positions follow the files sent and deleted.
    EXPECT_FALSE(cache.MayBeUnlistedShortName(2, "first.mp3"));
    cache.FileAdded(2, 0, "First Of Many.mp3", 1);
    EXPECT_TRUE(cache.MayBeUnlistedShortName(2, "firstofm.MP3"));  // the player's short name is not known yet
    cache.FileAdded(2, 0, "First.mp3", 1);
    cache.FileDeleted(2, 1);
    EXPECT_EQ(named("first.mp3"), std::vector<std::string>{"f0"});
    EXPECT_EQ(named("readme.txt"), std::vector<std::string>{"f3"});
    EXPECT_EQ(cache.ShortNameHolder(2, "introlon.mp3")->n, 1u);
    cache.FileDeleted(2, 1);
    EXPECT_FALSE(cache.ShortNameHolder(2, "introlon.mp3"));
    EXPECT_EQ(named("plain.txt"), std::vector<std::string>{"f1"});
    EXPECT_EQ(named("README.txt"), std::vector<std::string>{"f2"});
    EXPECT_EQ(named("music"), std::vector<std::string>{"d0"});
    EXPECT_FALSE(cache.Kept(9));  // nothing kept there
    EXPECT_TRUE(cache.Named(9, "x").empty());
}

TEST(ListingCache, EntriesKnownInPartAnswerToTheirNamesAndAreVague) {
    ListingCache cache;
    cache.Store(3, Files({"a", "b"}));
    EXPECT_FALSE(cache.Vague(3));
    // A file whose time is not known (FAT's two-second step passed while it was sent)
    // and a directory made (its cluster comes with the next listing).
    cache.FileAdded(3, 2, "late", 5, false);
    cache.DirectoryAdded(3, "New Folder");
    const Listing *lpKept = cache.Find(3);
    ASSERT_NE(lpKept, nullptr);
    EXPECT_TRUE(lpKept->Complete());
    ASSERT_EQ(lpKept->directories.size(), 1u);
    EXPECT_EQ(lpKept->directories[0].bAttr, 0x10);
    std::vector<EntryRef> named = cache.Named(3, "new folder");
    ASSERT_EQ(named.size(), 1u);
    EXPECT_TRUE(named[0].bDirectory);
    EXPECT_TRUE(cache.Vague(3, named[0]));
    named = cache.Named(3, "LATE");
    ASSERT_EQ(named.size(), 1u);
    EXPECT_TRUE(cache.Vague(3, named[0]));
    EXPECT_FALSE(cache.Vague(3, cache.Named(3, "a")[0]));
    EXPECT_TRUE(cache.Vague(3));
    // Its short name is the player's: a new name that may be it asks for a listing.
    EXPECT_TRUE(cache.MayBeUnlistedShortName(3, LibraryShortName("New Folder")));
    // The file deleted, the directory is still vague; a fresh listing knows all.
    cache.FileDeleted(3, 2);
    EXPECT_TRUE(cache.Vague(3));
    cache.Store(3, Files({"a", "b"}));
    EXPECT_FALSE(cache.Vague(3));
    // A file sent within one step of the clock is known whole.
    cache.FileAdded(3, 0, "now", 1);
    EXPECT_FALSE(cache.Vague(3));
}
