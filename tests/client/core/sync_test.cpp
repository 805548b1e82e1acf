// sync_test.cpp - the plan and run of qmx560 sync against two trees in memory:
// what is copied, replaced, made and deleted, that a second run does nothing,
// that failures are gone past, and that --delete stays inside the destination;
// with several encoders, that what lands is what one encoder lands.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "batch.h"
#include "sync.h"

using namespace qmx560::cli;

namespace {

// A tree as a map from path to contents; directories hold the marker "/".
using Tree = std::map<std::string, std::string>;
const std::string kDir = "/";

class FakeTrees : public SyncTrees {
public:
    Tree source, dest;
    std::set<std::string> failing;  // destination paths whose step fails
    int nFailingExit = kExitTransfer;  // and the exit code of their failures
    // FAT date and time (date << 16 | time) of files, by path; none: not known.
    std::map<std::string, unsigned int> sourceTimes, destTimes;
    bool bDestKeepsTimes = true;
    std::map<std::string, std::string> keptNames;  // source name -> the name the destination keeps
    std::map<std::string, int> destListings;
    std::vector<std::string> log;

    static std::vector<SyncEntry> List(const Tree &tree, const std::string &strDir,
                                       const std::map<std::string, unsigned int> &times = {}) {
        if (!strDir.empty() && (!tree.count(strDir) || tree.at(strDir) != kDir))
            throw Failure{kExitNotFound, strDir + ": no such directory"};
        std::vector<SyncEntry> entries;
        std::string strPrefix = strDir.empty() ? "" : strDir + "/";
        for (const auto &[strPath, strData] : tree) {
            if (strPath.compare(0, strPrefix.size(), strPrefix) != 0 || strPath.size() == strPrefix.size()) continue;
            std::string strName = strPath.substr(strPrefix.size());
            if (strName.find('/') != std::string::npos) continue;
            entries.push_back(SyncEntry{strName, strData == kDir, strData == kDir ? 0 : strData.size()});
            if (auto it = times.find(strPath); it != times.end()) {
                entries.back().wFatDate = static_cast<unsigned short>(it->second >> 16);
                entries.back().wFatTime = static_cast<unsigned short>(it->second & 0xFFFF);
            }
        }
        return entries;
    }
    void Check(const std::string &strWhat, const std::string &strPath) {
        log.push_back(strWhat + " " + strPath);
        if (failing.count(strPath)) throw Failure{nFailingExit, strWhat + " " + strPath + ": failed"};
    }

