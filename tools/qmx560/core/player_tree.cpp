// player_tree.cpp - rm -r, mkdir -p and mv between directories on the player for
// the qmx560 client (see player_tree.h).
#include "player_tree.h"

#include <unistd.h>

#include "host_output.h"
#include "host_tree.h"
#include "messages.h"
#include "reports.h"
#include "transfers.h"

namespace qmx560::cli {

namespace {

// Deletes, creates, renames and moves entries on the player through one Session, whose current
// directory is the state these functions share. The tree functions enter a directory by path
// before they list it or change something in it, and again after a step that led elsewhere. A
// directory move makes the target, copies and checks file by file, recurses into the child
// directories and removes each emptied source last. Failures travel as exceptions: the tree
// removal hands them to a Batch and goes on, while the moves stop and add to the message where the
// data now is.
std::string JoinShown(const std::string &strDir, const std::string &strName) {
    if (strDir.empty()) return strName;
    // With an empty strName the result is strDir with a slash at its end: "/a" gives "/a/", and
    // "/" stays "/". The moves pass that to EnterParent to enter the directory itself.
    return strDir.back() == '/' ? strDir + strName : strDir + "/" + strName;
}

}  // namespace

// Files go first, then each child directory by a recursive call, then the directory itself. A
// failure inside batch.Run does not end the loops; the count taken at the start tells afterwards
// whether something was left.
void RemoveTree(Session &session, Batch &batch, const std::string &strPath) {
    // The added slash makes strPath itself the parent, so this enters the directory. The call
    // without it further down stops one level above.
    session.EnterParent(strPath + "/");
    int nFailedBefore = batch.Failures();
    // From the last file to the first, so the indexes still to come stay as listed.
    Listing listing = session.CachedList();
    // i is tested before it is decremented, so three files give 2, 1, 0, and an empty list ends
    // the loop at once.
    for (size_t i = listing.files.size(); i-- > 0;) {
        Found found;
        found.nIndex = static_cast<int>(i);
        found.entry = listing.files[i];
        std::string strFile = JoinShown(strPath, DisplayName(found.entry));
        if (batch.Run([&] {
                session.EnterParent(strPath + "/");
                session.DeleteFile(found, strFile);
                Say(Text(msg::kDidRm, {strFile}));
            }))
            batch.Count(found.entry.dwFileSize);
    }
    for (const QMX560_ENTRY &entry : listing.directories) {
        std::string strChild = DisplayName(entry);
        // Following "." would recurse into the same directory without end, and ".." would delete
        // what lies beside it in the parent.
        if (strChild == "." || strChild == "..") continue;
        batch.Run([&] { RemoveTree(session, batch, JoinShown(strPath, strChild)); });
    }
    // Compared with the count at the start, so failures from earlier paths in the batch do not
    // keep this directory. The throw ends in the batch.Run of the level above and counts there
    // too: one file that stays in /a/b keeps both /a/b and /a.
    if (batch.Failures() > nFailedBefore)
        throw Failure{kExitRefused, Text(msg::kTreeNotRemoved, {strPath})};
    std::string strLeaf = session.EnterParent(strPath);
    Found found;
    session.Lookup(strLeaf, &found);
    if (!found.bDirectory) throw Failure{kExitNotFound, strPath + ": not a directory"};
    session.RemoveDirectory(found, strPath);
    Say(Text(msg::kDidRmdir, {strPath}));
}

// Walks strPath part by part, from the root or, without a leading slash, from the current
// directory, and enters each part before the next is looked up. strMade carries the path so far
// for the messages: "/a//b/" gives "/a", then "/a/b".
void MakeDirectories(Session &session, const std::string &strPath) {
    std::string strMade = !strPath.empty() && strPath[0] == '/' ? "/" : "";
    if (!strMade.empty()) session.EnterRoot();
    std::string strPart;
    auto step = [&] {
        // Doubled and trailing slashes give an empty part, which like "." leads nowhere new.
        if (strPart.empty() || strPart == ".") return;
        strMade = JoinShown(strMade, strPart);
        // ".." is entered without a look-up, so it is neither checked as a name nor created.
        if (strPart != "..") {
            Found found;
            if (!session.Lookup(strPart, &found, true)) {
                CheckPlayerName(strPart);
                session.MakeDirectory(strPart, strMade);
                Say(Text(msg::kDidMkdir, {strMade}));
            } else if (!found.bDirectory) {
                throw Failure{Fault::kExists, Text(msg::kFileOfThatName, {strMade})};
            }
        }
        session.EnterDirectory(strPart);
    };
    for (char c : strPath) {
        if (c == '/') {
            step();
            strPart.clear();
        } else {
            strPart += c;
        }
    }
    // The last part has no slash after it, so the loop has not handled it. After a trailing slash
    // strPart is empty and this does nothing.
    step();
}

// A file is told by its position, which means something only while both look-ups come from the
// same listing of one directory. Directories are told by their first cluster instead.
bool SameEntry(const Found &a, const Found &b) {
    if (a.bDirectory != b.bDirectory) return false;
    return a.bDirectory ? a.entry.dwFirstCluster == b.entry.dwFirstCluster : a.nIndex == b.nIndex;
}

// The look-up of the new name decides the way: no entry means a plain rename, another entry a
// refusal, and found itself a change of case, which takes the extra steps below.
void RenameHere(Session &session, const Found &found, const std::string &strNewName, const std::string &strShown) {
    CheckPlayerName(strNewName);
    const std::string strWhat = "mv " + strShown;
    Found clash;
    bool bSelf = false;
    if (session.Lookup(strNewName, &clash, true)) {
        if (!SameEntry(clash, found)) throw Failure{Fault::kExists, Text(msg::kExistsOnPlayer, {strNewName})};
        bSelf = true;
    }
    // Tested ahead of the firmware, so "A.TXT" to "A.TXT" is a usage error with either kind, while
    // "A.TXT" to "a.txt" goes on to the next test.
    if (bSelf && DisplayName(found.entry) == strNewName)
        throw Failure{kExitUsage, Text(msg::kMvSameName, {strShown, strNewName})};
    if (bSelf && !session.HasLongNames())
        throw Failure{kExitRefused,
                      Text(msg::kMvCaseOnlyShortNames, {strShown, FirmwareText(session.Firmware())})};
    session.CheckNewName(strNewName, strNewName, &found);
    if (!bSelf) {
        session.Rename(found, strNewName, strWhat);
        return;
    }
    // In case only: in place, else (a player that takes the name for another
    // entry's) through an interim name that no entry answers to.
    try {
        session.Rename(found, strNewName, strWhat);
        return;
    } catch (const Failure &failure) {
        const LibraryError *lpError = failure.Library();
        // Just this one code means that the player saw a clash with the entry's own name. Other
        // failures go on to the caller unchanged.
        if (lpError == nullptr || lpError->nError != QMX560USB_ERR_INTERNAL ||
            lpError->nInternal != QMX560INT_ERR_FILE_EXIST)
            throw;
    }
    std::string strInterim;
    // Up to 100 names are tried, counting up from the process id: with id 4321, qmx560-mv-4321.tmp
    // and then qmx560-mv-4322.tmp. The first that no entry has is kept.
    for (unsigned int n = 0; n < 100 && strInterim.empty(); ++n) {
        std::string strTry = "qmx560-mv-" + std::to_string(getpid() + n) + ".tmp";
        Found taken;
        if (!session.Lookup(strTry, &taken, true)) strInterim = strTry;
    }
    if (strInterim.empty()) throw Failure{kExitNotFound, std::string(msg::kNoInterimName)};
    session.Rename(found, strInterim, strWhat);
    try {
        // found still describes the entry under its old name, so the second rename takes a fresh
        // look-up.
        Found interim;
        session.Lookup(strInterim, &interim);
        session.Rename(interim, strNewName, strWhat);
    } catch (Failure &failure) {
        // The failure is caught by reference, so the added text goes along when throw passes the
        // same object on.
        failure.Append("\n" + Text(msg::kMvLeftUnder, {strShown, JoinShown(session.Here(), strInterim)}));
        throw;
    }
}

// The session switches between the two directories, because GetFile, PutFile and Lookup are given
// bare names. Of source only the entry's name and size are used, not nIndex, so a caller may leave
// the index unset.
void MoveFileAcross(Session &session, const std::string &strFromDir, const Found &source,
                    const std::string &strToDir, const std::string &strName, const std::string &strShown) {
    const std::string strLeaf = DisplayName(source.entry);
    const std::string strWhat = "mv " + strShown;
    session.EnterParent(JoinShown(strToDir, ""));
    CheckPlayerName(strName);
    std::string strTo = JoinShown(strToDir, strName);
    Found clash;
    // Looked up before the file is read, so a taken name costs no transfer.
    if (session.Lookup(strName, &clash, true)) throw Failure{Fault::kExists, Text(msg::kExistsOnPlayer, {strTo})};

    // The copy: read, sent, read back and compared.
    TempDir temp;
    std::string strCopy = temp.Path() + "/" + "copy";
    std::string strBack = temp.Path() + "/" + "back";
    const GetOptions quiet{false, true};
    session.EnterParent(JoinShown(strFromDir, ""));
    GetFile(session, strLeaf, strCopy, GetOptions{true, true}, strWhat);  // the copy keeps the entry's time
    session.EnterParent(JoinShown(strToDir, ""));
    try {
        PutFile(session, strCopy, strName, false, strShown, true, nullptr, strWhat, true);
    } catch (Failure &failure) {
        failure.Append("; " + Text(msg::kMvNotMoved, {strShown}));
        throw;
    }
    // From here a file stands under the new name, so failures up to the comparison also tell what
    // stays on the player.
    std::string strLeft = Text(msg::kMvLeftAsIs, {strShown, strTo});
    try {
        session.List();  // a fresh listing: the copy as the player holds it
        GetFile(session, strName, strBack, quiet, strWhat);
    } catch (Failure &failure) {
        failure.Append(strLeft);
        throw;
    }
    if (!SameLocalContents(strCopy, strBack))
        throw Failure{kExitTransfer, Text(msg::kMvCopyDiffers, {strShown}) + strLeft};

    // Only now the original goes, found afresh and by its size.
    std::string strKept = Text(msg::kMvInBoth, {JoinShown(strFromDir, strLeaf), strTo});
    session.EnterParent(JoinShown(strFromDir, ""));
    session.List();
    Found again;
    session.Lookup(strLeaf, &again);
    // The delete uses the position from the listing just read, not one from before the transfers.
    // If the size went from 1000 to 1200 bytes meanwhile, or the name is now a directory's,
    // nothing is deleted and both entries stay.
    if (again.bDirectory || again.entry.dwFileSize != source.entry.dwFileSize)
        throw Failure{kExitRefused, Text(msg::kMvOriginalChanged, {strShown}) + strKept};
    try {
        session.DeleteFile(again, strShown);
    } catch (Failure &failure) {
        failure.Append(strKept);
        throw;
    }
}

namespace {

// The contents of directory strFrom moved into directory strTo (both there),
// each emptied directory removed after them.
void MoveContents(Session &session, const std::string &strFrom, const std::string &strTo) {
    session.EnterParent(strFrom + "/");
    Listing listing = session.List();
    for (const QMX560_ENTRY &entry : listing.files) {
        Found file;
        file.entry = entry;
        MoveFileAcross(session, strFrom, file, strTo, DisplayName(entry), JoinShown(strFrom, DisplayName(entry)));
    }
    for (const QMX560_ENTRY &entry : listing.directories) {
        std::string strChild = DisplayName(entry);
        if (strChild == "." || strChild == "..") continue;
        // The previous file move or recursion left the session on the source side, so the target
        // is entered again first.
        session.EnterParent(strTo + "/");
        session.MakeDirectory(strChild, JoinShown(strTo, strChild));
        MoveContents(session, JoinShown(strFrom, strChild), JoinShown(strTo, strChild));
    }
    // A failure above throws past this point, so it is reached when everything listed has been
    // moved. The session goes to the parent, since the emptied directory is looked up and removed
    // from there.
    std::string strLeaf = session.EnterParent(strFrom);
    Found emptied;
    session.Lookup(strLeaf, &emptied);
    if (!emptied.bDirectory) throw Failure{kExitNotFound, Text(msg::kNotADirectory, {strFrom})};
    session.RemoveDirectory(emptied, strFrom);
}

}  // namespace

void MoveTreeAcross(Session &session, const std::string &strFromDir, const Found &source,
                    const std::string &strToDir, const std::string &strName, const std::string &strShown) {
    const std::string strFrom = JoinShown(strFromDir, DisplayName(source.entry));
    const std::string strTo = JoinShown(strToDir, strName);
    // The slash keeps siblings apart: with "/music" as the source, a target in "/music/live"
    // begins with "/music/" and is refused, while "/music2" differs in the seventh character and
    // passes.
    if (strToDir == strFrom || strToDir.compare(0, strFrom.size() + 1, strFrom + "/") == 0)
        throw Failure{kExitUsage, Text(msg::kMvIntoItself, {strShown, strTo})};
    session.EnterParent(JoinShown(strToDir, ""));
    CheckPlayerName(strName);
    Found clash;
    if (session.Lookup(strName, &clash, true)) throw Failure{Fault::kExists, Text(msg::kExistsOnPlayer, {strTo})};
    // Outside the try block: when the target cannot be made nothing has moved yet, so the text
    // about a stopped move would not fit.
    session.MakeDirectory(strName, strTo);
    try {
        MoveContents(session, strFrom, strTo);
    } catch (Failure &failure) {
        failure.Append("\n" + Text(msg::kMvTreeStopped, {strShown, strTo, strFrom}));
        throw;
    }
}

}  // namespace qmx560::cli
