// listing_cache_test.cpp - the listings a run keeps current: a file sent goes in at
// the index the player gave it, a file deleted comes out with the later ones moving
// up, and anything it cannot follow (an incomplete listing, an index past the end)
// is forgotten rather than guessed.
#include <gtest/gtest.h>

#include <cstring>

#include "listing_cache.h"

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