    std::vector<SyncEntry> ListSource(const std::string &strDir) override { return List(source, strDir, sourceTimes); }
    std::vector<SyncEntry> ListDest(const std::string &strDir) override {
        ++destListings[strDir];
        return List(dest, strDir, destTimes);
    }
    bool KeepsTimes() override { return bDestKeepsTimes; }
    std::string KeptName(const std::string &strName) override {
        auto it = keptNames.find(strName);
        return it == keptNames.end() ? strName : it->second;
    }
    std::string Unholdable(const std::string &strName) override {
        return strName.find(':') != std::string::npos ? "a name on the player cannot hold ':'" : "";
    }
    bool SameContents(const std::string &strPath) override {
        for (const auto &[strDest, strData] : dest)
            if (EqualNoCase(strDest, strPath)) return strData == source.at(strPath);
        return false;
    }
    void MakeDirectory(const std::string &strPath) override {
        Check("mkdir", strPath);
        dest[strPath] = kDir;
    }
    void Copy(const std::string &strPath, const std::string &strDestPath, const SyncEntry &, bool bReplace) override {
        std::string strSent;
        if (Sends(strPath, &strSent) == SyncSend::Encode) {
            std::unique_ptr<SyncPrepared> made = Prepare(strPath, strDestPath);
            SendPrepared(*made, strDestPath, bReplace);
            return;
        }
        Check(bReplace ? "replace" : "copy", strDestPath);
        EXPECT_EQ(bReplace, dest.count(strDestPath) == 1) << strDestPath;
        dest[strDestPath] = source.at(strPath);
        // The copy takes the source's time, where the destination keeps it.
        if (sourceTimes.count(strPath) && bDestKeepsTimes) destTimes[strDestPath] = sourceTimes[strPath];
    }
    // Encoded files: *.flac, sent as *.mp3 holding "mp3:" and the source's bytes.
    // Prepare runs on the encoders' threads: it reads the source alone.
    std::set<std::string> failingEncodes;  // source paths whose encode fails
    std::mutex encodesLock;
    std::vector<std::string> encoded;       // source paths, in the order their encodes ended
    struct Encoding : SyncPrepared {
        std::string strData, strSource;
    };
    SyncSend Sends(const std::string &strName, std::string *lpSentName) override {
        *lpSentName = strName;
        if (strName.size() < 5 || strName.compare(strName.size() - 5, 5, ".flac") != 0) return SyncSend::AsIs;
        *lpSentName = strName.substr(0, strName.size() - 5) + ".mp3";
        return SyncSend::Encode;
    }
    std::unique_ptr<SyncPrepared> Prepare(const std::string &strPath, const std::string &) override {
        // Encodes of their own lengths, so they end in another order than they began.
        std::this_thread::sleep_for(std::chrono::milliseconds(strPath.size() * 7 % 23));
        {
            std::lock_guard<std::mutex> lock(encodesLock);
            encoded.push_back(strPath);
        }
        if (failingEncodes.count(strPath)) throw Failure{kExitHostFile, strPath + ": it could not be encoded"};
        auto made = std::make_unique<Encoding>();
        made->strData = "mp3:" + source.at(strPath);
        made->strSource = strPath;
        return made;
    }
    void SendPrepared(SyncPrepared &prepared, const std::string &strDestPath, bool bReplace) override {
        Check("encode", strDestPath);
        EXPECT_EQ(bReplace, dest.count(strDestPath) == 1) << strDestPath;
        dest[strDestPath] = static_cast<Encoding &>(prepared).strData;
        const std::string &strSource = static_cast<Encoding &>(prepared).strSource;
        if (sourceTimes.count(strSource) && bDestKeepsTimes) destTimes[strDestPath] = sourceTimes[strSource];
    }
    void DeleteFile(const std::string &strPath) override {
        Check("delete", strPath);
        ASSERT_TRUE(dest.count(strPath) && dest[strPath] != kDir) << strPath;
        dest.erase(strPath);
    }
    void DeleteDirectory(const std::string &strPath) override {
        Check("rmdir", strPath);
        ASSERT_TRUE(List(dest, strPath).empty()) << strPath << " is not empty";
        dest.erase(strPath);
    }
};

SyncSummary Sync(FakeTrees &trees, bool bDelete = false, bool bChecksum = false, bool bDryRun = false) {
    SyncOptions options;
    options.bDelete = bDelete;
    options.bChecksum = bChecksum;
    options.bDryRun = bDryRun;
    options.bQuiet = true;
    return RunSync(trees, options);
}

Tree Music() {
    return {{"a.mp3", "aaaa"}, {"Album", kDir}, {"Album/01.mp3", "one"}, {"Album/02.mp3", "two!"},
            {"Album/Disc 2", kDir}, {"Album/Disc 2/01.mp3", "x"}, {"empty", kDir}};
}

}  // namespace

