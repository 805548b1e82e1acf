// transfers.h - one file between this computer and the player for the qmx560
// client: put under the name the player keeps (through an interim name when a file
// is replaced or the firmware keeps short names only), the clean-up of a put that
// did not finish (the one entry it made, or nothing), and get into any destination.
#pragma once

#include <sys/stat.h>

#include <string>

#include "session.h"

namespace qmx560::cli {

// Sends host file strLocal into the current directory of the player as strName
// (a name CannotHold accepts). strShown names the source in reports ("-"
// for standard input). Throws Failure; a put that fails or is cancelled deletes
// only the entry it made, and only when a fresh listing proves which one it is:
// otherwise the report names the file that may hold a partial copy. bSilent: no
// report of what was done (the caller makes its own). lpKnown: the host file's
// status as the caller just read it (a batch looks at each file once). strWhat:
// what a failure names ("put " and strShown when empty; a move names itself).
// bKeepTime: the player's entry takes the host file's modification time, as cp -p
// keeps it, where the firmware keeps times (1.3 and later; older firmware dates a
// file when it arrives): a replacement's at once, a new file's with KeepSentTimes.
void PutFile(Session &session, const std::string &strLocal, const std::string &strName, bool bForce,
             const std::string &strShown, bool bSilent = false, const struct stat *lpKnown = nullptr,
             const std::string &strWhat = "", bool bKeepTime = false);

// The times the puts of this run owe new files (bKeepTime): each entry is handed
// back under its own name with its time, from one fresh listing of its directory
// for all of them. A command calls it once its files are sent (put, sync and mv
// do); a run that ends before it leaves them dated when they arrived. Throws a
// Failure that names the files that keep that date.
void KeepSentTimes(Session &session);

struct GetOptions {
    bool bSetTime = true;  // the file written takes the modification time of the player's entry
    bool bSilent = false;  // no report of what was done
    // strLocal is a private file of the caller's, written in place as the data
    // arrives (the caller may read it meanwhile); on a failure it holds a part.
    bool bIntoOwnFile = false;
};
// Copies file strName of the current directory to strLocal (a path, or "-" for
// standard output), as HostOutput writes. Throws Failure.
// strWhat: what a failure names ("get NAME" when empty).
void GetFile(Session &session, const std::string &strName, const std::string &strLocal, GetOptions options = {},
             const std::string &strWhat = "");

// What a fresh listing says of the entry a put made, which the player named
// nIndex (the download's progress window shows it) and the put sent as strSent.
enum class Made {
    Found,   // the file at nIndex, and no other, shows the name: it is the one
    Absent,  // no file shows the name: the player dropped what it had received
    Unsure,  // no complete listing, or the name is not the file at nIndex alone
};
Made FindMade(Session &session, const std::string &strSent, int nIndex, Found *lpFound);

}  // namespace qmx560::cli
