// cmd_files.cpp - the qmx560 client's file commands: ls, put (files, trees and
// standard input), get (files, trees and standard output), rm and mv.
#include <sys/stat.h>
#include <unistd.h>

#include <dirent.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include "commands.h"
#include "host_output.h"
#include "progress.h"
#include "transfers.h"

namespace qmx560::cli {

namespace {

// ---- ls --------------------------------------------------------------------------

void PrintEntryJson(const QMX560_ENTRY &entry, bool bDirectory, int nIndex, bool bLast) {
    std::printf("    {\"name\": %s, \"short\": %s, \"type\": \"%s\", ", JsonString(DisplayName(entry)).c_str(),
                JsonString(ShortName(entry)).c_str(), bDirectory ? "directory" : "file");
    // A directory is described by the low 16 bits of its first cluster, so 0x00012345 prints as
    // 9029; a file is described by its index in the listing.
    if (bDirectory)
        std::printf("\"cluster\": %u, ", entry.dwFirstCluster & 0xFFFF);
    else
        std::printf("\"index\": %d, ", nIndex);
    // JSON allows no comma after the last element, so the caller says which entry is last.
    // JsonString supplies the quotes around the date, which is why the format has none there.
    std::printf("\"size\": %u, \"attributes\": %u, \"modified\": %s, \"long_name_error\": %s}%s\n", entry.dwFileSize,
                entry.bAttr, JsonString(FatDateTime(entry.wWrtDate, entry.wWrtTime)).c_str(),
                (entry.bLongNameError & 1) ? "true" : "false", bLast ? "" : ",");
}

int CmdLs(Session &session, const std::string &strPath, bool bLong, bool bJson) {
    // Moves to the parent and leaves the last name in strLeaf. An empty leaf means the directory
    // reached is itself the one to list.
    std::string strLeaf = session.EnterParent(strPath);
    if (!strLeaf.empty()) {
        Found found;
        session.Lookup(strLeaf, &found);
        // A directory is entered so that its contents are listed; for a file the session stays in
        // the parent, whose listing holds the file's record.
        if (found.bDirectory) session.EnterDirectory(strLeaf);
    }
    // Read after the moves above and before Restore, so it names the directory listed and not the
    // one the command started in.
    std::string strHere = session.CurrentDirectory();
    Listing listing = session.List();
    // The pointers refer to records inside listing, which must therefore stay alive and unchanged
    // until the output is done.
    std::vector<std::pair<const QMX560_ENTRY *, int>> shown;  // record, index (-1 directory)
    for (const QMX560_ENTRY &entry : listing.directories) {
        std::string strName = DisplayName(entry);
        // The "." and ".." records are left out of every output form.
        if (strName != "." && strName != "..") shown.push_back({&entry, -1});
    }
    // The index is the position in listing.files, starting at 0, so the third file gets 2 however
    // many directories are shown before it.
    for (size_t i = 0; i < listing.files.size(); ++i) shown.push_back({&listing.files[i], static_cast<int>(i)});
    if (!strLeaf.empty()) {
        // One file named: show only it.
        std::vector<const QMX560_ENTRY *> all;
        for (auto &item : shown) all.push_back(item.first);
        std::vector<size_t> matches = MatchName(all, strLeaf);
        if (!matches.empty() && shown[matches[0]].second >= 0) {
            // Copied first, because assign may not be given a reference to an element of the
            // vector it is replacing.
            auto item = shown[matches[0]];
            shown.assign(1, item);
        }
    }
    if (bJson) {
        // The file_count value comes from the listing's own information, not from the number of
        // entries printed, so it is not reduced when a single file is shown.
        std::printf("{\n  \"target\": %s,\n  \"path\": %s,\n  \"file_count\": %d,\n  \"entries\": [\n",
                    JsonString(GlobalOptions().strTarget).c_str(), JsonString(strHere).c_str(),
                    listing.info.nFileCount);
        for (size_t i = 0; i < shown.size(); ++i)
            PrintEntryJson(*shown[i].first, shown[i].second < 0, shown[i].second, i + 1 == shown.size());
        std::printf("  ]\n}\n");
    } else if (bLong) {
        for (auto &item : shown) {
            const QMX560_ENTRY &entry = *item.first;
            // Directories carry -1 as their index, so they show "-" here and "<DIR>" in place of a
            // size.
            std::string strIndex = item.second >= 0 ? std::to_string(item.second) : "-";
            std::string strSize = item.second >= 0 ? std::to_string(entry.dwFileSize) : "<DIR>";
            std::string strName = Printable(DisplayName(entry)) + (item.second < 0 ? "/" : "");
            std::string strShort = Printable(ShortName(entry));
            std::printf("%5s  %s  %10s  %s  %-12s  %s\n", strIndex.c_str(), AttrLetters(entry.bAttr).c_str(),
                        strSize.c_str(), FatDateTime(entry.wWrtDate, entry.wWrtTime).c_str(), strShort.c_str(),
                        strName.c_str());
        }
    } else {
        for (auto &item : shown)
            std::printf("%s%s\n", Printable(DisplayName(*item.first)).c_str(), item.second < 0 ? "/" : "");
    }
    // Listing another directory must not change the current one, so the moves are undone.
    session.Restore();
    return kExitOk;
}

// ---- put ---------------------------------------------------------------------------

struct BatchTotals {
    // Both totals start at zero because CountHostFiles adds to them, which lets several operands
    // share one struct.
    int nFiles = 0;
    unsigned long long qwBytes = 0;
};

// The files a put of strLocal sends (the whole tree with -r), for the batch's progress.
void CountHostFiles(const std::string &strLocal, bool bRecursive, BatchTotals *lpTotals) {
    struct stat st {};
    // A path that cannot be examined adds nothing and raises no error, since the totals serve the
    // progress display and the copying does its own checks.
    if (stat(strLocal.c_str(), &st) != 0) return;
    if (!S_ISDIR(st.st_mode)) {
        ++lpTotals->nFiles;
        lpTotals->qwBytes += static_cast<unsigned long long>(st.st_size);
        return;
    }
    // Without -r a directory counts as nothing; CmdPut refuses it when its turn comes.
    if (!bRecursive) return;
    DIR *lpDir = opendir(strLocal.c_str());
    if (lpDir == nullptr) return;
    std::vector<std::string> names;
    while (struct dirent *lpEntry = readdir(lpDir)) {
        std::string strChild = lpEntry->d_name;
        // Names the player cannot hold are left out just as PutTree skips them, so the totals do
        // not wait for files that will not be sent.
        if (strChild != "." && strChild != ".." && ForbiddenCharacter(strChild).empty()) names.push_back(strChild);
    }
    // Closed before the recursion, so a deep tree does not keep one directory handle open for each
    // level.
    closedir(lpDir);
    // A folder with files of 100 and 50 bytes and a subfolder with one of 30 adds 3 files and 180
    // bytes.
    for (const std::string &strChild : names) CountHostFiles(strLocal + "/" + strChild, true, lpTotals);
}

// Copies a host tree; files and directories whose names the player cannot hold
// are skipped with a line on standard error and counted in *lpnSkipped.
void PutTree(Session &session, const std::string &strLocal, const std::string &strName, bool bForce,
             int *lpnSkipped) {
    // Ends the recursion: a plain file is sent under strName into the directory the session is in
    // at that moment.
    if (!IsLocalDirectory(strLocal)) {
        PutFile(session, strLocal, strName, bForce, strLocal);
        return;
    }
    Found existing;
    // A directory that already exists is reused, so putting a tree again merges into it; a file of
    // that name stops the command, since it cannot be entered.
    if (!session.Lookup(strName, &existing, true)) {
        Session::ClearError();
        if (!QMX560_MakeDirectory(session.Handle(), session.Target(), strName.c_str()))
            throw session.LibraryFailure("mkdir " + strName, Op::Mkdir);
        Say(Text(msg::kDidMkdir, {strName}));
    } else if (!existing.bDirectory) {
        throw Failure{kExitNotFound, Text(msg::kFileOfThatName, {strName})};
    }
    // From here the children are addressed by bare name, relative to this directory. The move is
    // undone by the ".." at the end.
    session.EnterDirectory(strName);
    std::vector<std::string> names;
    DIR *lpDir = opendir(strLocal.c_str());
    if (lpDir == nullptr) throw HostFailure(strLocal, errno);
    while (struct dirent *lpEntry = readdir(lpDir)) {
        std::string strChild = lpEntry->d_name;
        if (strChild != "." && strChild != "..") names.push_back(strChild);
    }
    closedir(lpDir);
    // The order readdir gives is unspecified; sorting makes the order of copying, and of the
    // messages, repeatable.
    std::sort(names.begin(), names.end());
    for (const std::string &strChild : names) {
        std::string strCharacter = ForbiddenCharacter(strChild);
        if (!strCharacter.empty()) {
            Warn(Text(msg::kSkippedName, {Printable(strLocal + "/" + strChild), strCharacter}));
            // Skipping a directory skips all it contains but adds one to the count. The remaining
            // names are still copied, and CmdPut turns the count into a warning and an exit code.
            ++*lpnSkipped;
            continue;
        }
        PutTree(session, strLocal + "/" + strChild, strChild, bForce, lpnSkipped);
    }
    // Returns to the directory the caller was in, so that its next child lands beside this one and
    // not inside it.
    session.EnterDirectory("..");
}

int CmdPut(Session &session, std::vector<std::string> operands, bool bRecursive, bool bForce) {
    // With "a.mp3 b.mp3 /Music" the destination is "/Music" and two sources remain. A single
    // operand is a source, and the empty destination means the current directory.
    std::string strDest = operands.size() > 1 ? operands.back() : "";
    if (operands.size() > 1) operands.pop_back();
    // Searched after the destination was removed, so a "-" counts here as a source in any
    // position.
    bool bStdin = std::find(operands.begin(), operands.end(), "-") != operands.end();
    if (bStdin && (operands.size() > 1 || bRecursive)) throw Failure{kExitUsage, msg::kStdinAlone};
    // With several sources the destination is a directory: every name is known now.
    if (operands.size() > 1)
        for (const std::string &strLocal : operands) CheckPlayerName(BaseName(strLocal));
    int nSkipped = 0;
    // Several files, or a tree: the progress line counts the files and bytes of the whole batch.
    BatchTotals totals;
    // A single plain file needs no batch, and the size of standard input is not known yet.
    if (!bStdin && (operands.size() > 1 || bRecursive)) {
        for (const std::string &strLocal : operands) CountHostFiles(strLocal, bRecursive, &totals);
        BeginBatch(totals.nFiles, totals.qwBytes);
    }
    for (const std::string &strLocal : operands) {
        CheckInterrupt();
        if (!bStdin && IsLocalDirectory(strLocal) && !bRecursive)
            throw Failure{kExitHostFile, Text(msg::kIsDirectoryUseR, {strLocal})};
        // Done again for each source because Restore ends every pass.
        std::string strLeaf = session.EnterParent(strDest);
        // Standard input has no name of its own, so the name stays empty unless DEST supplies one.
        std::string strName = bStdin ? "" : BaseName(strLocal);
        if (!strLeaf.empty()) {
            Found found;
            // An existing directory as DEST keeps the source's own name inside it. Otherwise the
            // last part of DEST becomes the new name, which can serve one source only. So "put
            // a.mp3 /Music/x" gives /Music/x/a.mp3 if x is a directory, and a file x if not.
            if (session.Lookup(strLeaf, &found, true) && found.bDirectory)
                session.EnterDirectory(strLeaf);
            else if (operands.size() > 1)
                throw Failure{kExitNotFound, Text(msg::kNotPlayerDirectory, {strDest})};
            else
                strName = strLeaf;
        }
        // Reached, for example, by "put - Music" when Music is an existing directory: DEST then
        // names a place but no file.
        if (strName.empty()) throw Failure{kExitUsage, msg::kStdinName};
        // Needed even after the earlier check, because the name may have come from DEST.
        CheckPlayerName(strName);
        if (bStdin) {
            // The player is told the size first: standard input is read to its end beforehand.
            TempDir staging;
            // The staged copy bears the final name and lies in the temporary directory, whose
            // object must live until PutFile returns.
            std::string strStaged = staging.Path() + "/" + strName;
            StageStandardInput(strStaged);
            PutFile(session, strStaged, strName, bForce, "-");
        } else if (bRecursive) {
            PutTree(session, strLocal, strName, bForce, &nSkipped);
        } else {
            PutFile(session, strLocal, strName, bForce, strLocal);
        }
        session.Restore();
    }
    EndBatch();
    // Skipped names give a nonzero exit code although the rest of the tree was copied, so scripts
    // can notice the gap.
    if (nSkipped > 0) {
        Warn(nSkipped == 1 ? std::string(msg::kSkippedOne) : Text(msg::kSkippedMany, {std::to_string(nSkipped)}));
        return kExitUsage;
    }
    return kExitOk;
}

// ---- get -----------------------------------------------------------------------------

void GetTree(Session &session, const std::string &strName, const std::string &strLocal) {
    Found found;
    session.Lookup(strName, &found);
    // With -r a plain file is accepted too and is copied like any other.
    if (!found.bDirectory) {
        GetFile(session, strName, strLocal);
        return;
    }
    // A folder that already exists is accepted, so a repeated get fills the same one. The mode is
    // reduced by the user's umask.
    if (mkdir(strLocal.c_str(), 0777) != 0 && errno != EEXIST) throw HostFailure(strLocal, errno);
    session.EnterDirectory(strName);
    // Each level holds its own listing, so the loops below stay valid while the recursion lists
    // other directories.
    Listing listing = session.List();
    for (const QMX560_ENTRY &entry : listing.files)
        GetFile(session, DisplayName(entry), strLocal + "/" + LocalName(DisplayName(entry)));
    for (const QMX560_ENTRY &entry : listing.directories) {
        std::string strChild = DisplayName(entry);
        // Following "." or ".." would make the recursion go round without end.
        if (strChild == "." || strChild == "..") continue;
        GetTree(session, strChild, strLocal + "/" + LocalName(strChild));
    }
    // Brings the session back to the parent, where the caller goes on to look up its next name.
    session.EnterDirectory("..");
}

int CmdGet(Session &session, std::vector<std::string> operands, bool bRecursive) {
    // One operand alone is a source, copied into the host's current directory.
    std::string strLocal = operands.size() > 1 ? operands.back() : ".";
    if (operands.size() > 1) operands.pop_back();
    bool bStdout = strLocal == "-";
    if (bStdout && (operands.size() > 1 || bRecursive)) throw Failure{kExitUsage, msg::kStdoutAlone};
    // Tested once, before anything is copied. "get -r Music Copy" therefore makes Copy/Music when
    // Copy exists as a directory, and makes Copy itself the copied tree when it does not.
    bool bIntoDirectory = !bStdout && IsLocalDirectory(strLocal);
    if (operands.size() > 1 && !bIntoDirectory) throw Failure{kExitHostFile, Text(msg::kNotADirectory, {strLocal})};
    for (const std::string &strPath : operands) {
        CheckInterrupt();
        std::string strLeaf = session.EnterParent(strPath);
        // The player's root has no name to look up, so it is refused with or without -r.
        if (strLeaf.empty()) throw Failure{kExitUsage, Text(msg::kNameAFile, {strPath})};
        Found found;
        session.Lookup(strLeaf, &found);
        if (found.bDirectory && !bRecursive) throw Failure{kExitNotFound, Text(msg::kIsDirectoryUseR, {strPath})};
        // Inside a directory the file gets the name recorded on the player, passed through
        // LocalName, and not the spelling the user typed.
        std::string strTarget = bIntoDirectory ? strLocal + "/" + LocalName(DisplayName(found.entry)) : strLocal;
        if (bRecursive)
            GetTree(session, strLeaf, strTarget);
        else
            GetFile(session, strLeaf, strTarget);
        session.Restore();
    }
    return kExitOk;
}

// ---- rm, mv ----------------------------------------------------------------------------

int CmdRm(Session &session, const std::vector<std::string> &operands) {
    for (const std::string &strPath : operands) {
        std::string strLeaf = session.EnterParent(strPath);
        Found found;
        session.Lookup(strLeaf, &found);
        // Refused before the library is called; the message points to rmdir instead.
        if (found.bDirectory) throw Failure{kExitNotFound, Text(msg::kIsDirectoryUseRmdir, {strPath})};
        Session::ClearError();
        // The index comes from the lookup made in this same pass, so an index found before an
        // earlier deletion is not used again.
        if (!QMX560_Delete(nullptr, session.Handle(), session.Target(), found.nIndex, strLeaf.c_str()))
            throw session.LibraryFailure("rm " + strPath, Op::Rm);
        Say(Text(msg::kDidRm, {strPath}));
        session.Restore();
    }
    return kExitOk;
}

int CmdMv(Session &session, const std::string &strOld, const std::string &strNew) {
    // NEW must be a bare name in the directory of OLD, so both kinds of slash are refused before
    // the session moves.
    if (strNew.find('/') != std::string::npos || strNew.find('\\') != std::string::npos)
        throw Failure{kExitUsage, msg::kMvPlainName};
    CheckPlayerName(strNew);
    std::string strLeaf = session.EnterParent(strOld);
    Found found;
    session.Lookup(strLeaf, &found);
    Found clash;
    // A name that differs from the old one only in case is let through, since the match may be the
    // entry being renamed: song.mp3 can become Song.mp3.
    if (session.Lookup(strNew, &clash, true) && !EqualNoCase(strNew, strLeaf))
        throw Failure{kExitNotFound, Text(msg::kExistsOnPlayer, {strNew})};
    Session::ClearError();
    // A directory is renamed through its record alone; a file needs its index as well.
    int bDone = found.bDirectory ? QMX560_RenameDirectory(session.Handle(), session.Target(), strNew.c_str(), &found.entry)
                                 : QMX560_Rename(session.Handle(), session.Target(), found.nIndex, strNew.c_str(),
                                                 &found.entry);
    if (!bDone) throw session.LibraryFailure("mv " + strOld, found.bDirectory ? Op::MvDirectory : Op::Mv);
    Say(Text(msg::kDidMv, {strOld, strNew}));
    session.Restore();
    return kExitOk;
}

}  // namespace

void RegisterFileCommands(CLI::App &app) {
    // These outlive the function because the parser writes to them and the callbacks read them
    // later, during parsing.
    static std::string strLsPath;
    static bool bLsLong = false, bLsJson = false;
    auto *ls = app.add_subcommand("ls", "List a directory (the current one by default); directories end in /");
    ls->add_option("PATH", strLsPath, "Directory or file on the player");
    ls->add_flag("-l,--long", bLsLong, "Index, attributes, size, date, short name and long name");
    ls->add_flag("--json", bLsJson, "The listing as JSON, for scripts");
    ls->callback([] { Choose([](Session &s) { return CmdLs(s, strLsPath, bLsLong, bLsJson); }); });

    static std::vector<std::string> putOperands;
    static bool bPutRecursive = false, bPutForce = false;
    auto *put = app.add_subcommand("put", "Copy files to the player: put LOCAL... [DEST]; with two or more\n"
                                          "operands the last is the destination (a directory when several);\n"
                                          "put - NAME sends standard input");
    put->add_option("LOCAL", putOperands, "Host files, then the destination on the player")->required();
    put->add_flag("-r,--recursive", bPutRecursive, "Copy directories with their contents");
    put->add_flag("-f,--force", bPutForce, "Replace a file of the same name on the player");
    put->callback([] {
        // Every host file must be there before the player is asked anything.
        size_t nSources = putOperands.size() > 1 ? putOperands.size() - 1 : 1;
        // With "a b Music" the first two operands are tested and Music is left out as the
        // destination; a lone operand is tested as a source. A "-" is no host path and is passed
        // over.
        for (size_t i = 0; i < nSources; ++i)
            if (putOperands[i] != "-" && access(putOperands[i].c_str(), R_OK) != 0)
                throw HostFailure(putOperands[i], errno);
        Choose([](Session &s) { return CmdPut(s, putOperands, bPutRecursive, bPutForce); }, kCancellable);
    });

    static std::vector<std::string> getOperands;
    static bool bGetRecursive = false;
    auto *get = app.add_subcommand("get", "Copy files from the player: get NAME... [LOCAL]; with two or more\n"
                                          "operands the last is the host destination (\"-\": standard output)");
    get->add_option("NAME", getOperands, "Files on the player, then the host file or directory")->required();
    get->add_flag("-r,--recursive", bGetRecursive, "Copy directories with their contents");
    get->callback([] { Choose([](Session &s) { return CmdGet(s, getOperands, bGetRecursive); }, kCancellable); });

    static std::vector<std::string> rmOperands;
    auto *rm = app.add_subcommand("rm", "Delete files on the player");
    rm->add_option("NAME", rmOperands, "Files on the player")->required();
    rm->callback([] { Choose([](Session &s) { return CmdRm(s, rmOperands); }); });

    static std::string strMvOld, strMvNew;
    auto *mv = app.add_subcommand("mv", "Rename a file or directory on the player (within its directory)");
    mv->add_option("OLD", strMvOld, "File or directory on the player")->required();
    mv->add_option("NEW", strMvNew, "Its new name")->required();
    mv->callback([] { Choose([](Session &s) { return CmdMv(s, strMvOld, strMvNew); }); });
}

}  // namespace qmx560::cli
