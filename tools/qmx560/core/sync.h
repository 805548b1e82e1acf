// sync.h - keeping a folder and the player in step (qmx560 sync SRC DEST): the
// plan made from the two trees (what is missing, or differs as FileDifference
// tells: in size, in modification time, or with --checksum in contents; the
// directories to make; with --delete what the source lacks inside DEST) and its run, which goes on past failures and ends in a
// summary. Both trees are reached through SyncTrees, so planning and running need
// no player (the client's own implementations are in sync_trees.cpp). With
// --transcode the source tree says which files go as they are, which are encoded
// (under the name the encoder gives them) and which stay behind; with several
// encoders (--jobs) the encodes run on worker threads beside the sends, each file
// sent once its encode is whole, in the plan's order where it can.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "session.h"

namespace qmx560::cli {

// One name in a directory of either tree.
struct SyncEntry {
    std::string strName;
    bool bDirectory = false;
    unsigned long long qwSize = 0;
    // Neither a file nor a directory to copy or delete (on this computer: a FIFO,
    // a device, a link to a folder, or in the destination any link): left alone.
    bool bSpecial = false;
    // Files: the modification time as FAT keeps it (local time, two-second steps,
    // core/fat_time's encoding); date 0 when it is not known.
    unsigned short wFatDate = 0, wFatTime = 0;
};

// How a source file goes to the destination.
enum class SyncSend {
    AsIs,    // copied, under its own name
    Encode,  // encoded, under another name; its size and bytes are not the copy's
    Rewrite, // written anew under its own name (a playlist whose entries are renamed): as Encode, times alone tell
    Not,     // left out (not audio): its name there is neither sent nor deleted
};

// A file made on this computer for a copy, ahead of its send (an encoding in a
// private folder of its own, which goes with it).
class SyncPrepared {
public:
    virtual ~SyncPrepared() = default;
    unsigned long long qwSize = 0;  // the file made, in bytes
};

// The two trees of a sync, by paths relative to their tops ("" is the top itself,
// "a/b" a name in a directory). Every call may throw Failure.
class SyncTrees {
public:
    virtual ~SyncTrees() = default;
    virtual std::vector<SyncEntry> ListSource(const std::string &strDir) = 0;
    virtual std::vector<SyncEntry> ListDest(const std::string &strDir) = 0;
    // Why a source name cannot be made in the destination, "" when it can.
    virtual std::string Unholdable(const std::string &strName) = 0;
    // --checksum: whether two files of the same size hold the same bytes.
    virtual bool SameContents(const std::string &strPath) = 0;
    // Whether the destination keeps the modification time a copy is given (the
    // player from firmware 1.3; older firmware dates a file when it arrives).
    virtual bool KeepsTimes() { return true; }
    // The name the destination keeps for a source name (firmware that keeps short
    // names only stores the short name the library makes of a long one).
    virtual std::string KeptName(const std::string &strName) { return strName; }
    // How source file strName goes, and under which name (*lpSentName) it is sent.
    virtual SyncSend Sends(const std::string &strName, std::string *lpSentName) {
        *lpSentName = strName;
        return SyncSend::AsIs;
    }
    // A file the destination holds encoded or rewritten (strDestPath, its entry
    // dest) that the times take as up to date: whether it was made with other
    // settings than the source would be sent with now, so it goes again.
    virtual bool MadeOtherwise(const std::string & /*strPath*/, const std::string & /*strDestPath*/,
                               const SyncEntry & /*dest*/) {
        return false;
    }
    virtual void MakeDirectory(const std::string &strPath) = 0;
    // Copies source file strPath to strDestPath; bReplace: a file of that name is
    // there already (the two paths differ where the trees spell a name in other cases).
    virtual void Copy(const std::string &strPath, const std::string &strDestPath, const SyncEntry &source,
                      bool bReplace) = 0;
    // An encoded copy (SyncSend::Encode) in two halves, so that encodes run beside
    // the sends: Prepare makes the file, on a worker thread (it may be called on
    // several at once, and touches neither the session nor the library); SendPrepared
    // sends what it made, on the session's thread. Copy does both in turn.
    virtual std::unique_ptr<SyncPrepared> Prepare(const std::string &strPath, const std::string &strDestPath);
    virtual void SendPrepared(SyncPrepared &prepared, const std::string &strDestPath, bool bReplace);
    virtual void DeleteFile(const std::string &strPath) = 0;
    virtual void DeleteDirectory(const std::string &strPath) = 0;  // emptied first
    // The batch's progress: called once before the first copy with the count and
    // total size of the files to copy, and for each planned copy that was not tried
    // (its directory could not be made).
    virtual void BeginCopies(int /*nFiles*/, unsigned long long /*qwBytes*/) {}
    virtual void NotCopied(unsigned long long /*qwBytes*/) {}
    // The encodes made beside the sends: nEnded of nEncodes so far, and the bytes
    // the copies send in all as now known (an encoding's size is known once it is
    // made); and the run waiting for one, strLabel naming it ("" when it waits no more).
    virtual void Encoded(int /*nEnded*/, int /*nEncodes*/, unsigned long long /*qwBytes*/) {}
    virtual void Waiting(const std::string & /*strLabel*/) {}
};

struct SyncOptions {
    bool bChecksum = false;
    bool bDelete = false;
    bool bDryRun = false;
    bool bQuiet = false;
    bool bDestMissing = false;  // the destination's top is not there yet (a dry run does not make it)
    bool bTranscode = false;    // the summary counts what was encoded
    // The encodes run at once: 1, each in its turn before its send; more, on worker
    // threads (Prepare) beside the sends.
    int nJobs = 1;
    // Called once, on the session's thread, before the first step is taken (a dry
    // run's too) and before the plan's problems are told, while the encodes already
    // run: what must be answered before anything is sent (it throws to stop the run).
    std::function<void()> beforeChanges;
};

enum class SyncAction {
    MakeDirectory,
    Copy,             // missing in the destination
    Replace,          // differs (FileDifference)
    DeleteFile,       // --delete: the source lacks it
    DeleteDirectory,  // --delete: the source lacks it (its contents come first)
};

struct SyncStep {
    SyncAction action;
    std::string strPath;      // in the source (empty for deletions)
    std::string strDestPath;  // in the destination
    SyncEntry source;         // deletions: the destination's entry
    SyncSend send = SyncSend::AsIs;  // copies: as they are, encoded or rewritten on the way
};

struct SyncPlan {
    std::vector<SyncStep> steps;  // deletions first (contents before directories), then in tree order
    int nUpToDate = 0;            // files that are the same on both sides
    bool bUntimedEncodes = false;  // encoded files taken as up to date where the destination keeps no times
    std::vector<Failure> problems;  // names skipped while planning (not holdable, clashes, listings that failed)
};

// How a destination file differs from the source's: the one rule a sync copies
// by. Sizes first; then, with --checksum, the contents (sameContents reads
// them); else the modification times as FAT keeps them, when the destination
// keeps times (bTimes) and both are known. A time is FAT's: two times in one
// two-second step are the same. bSameBytes false: the destination holds the
// source encoded, so neither size nor contents can be compared: only the times
// tell (none when the destination keeps none).
enum class SyncDifference { None, Size, Time, Contents };
SyncDifference FileDifference(const SyncEntry &source, const SyncEntry &dest, bool bChecksum, bool bTimes,
                              const std::function<bool()> &sameContents, bool bSameBytes = true);

// Walks both trees (each destination directory listed once; one that must be made
// is not listed) and returns what to do.
SyncPlan PlanSync(SyncTrees &trees, const SyncOptions &options);

struct SyncSummary {
    int nCopied = 0;
    int nEncoded = 0;
    int nSkipped = 0;  // up to date
    int nDeleted = 0;
    int nFailed = 0;
    unsigned long long qwBytes = 0;
    int nWorstExit = 0;
};

// Plans and runs (or with bDryRun prints) a sync: each step is reported on standard
// output ("copy a/b", "delete c"), each failure on standard error, and a step under
// a directory that could not be made fails without being tried. The summary line
// ends it; the result holds its counts and the worst exit code. With nJobs above 1
// every encode begins at once on nJobs workers, in the plan's order; the other
// steps run in their order meanwhile, and an encoded file is sent once its encode
// has ended, the earliest in the plan first (an encode that failed is reported
// then, and the rest goes on). What lands does not depend on that order.
SyncSummary RunSync(SyncTrees &trees, const SyncOptions &options);

// "copied 3, skipped 10, deleted 1, failed 0, 12345 bytes"
// With --transcode: "copied 3, encoded 7, skipped 10, deleted 1, failed 0, 12345 bytes".
std::string SyncSummaryText(const SyncSummary &summary, bool bDryRun, bool bTranscode = false);

}  // namespace qmx560::cli
