// player_tree.cpp - rm -r, mkdir -p and mv between directories on the player for
// the qmx560 client (see player_tree.h).
#include "player_tree.h"

#include "host_output.h"
#include "host_tree.h"
#include "messages.h"
#include "reports.h"
#include "transfers.h"

namespace qmx560::cli {

namespace {

std::string JoinShown(const std::string &strDir, const std::string &strName) {
    if (strDir.empty()) return strName;
    return strDir.back() == '/' ? strDir + strName : strDir + "/" + strName;
}

}  // namespace

void RemoveTree(Session &session, Batch &batch, const std::string &strPath) {
    session.EnterParent(strPath + "/");
    int nFailedBefore = batch.Failures();
    // From the last file to the first, so the indexes still to come stay as listed.
    Listing listing = session.CachedList();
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
        if (strChild == "." || strChild == "..") continue;
        batch.Run([&] { RemoveTree(session, batch, JoinShown(strPath, strChild)); });
    }
    if (batch.Failures() > nFailedBefore)
        throw Failure{kExitRefused, Text(msg::kTreeNotRemoved, {strPath})};
    std::string strLeaf = session.EnterParent(strPath);
    Found found;
    session.Lookup(strLeaf, &found);
    if (!found.bDirectory) throw Failure{kExitNotFound, strPath + ": not a directory"};
    session.RemoveDirectory(found, strPath);
    Say(Text(msg::kDidRmdir, {strPath}));
}

void MakeDirectories(Session &session, const std::string &strPath) {
    std::string strMade = !strPath.empty() && strPath[0] == '/' ? "/" : "";
    if (!strMade.empty()) session.EnterRoot();
    std::string strPart;
    auto step = [&] {
        if (strPart.empty() || strPart == ".") return;
        strMade = JoinShown(strMade, strPart);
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
    step();
}

bool MoveAcross(Session &session, const std::string &strOld, const std::string &strNew, std::string *lpstrName) {
    // The file, and the absolute path of its directory.
    std::string strLeaf = session.EnterParent(strOld);
    if (strLeaf.empty()) throw Failure{kExitUsage, strOld + ": name a file"};
    Found source;
    session.Lookup(strLeaf, &source);
    if (source.bDirectory)
        throw Failure{kExitUsage, Text(msg::kMvDirectoryAcross, {strOld})};
    std::string strFromDir = session.CurrentDirectory();
    std::string strName = DisplayName(source.entry);
    session.Restore();

    // Where it goes: into NEW when NEW is a directory, else under NEW's name.
    std::string strNewLeaf = session.EnterParent(strNew);
    if (!strNewLeaf.empty()) {
        Found target;
        if (session.Lookup(strNewLeaf, &target, true)) {
            if (!target.bDirectory) throw Failure{Fault::kExists, strNew + ": exists on the player"};
            session.EnterDirectory(strNewLeaf);
        } else {
            strName = strNewLeaf;
        }
    }
    std::string strToDir = session.CurrentDirectory();
    if (strToDir == strFromDir) {
        *lpstrName = strName;
        return false;
    }
    CheckPlayerName(strName);
    std::string strTo = JoinShown(strToDir, strName);
    Found clash;
    if (session.Lookup(strName, &clash, true)) throw Failure{Fault::kExists, Text(msg::kExistsOnPlayer, {strTo})};

    // The copy: read, sent, read back and compared.
    TempDir temp;
    std::string strCopy = temp.Path() + "/" + "copy";
    std::string strBack = temp.Path() + "/" + "back";
    session.EnterParent(JoinShown(strFromDir, ""));
    GetFile(session, strLeaf, strCopy, GetOptions{false, true});
    session.EnterParent(JoinShown(strToDir, ""));
    PutFile(session, strCopy, strName, false, strOld, true);
    std::string strLeft = Text(msg::kMvLeftAsIs, {strOld, strTo});
    try {
        session.List();  // a fresh listing: the copy as the player holds it
        GetFile(session, strName, strBack, GetOptions{false, true});
    } catch (Failure &failure) {
        failure.Append(strLeft);
        throw;
    }
    if (!SameLocalContents(strCopy, strBack))
        throw Failure{kExitTransfer, Text(msg::kMvCopyDiffers, {strOld}) + strLeft};

    // Only now the original goes, found afresh and by its size.
    std::string strKept = Text(msg::kMvInBoth, {JoinShown(strFromDir, DisplayName(source.entry)), strTo});
    session.EnterParent(JoinShown(strFromDir, ""));
    session.List();
    Found again;
    session.Lookup(strLeaf, &again);
    if (again.bDirectory || again.entry.dwFileSize != source.entry.dwFileSize)
        throw Failure{kExitRefused, Text(msg::kMvOriginalChanged, {strOld}) + strKept};
    try {
        session.DeleteFile(again, strOld);
    } catch (Failure &failure) {
        failure.Append(strKept);
        throw;
    }
    Say(Text(msg::kDidMv, {strOld, strTo}));
    return true;
}

}  // namespace qmx560::cli