TEST(Sync, CopiesWhatIsMissingAndASecondRunCopiesNothing) {
    FakeTrees trees;
    trees.source = Music();
    trees.dest = {{"a.mp3", "bbbb"}, {"ALBUM", kDir}, {"ALBUM/01.MP3", "one"}, {"ALBUM/02.mp3", "2"}, {"other", "o"}};
    SyncSummary first = Sync(trees);
    EXPECT_EQ(first.nCopied, 2);   // Album/02.mp3 (size), Album/Disc 2/01.mp3 (missing)
    EXPECT_EQ(first.nSkipped, 2);  // a.mp3 and 01.mp3: same size
    EXPECT_EQ(first.nFailed, 0);
    EXPECT_EQ(first.qwBytes, 5u);
    EXPECT_EQ(trees.dest["ALBUM/02.mp3"], "two!");         // the destination's spelling is kept
    EXPECT_EQ(trees.dest["ALBUM/Disc 2/01.mp3"], "x");
    EXPECT_EQ(trees.dest["empty"], kDir);
    EXPECT_EQ(trees.dest["other"], "o");                    // no --delete: kept
    EXPECT_EQ(trees.dest["a.mp3"], "bbbb");                 // same size, no --checksum
    // Each destination directory was listed once; the ones made were not listed.
    EXPECT_EQ(trees.destListings[""], 1);
    EXPECT_EQ(trees.destListings["ALBUM"], 1);
    EXPECT_EQ(trees.destListings.count("ALBUM/Disc 2"), 0u);

    trees.log.clear();
    SyncSummary second = Sync(trees);
    EXPECT_EQ(second.nCopied, 0);
    EXPECT_EQ(second.nSkipped, 4);
    EXPECT_TRUE(trees.log.empty());
}

TEST(Sync, ChecksumComparesContentsOfFilesOfTheSameSize) {
    FakeTrees trees;
    trees.source = {{"same", "abcd"}, {"changed", "abcd"}};
    trees.dest = {{"same", "abcd"}, {"changed", "abXd"}};
    EXPECT_EQ(Sync(trees).nCopied, 0);
    SyncSummary summary = Sync(trees, false, true);
    EXPECT_EQ(summary.nCopied, 1);
    EXPECT_EQ(summary.nSkipped, 1);
    EXPECT_EQ(trees.dest["changed"], "abcd");
}

// FAT dates and times, as the two trees carry them: 2021-06-01 and a time of day.
constexpr unsigned int kJune1 = ((2021 - 1980) << 9) | (6 << 5) | 1;
constexpr unsigned int At(unsigned int nHour, unsigned int nMinute, unsigned int nSecond) {
    return kJune1 << 16 | (nHour << 11) | (nMinute << 5) | (nSecond / 2);
}

TEST(Sync, AFileDiffersInSizeThenContentsOrTimeAsFatKeepsIt) {
    auto entry = [](unsigned long long qwSize, unsigned int dwWhen) {
        SyncEntry e{"f", false, qwSize};
        e.wFatDate = static_cast<unsigned short>(dwWhen >> 16);
        e.wFatTime = static_cast<unsigned short>(dwWhen & 0xFFFF);
        return e;
    };
    struct Case {
        const char *lpszWhat;
        SyncEntry source, dest;
        bool bChecksum, bTimes, bSameContents;
        SyncDifference expected;
    } const kCases[] = {
        {"same size and time", entry(4, At(10, 0, 0)), entry(4, At(10, 0, 0)), false, true, true, SyncDifference::None},
        {"the next step", entry(4, At(10, 0, 2)), entry(4, At(10, 0, 0)), false, true, true, SyncDifference::Time},
        {"another day", entry(4, At(10, 0, 0) + (1 << 16)), entry(4, At(10, 0, 0)), false, true, true,
         SyncDifference::Time},
        {"size first", entry(5, At(10, 0, 0)), entry(4, At(10, 0, 0)), false, true, true, SyncDifference::Size},
        {"a destination that keeps no times", entry(4, At(11, 0, 0)), entry(4, At(10, 0, 0)), false, false, true,
         SyncDifference::None},
        {"a time not known", entry(4, At(11, 0, 0)), entry(4, 0), false, true, true, SyncDifference::None},
        {"checksum: contents, not times", entry(4, At(11, 0, 0)), entry(4, At(10, 0, 0)), true, true, true,
         SyncDifference::None},
        {"checksum: other contents", entry(4, At(10, 0, 0)), entry(4, At(10, 0, 0)), true, true, false,
         SyncDifference::Contents},
    };
    for (const Case &c : kCases) {
        int nRead = 0;
        SyncDifference got = FileDifference(c.source, c.dest, c.bChecksum, c.bTimes, [&] {
            ++nRead;
            return c.bSameContents;
        });
        EXPECT_EQ(static_cast<int>(c.expected), static_cast<int>(got)) << c.lpszWhat;
        EXPECT_EQ(c.bChecksum && c.expected != SyncDifference::Size ? 1 : 0, nRead) << c.lpszWhat;
    }
}

TEST(Sync, ATouchedFileOfTheSameSizeIsCopiedWithItsTime) {
    FakeTrees trees;
    trees.source = {{"same", "abcd"}, {"touched", "abcd"}, {"edited", "abXd"}};
    trees.dest = {{"same", "abcd"}, {"touched", "abcd"}, {"edited", "abcd"}};
    trees.sourceTimes = {{"same", At(9, 0, 0)}, {"touched", At(9, 30, 0)}, {"edited", At(9, 0, 4)}};
    trees.destTimes = {{"same", At(9, 0, 0)}, {"touched", At(9, 0, 0)}, {"edited", At(9, 0, 0)}};
    SyncSummary first = Sync(trees);
    EXPECT_EQ(first.nCopied, 2);  // touched and edited
    EXPECT_EQ(trees.dest["edited"], "abXd");
    EXPECT_EQ(Sync(trees).nCopied, 0);  // the copies took the source's times
    // A destination that keeps no times is compared by size alone.
    trees.sourceTimes["same"] = At(12, 0, 0);
    trees.bDestKeepsTimes = false;
    EXPECT_EQ(Sync(trees).nCopied, 0);
}

TEST(Sync, ASourceNameMatchesTheNameTheDestinationKeepsForIt) {
    FakeTrees trees;
    trees.source = {{"Long name.mp3", "1234"}, {"other.mp3", "o"}};
    trees.dest = {{"LONGNAME.MP3", "12"}, {"OTHER.MP3", "o"}};
    trees.keptNames = {{"Long name.mp3", "LONGNAME.MP3"}};
    SyncSummary summary = Sync(trees, true);
    EXPECT_EQ(summary.nCopied, 1);
    EXPECT_EQ(summary.nDeleted, 0);
    EXPECT_EQ(summary.nFailed, 0);
    Tree expected = {{"LONGNAME.MP3", "1234"}, {"OTHER.MP3", "o"}};
    EXPECT_EQ(trees.dest, expected);
}

TEST(Sync, ADirectoryLeftByAFileThatCouldNotGoFailsOfThatFilesKind) {
    FakeTrees trees;
    trees.source = {{"keep", "k"}};
    trees.dest = {{"keep", "k"}, {"old", kDir}, {"old/held", "h"}};
    trees.failing = {"old/held"};
    trees.nFailingExit = kExitHostFile;  // a file on this computer that could not be removed
    SyncSummary summary = Sync(trees, true);
    EXPECT_EQ(summary.nFailed, 2);  // old/held, and old that still holds it
    EXPECT_EQ(summary.nWorstExit, kExitHostFile);
}

TEST(Sync, DeleteRemovesOnlyWhatTheSourceLacksContentsFirst) {
    FakeTrees trees;
    trees.source = {{"keep", "k"}, {"dir", kDir}, {"dir/keep", "k"}, {"clash", "file"}};
    trees.dest = {{"keep", "k"},       {"gone", "g"},        {"dir", kDir},         {"dir/keep", "k"},
                  {"dir/gone", "g"},   {"old", kDir},        {"old/a", "1"},        {"old/sub", kDir},
                  {"old/sub/b", "2"},  {"clash", kDir},      {"clash/inside", "i"}};
    SyncSummary summary = Sync(trees, true);
    EXPECT_EQ(summary.nDeleted, 6);  // gone, dir/gone, old/a, old/sub/b, old/sub, old
    EXPECT_EQ(summary.nFailed, 1);   // clash: a directory where the source has a file
    EXPECT_EQ(summary.nWorstExit, kExitNotFound);
    Tree expected = {{"keep", "k"}, {"dir", kDir}, {"dir/keep", "k"}, {"clash", kDir}, {"clash/inside", "i"}};
    EXPECT_EQ(trees.dest, expected);
    // Contents went before their directory.
    auto at = [&](const std::string &s) { return std::find(trees.log.begin(), trees.log.end(), s) - trees.log.begin(); };
    EXPECT_LT(at("delete old/sub/b"), at("rmdir old/sub"));
    EXPECT_LT(at("rmdir old/sub"), at("rmdir old"));
}

TEST(Sync, GoesOnPastFailuresAndDoesNotTryWhatLiesUnderADirectoryNotMade) {
    FakeTrees trees;
    trees.source = Music();
    trees.source["b.mp3"] = "bb";
    trees.failing = {"a.mp3", "Album"};
    trees.dest = {{"old", kDir}, {"old/x", "x"}};
    trees.failing.insert("old/x");
    SyncSummary summary = Sync(trees, true);
    EXPECT_EQ(summary.nCopied, 1);  // b.mp3
    EXPECT_EQ(trees.dest["b.mp3"], "bb");
    EXPECT_EQ(trees.dest["empty"], kDir);
    // a.mp3, Album, its three files, its sub-directory, old/x, old (still holds x).
    EXPECT_EQ(summary.nFailed, 8);
    EXPECT_EQ(summary.nWorstExit, kExitTransfer);
    for (const std::string &strStep : trees.log) EXPECT_EQ(strStep.find("Album/"), std::string::npos) << strStep;
    EXPECT_EQ(std::count(trees.log.begin(), trees.log.end(), "rmdir old"), 0);
    EXPECT_EQ(trees.dest["old/x"], "x");
}

TEST(Sync, DryRunChangesNothingAndCountsWhatARunWouldDo) {
    FakeTrees trees;
    trees.source = Music();
    trees.dest = {{"stale", "s"}};
    Tree before = trees.dest;
    SyncSummary dry = Sync(trees, true, false, true);
    EXPECT_EQ(trees.dest, before);
    EXPECT_TRUE(trees.log.empty());
    SyncSummary real = Sync(trees, true);
    EXPECT_EQ(dry.nCopied, real.nCopied);
    EXPECT_EQ(dry.nDeleted, real.nDeleted);
    EXPECT_EQ(dry.qwBytes, real.qwBytes);
    EXPECT_EQ(real.nCopied, 4);
    EXPECT_EQ(SyncSummaryText(dry, true).find("would copy 4"), 0u);
}

TEST(Sync, NamesThePlayerCannotHoldAndNamesThatDifferOnlyInCaseAreSkipped) {
    FakeTrees trees;
    trees.source = {{"a:b", "x"}, {"Song", "1"}, {"song", "2"}, {"ok", "3"}};
    SyncSummary summary = Sync(trees);
    EXPECT_EQ(summary.nCopied, 2);  // ok, and one of Song and song
    EXPECT_EQ(summary.nFailed, 2);
    EXPECT_EQ(summary.nWorstExit, kExitNotFound);
    EXPECT_EQ(trees.dest.count("a:b"), 0u);
    EXPECT_EQ(trees.dest.size(), 2u);
}

TEST(Sync, SeveralEncodersLandWhatOneLandsAndAFailedEncodeIsSkipped) {
    auto library = [] {
        Tree tree{{"Album", kDir}, {"Album/keep.mp3", "as it is"}, {"Blocked", kDir}, {"Blocked/01.flac", "b"}};
        for (int n = 1; n <= 9; ++n) tree["Album/0" + std::to_string(n) + ".flac"] = std::string(n, 'x');
        return tree;
    };
    std::map<int, FakeTrees> runs;
    std::map<int, SyncSummary> summaries;
    for (int nJobs : {1, 4}) {
        FakeTrees &trees = runs[nJobs];
        trees.source = library();
        trees.failing = {"Blocked"};                    // its encode is not wanted
        trees.failingEncodes = {"Album/04.flac"};
        for (const auto &[strPath, strData] : trees.source) trees.sourceTimes[strPath] = 0x5A210000u + strData.size();
        SyncOptions options;
        options.bQuiet = true;
        options.nJobs = nJobs;
        summaries[nJobs] = RunSync(trees, options);
        // The directory first, then its files, each encoded file once its encode ended.
        EXPECT_EQ(trees.log.front(), "mkdir Album") << nJobs;
        EXPECT_EQ(std::count(trees.log.begin(), trees.log.end(), "encode Album/09.mp3"), 1) << nJobs;
        EXPECT_EQ(std::count(trees.log.begin(), trees.log.end(), "encode Album/04.mp3"), 0) << nJobs;
    }
    EXPECT_EQ(runs[4].dest, runs[1].dest);
    EXPECT_EQ(runs[4].destTimes, runs[1].destTimes);
    EXPECT_EQ(runs[4].dest.at("Album/02.mp3"), "mp3:xx");
    EXPECT_EQ(runs[4].dest.count("Album/04.mp3"), 0u);
    for (const SyncSummary &summary : {summaries[1], summaries[4]}) {
        EXPECT_EQ(summary.nEncoded, 8);
        EXPECT_EQ(summary.nCopied, 1);
        EXPECT_EQ(summary.nFailed, 3);  // the directory not made, the file under it, the encode that failed
        EXPECT_EQ(summary.nWorstExit, kExitTransfer);
    }
    // Under the directory that could not be made nothing was sent (its encode, if it
    // began, was dropped), and a second run encodes nothing that landed.
    EXPECT_EQ(runs[4].dest.count("Blocked/01.mp3"), 0u);
    runs[4].failing.clear();
    runs[4].log.clear();
    SyncOptions again;
    again.bQuiet = true;
    again.nJobs = 4;
    SyncSummary second = RunSync(runs[4], again);
    EXPECT_EQ(second.nEncoded, 1);  // Blocked/01, its directory made now; Album/04 fails again
    EXPECT_EQ(second.nFailed, 1);
    EXPECT_EQ(second.nSkipped, 9);
}

TEST(Sync, FilesTheDestinationKeepsUnderOneNameClashWhicheverEncodeEndsFirst) {
    // Firmware that keeps short names only stores all three as INTROLON.MP3: the first
    // in the library's order goes, the others are skipped before anything is sent.
    for (int nJobs : {1, 4}) {
        FakeTrees trees;
        trees.source = {{"Intro Long A.flac", "a"}, {"Intro Long B.flac", "b"}, {"Intro Long C.mp3", "c"}};
        for (const char *lpszName : {"Intro Long A.mp3", "Intro Long B.mp3", "Intro Long C.mp3"})
            trees.keptNames[lpszName] = "INTROLON.MP3";
        SyncOptions options;
        options.bQuiet = true;
        options.nJobs = nJobs;
        SyncSummary summary = RunSync(trees, options);
        EXPECT_EQ(trees.dest, (Tree{{"Intro Long A.mp3", "mp3:a"}})) << nJobs;
        EXPECT_EQ(summary.nFailed, 2) << nJobs;
        EXPECT_EQ(summary.nWorstExit, kExitNotFound) << nJobs;
    }
}

TEST(Batch, TheWorstExitCodeWinsAndAnInterruptEndsTheBatch) {
    EXPECT_EQ(WorseExit(kExitUsage, kExitTransfer), kExitTransfer);
    EXPECT_EQ(WorseExit(kExitNoPlayer, kExitHostFile), kExitNoPlayer);
    EXPECT_EQ(WorseExit(kExitOk, kExitUsage), kExitUsage);
    EXPECT_EQ(WorseExit(kExitNotFound, kExitRefused), kExitRefused);
    Batch batch(true);
    int nRan = 0;
    EXPECT_FALSE(batch.Run([] { throw Failure{kExitNotFound, "x"}; }));
    EXPECT_TRUE(batch.Run([&] { ++nRan; }));
    EXPECT_FALSE(batch.Run([] { throw Failure{kExitTransfer, "y"}; }));
    EXPECT_FALSE(batch.Run([] { throw Failure{kExitUsage, "z"}; }));
    EXPECT_EQ(nRan, 1);
    EXPECT_EQ(batch.Failures(), 3);
    EXPECT_EQ(batch.Finish("put"), kExitTransfer);
    EXPECT_THROW(batch.Run([] { throw Failure{kExitInterrupted, "stop"}; }), Failure);
}
