// cmd_files.cpp - the qmx560 client's file commands: put (files, trees and standard
// input), get (files, trees and standard output), rm (-r) and mv (a rename where
// NEW is in OLD's directory, else a move of a file or a directory into another
// one); put, get and rm go on past an operand that fails.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include "batch.h"
#include "commands.h"
#include "host_output.h"
#include "host_tree.h"
#include "player_tree.h"
#include "progress.h"
#include "transfers.h"
#include "wildcards.h"

namespace qmx560::cli {

namespace {

// ---- put ---------------------------------------------------------------------------

struct CopySettings {
    bool bRecursive = false;
    bool bForce = false;
    bool bSkipExisting = false;
};

void PutTree(Session &session, Batch &batch, const std::string &strLocal, const std::string &strDir,
             const std::string &strName, const CopySettings &settings);

// One host file or tree into the player's directory strDir (absolute) as strName;
// lpKnown: its status when the caller has just read it.
void PutOne(Session &session, Batch &batch, const std::string &strLocal, const std::string &strDir,
            const std::string &strName, const CopySettings &settings, const struct stat *lpKnown = nullptr) {
    CheckInterrupt();
    struct stat st {};
    if (lpKnown != nullptr)
        st = *lpKnown;
    else if (stat(strLocal.c_str(), &st) != 0)
        throw HostFailure(strLocal, errno);
    session.EnterParent(JoinPlayerPath(strDir, ""));
    if (S_ISDIR(st.st_mode)) {
        if (!settings.bRecursive) throw Failure{kExitHostFile, Text(msg::kIsDirectoryUseR, {strLocal})};
        PutTree(session, batch, strLocal, strDir, strName, settings);
        return;
    }
    Found existing;
    if (settings.bSkipExisting && session.Lookup(strName, &existing, true) && !existing.bDirectory) {
        batch.Skipped();
        BatchSkip(static_cast<unsigned long long>(st.st_size));
        return;
    }
    PutFile(session, strLocal, strName, settings.bForce, strLocal, false, &st, "", true);
    batch.Count(static_cast<unsigned long long>(st.st_size));
}

// The files a put would send and their bytes, for the batch's progress: host
// trees are walked (-r), names the player cannot hold left out.
void CountHostFiles(const std::string &strLocal, bool bRecursive, int *lpnFiles, unsigned long long *lpqwBytes) {
    struct stat st {};
    if (stat(strLocal.c_str(), &st) != 0) return;
    if (!S_ISDIR(st.st_mode)) {
        ++*lpnFiles;
        *lpqwBytes += static_cast<unsigned long long>(st.st_size);
        return;
    }
    if (!bRecursive) return;
    try {
        for (const SyncEntry &child : ListLocalDirectory(strLocal))
            if (CannotSend(child.strName).empty() && !child.bSpecial)
                CountHostFiles(strLocal + "/" + child.strName, true, lpnFiles, lpqwBytes);
    } catch (const Failure &) {
        // Reported when the put reaches it.
    }
}

// A host directory into strDir/strName, made when missing; every entry is a step
// of the batch, and names the player cannot hold are skipped with a report.
void PutTree(Session &session, Batch &batch, const std::string &strLocal, const std::string &strDir,
             const std::string &strName, const CopySettings &settings) {
    std::string strPath = JoinPlayerPath(strDir, strName);
    Found existing;
    if (!session.Lookup(strName, &existing, true)) {
        session.MakeDirectory(strName, strPath);
        Say(Text(msg::kDidMkdir, {strPath}));
    } else if (!existing.bDirectory) {
        throw Failure{Fault::kExists, Text(msg::kFileOfThatName, {strPath})};
    }
    for (const SyncEntry &child : ListLocalDirectory(strLocal)) {
        std::string strChild = strLocal + "/" + child.strName;
        if (child.bSpecial) {
            batch.Fail(Failure{kExitHostFile, Text(msg::kSyncSkippedName, {Printable(strChild), msg::kNotPlainFile})});
            continue;
        }
        std::string strWhy = CannotSend(child.strName);
        if (!strWhy.empty()) {
            batch.Skip(Text(msg::kSkippedName, {Printable(strChild), strWhy}));
            continue;
        }
        batch.Run([&] { PutOne(session, batch, strChild, strPath, child.strName, settings); });
    }
}

int CmdPut(Session &session, std::vector<std::string> operands, const CopySettings &settings) {
    std::string strDest = operands.size() > 1 ? operands.back() : "";
    if (operands.size() > 1) operands.pop_back();
    bool bStdin = std::find(operands.begin(), operands.end(), "-") != operands.end();
    if (bStdin && (operands.size() > 1 || settings.bRecursive)) throw Failure{kExitUsage, msg::kStdinAlone};

    // The destination, found once: a directory, or the new name of the one file.
    std::string strNewName;
    if (!strDest.empty()) {
        std::string strLeaf = session.EnterParent(strDest);
        if (!strLeaf.empty()) {
            Found found;
            if (session.Lookup(strLeaf, &found, true) && found.bDirectory)
                session.EnterDirectory(strLeaf);
            else if (operands.size() > 1)
                throw Failure{kExitNotFound, Text(msg::kNotPlayerDirectory, {strDest})};
            else
                strNewName = strLeaf;
        }
    }
    if (bStdin) {
        if (strNewName.empty()) throw Failure{kExitUsage, msg::kStdinName};
        CheckPlayerName(strNewName);
        // The player is told the size first: standard input is read to its end beforehand.
        TempDir staging;
        std::string strStaged = staging.Path() + "/" + strNewName;
        StageStandardInput(strStaged);
        PutFile(session, strStaged, strNewName, settings.bForce, "-");
        session.Restore();
        return kExitOk;
    }
    std::string strDir = session.CurrentDirectory();
    int nFiles = 0;
    unsigned long long qwBytes = 0;
    // Each operand is looked at once, here (a missing one is reported in its turn).
    std::vector<struct stat> known(operands.size());
    std::vector<bool> isKnown(operands.size(), false);
    for (size_t i = 0; i < operands.size(); ++i) {
        if (stat(operands[i].c_str(), &known[i]) != 0) continue;
        isKnown[i] = true;
        if (!S_ISDIR(known[i].st_mode)) {
            ++nFiles;
            qwBytes += static_cast<unsigned long long>(known[i].st_size);
        } else if (settings.bRecursive) {
            CountHostFiles(operands[i], true, &nFiles, &qwBytes);
        }
    }
    if (nFiles > 1) BeginBatch(nFiles, qwBytes);
    Batch batch(session.Quiet());
    for (size_t i = 0; i < operands.size(); ++i) {
        const std::string &strLocal = operands[i];
        std::string strName = strNewName.empty() ? BaseName(strLocal) : strNewName;
        std::string strWhy = CannotHold(strName);
        if (!strWhy.empty()) {
            batch.Fail(NameRefusal(strName, strWhy));
            continue;
        }
        batch.Run([&] { PutOne(session, batch, strLocal, strDir, strName, settings, isKnown[i] ? &known[i] : nullptr); });
    }
    try {
        KeepSentTimes(session);
    } catch (const Failure &failure) {
        batch.Fail(failure);
    }
    EndBatch();
    session.Restore();
    return batch.Finish("put");
}

// ---- get -----------------------------------------------------------------------------

void GetOne(Session &session, Batch &batch, const std::string &strName, const std::string &strLocal,
            const CopySettings &settings) {
    CheckInterrupt();
    Found found;
    session.Lookup(strName, &found);
    if (settings.bSkipExisting && strLocal != "-" && LocalPathExists(strLocal)) {
        batch.Skipped();
        BatchSkip(found.entry.dwFileSize);
        return;
    }
    GetFile(session, strName, strLocal);
    batch.Count(found.entry.dwFileSize);
}

// The files of the player's directory strPath (absolute) and below, for the
// batch's progress; the listings it reads are the ones the get then uses.
void CountPlayerFiles(Session &session, const std::string &strPath, int *lpnFiles, unsigned long long *lpqwBytes) {
    session.EnterParent(JoinPlayerPath(strPath, ""));
    Listing listing = session.CachedList();
    for (const QMX560_ENTRY &entry : listing.files) {
        ++*lpnFiles;
        *lpqwBytes += entry.dwFileSize;
    }
    for (const QMX560_ENTRY &entry : listing.directories) {
        std::string strChild = DisplayName(entry);
        if (strChild != "." && strChild != "..") CountPlayerFiles(session, JoinPlayerPath(strPath, strChild), lpnFiles, lpqwBytes);
    }
}

// The player's directory strPath (absolute) into the host folder strLocal, made
// when missing; every entry is a step of the batch.
void GetTree(Session &session, Batch &batch, const std::string &strPath, const std::string &strLocal,
             const CopySettings &settings) {
    MakeLocalDirectory(strLocal, true);
    session.EnterParent(JoinPlayerPath(strPath, ""));
    Listing listing = session.CachedList();
    if (!listing.Complete()) batch.Fail(Failure{kExitTransfer, Text(msg::kListingIncomplete, {strPath})});
    for (const QMX560_ENTRY &entry : listing.files) {
        std::string strName = DisplayName(entry);
        batch.Run([&] {
            std::string strTarget = JoinLocalPath(strLocal, LocalName(strName));
            session.EnterParent(JoinPlayerPath(strPath, ""));
            GetOne(session, batch, strName, strTarget, settings);
        });
    }
    for (const QMX560_ENTRY &entry : listing.directories) {
        std::string strChild = DisplayName(entry);
        if (strChild == "." || strChild == "..") continue;
        batch.Run([&] {
            GetTree(session, batch, JoinPlayerPath(strPath, strChild), JoinLocalPath(strLocal, LocalName(strChild)),
                    settings);
        });
    }
}

int CmdGet(Session &session, std::vector<std::string> operands, const CopySettings &settings) {
    std::string strLocal = operands.size() > 1 ? operands.back() : ".";
    if (operands.size() > 1) operands.pop_back();
    Batch batch(session.Quiet());
    operands = ExpandPlayerPaths(session, batch, operands);
    bool bStdout = strLocal == "-";
    if (bStdout && (operands.size() > 1 || settings.bRecursive)) throw Failure{kExitUsage, msg::kStdoutAlone};
    bool bIntoDirectory = !bStdout && IsLocalDirectory(strLocal);
    if (operands.size() > 1 && !bIntoDirectory) throw Failure{kExitHostFile, Text(msg::kNotADirectory, {strLocal})};
    // The batch's totals first; what cannot be resolved is reported in its turn.
    int nFiles = 0;
    unsigned long long qwBytes = 0;
    for (const std::string &strPath : operands) {
        try {
            std::string strLeaf = session.EnterParent(strPath);
            Found found;
            if (strLeaf.empty() && settings.bRecursive) {
                CountPlayerFiles(session, session.CurrentDirectory(), &nFiles, &qwBytes);
                continue;
            }
            if (strLeaf.empty() || !session.Lookup(strLeaf, &found, true)) continue;
            if (!found.bDirectory) {
                ++nFiles;
                qwBytes += found.entry.dwFileSize;
            } else if (settings.bRecursive) {
                CountPlayerFiles(session, JoinPlayerPath(session.CurrentDirectory(), DisplayName(found.entry)), &nFiles,
                                 &qwBytes);
            }
        } catch (const Failure &) {
        }
    }
    if (nFiles > 1) BeginBatch(nFiles, qwBytes);
    for (const std::string &strPath : operands) {
        batch.Run([&] {
            CheckInterrupt();
            std::string strLeaf = session.EnterParent(strPath);  // from where the run started
            if (strLeaf.empty() && settings.bRecursive) {
                // A directory named as such ("/", "dir/"): its contents go into LOCAL.
                GetTree(session, batch, session.CurrentDirectory(), strLocal, settings);
                return;
            }
            if (strLeaf.empty()) throw Failure{kExitUsage, Text(msg::kNameAFile, {strPath})};
            Found found;
            session.Lookup(strLeaf, &found);
            if (found.bDirectory && !settings.bRecursive)
                throw Failure{kExitNotFound, Text(msg::kIsDirectoryUseR, {strPath})};
            std::string strTarget =
                bIntoDirectory ? JoinLocalPath(strLocal, LocalName(DisplayName(found.entry))) : strLocal;
            if (found.bDirectory)
                GetTree(session, batch, JoinPlayerPath(session.CurrentDirectory(), DisplayName(found.entry)), strTarget,
                        settings);
            else
                GetOne(session, batch, strLeaf, strTarget, settings);
        });
    }
    EndBatch();
    session.Restore();
    return batch.Finish("get");
}

// ---- rm, mv ----------------------------------------------------------------------------

int CmdRm(Session &session, const std::vector<std::string> &names, bool bRecursive) {
    Batch batch(session.Quiet());
    for (const std::string &strPath : ExpandPlayerPaths(session, batch, names)) {
        batch.Run([&] {
            std::string strLeaf = session.EnterParent(strPath);  // from where the run started
            if (strLeaf.empty()) throw Failure{kExitUsage, Text(msg::kNameAFile, {strPath})};
            Found found;
            session.Lookup(strLeaf, &found);
            if (found.bDirectory) {
                if (!bRecursive) throw Failure{kExitNotFound, Text(msg::kIsDirectoryUseRmR, {strPath})};
                RemoveTree(session, batch, JoinPlayerPath(session.CurrentDirectory(), DisplayName(found.entry)));
                return;
            }
            session.DeleteFile(found, strPath);
            Say(Text(msg::kDidRm, {strPath}));
            batch.Count(found.entry.dwFileSize);
        });
    }
    session.Restore();
    return batch.Finish("rm");
}

// mv OLD NEW: NEW is a plain name in OLD's directory or a path from where the run
// started; an existing directory there (other than OLD) takes OLD in under its
// own name, anything else is OLD's new name. In OLD's own directory that is a
// rename, anywhere else a move (a copy, checked before the original goes).
int CmdMv(Session &session, const std::string &strOld, const std::string &strNew) {
    std::string strLeaf = session.EnterParent(strOld);
    if (strLeaf.empty()) throw Failure{kExitUsage, Text(msg::kNameAFile, {strOld})};
    Found source;
    session.Lookup(strLeaf, &source);
    const std::string strFromDir = session.CurrentDirectory();
    bool bPlain = strNew.find('/') == std::string::npos && strNew.find('\\') == std::string::npos;
    std::string strNewLeaf = strNew;
    if (!bPlain) {
        session.Restore();
        strNewLeaf = session.EnterParent(strNew);
    }
    std::string strName = DisplayName(source.entry);
    if (!strNewLeaf.empty()) {
        Found target;
        bool bThere = session.Lookup(strNewLeaf, &target, true);
        if (bThere && target.bDirectory && !SameEntry(target, source))
            session.EnterDirectory(strNewLeaf);
        else
            strName = strNewLeaf;
    }
    const std::string strToDir = session.CurrentDirectory();
    if (strToDir == strFromDir) {
        RenameHere(session, source, strName, strOld);
        Say(Text(msg::kDidMv, {strOld, strNew}));
    } else {
        if (source.bDirectory)
            MoveTreeAcross(session, strFromDir, source, strToDir, strName, strOld);
        else
            MoveFileAcross(session, strFromDir, source, strToDir, strName, strOld);
        KeepSentTimes(session);  // the moved files keep their times
        Say(Text(msg::kDidMv, {strOld, JoinPlayerPath(strToDir, strName)}));
    }
    session.Restore();
    return kExitOk;
}

}  // namespace

void RegisterFileCommands(CLI::App &app) {
    static std::vector<std::string> putOperands;
    static CopySettings putSettings;
    if (auto *put = AddCommand(app, "put", "Copy files to the player: put LOCAL... [DEST]; with two or more\n"
                                           "operands the last is the destination (a directory when several);\n"
                                           "put - NAME sends standard input")) {
        put->add_option("LOCAL", putOperands, "Host files, then the destination on the player")->required();
        put->add_flag("-r,--recursive", putSettings.bRecursive, "Copy directories with their contents");
        put->add_flag("-f,--force", putSettings.bForce, "Replace a file of the same name on the player");
        put->add_flag("--skip-existing", putSettings.bSkipExisting, "Leave a file the player has under the name as it is");
        put->callback([] {
            // One host file must be there before the player is asked anything; a batch
            // reports a missing one in its turn and goes on.
            if (putOperands.size() <= 2 && putOperands[0] != "-" && access(putOperands[0].c_str(), R_OK) != 0)
                throw HostFailure(putOperands[0], errno);
            Choose([](Session &s) { return CmdPut(s, putOperands, putSettings); }, kCancellable);
        });
    }

    static std::vector<std::string> getOperands;
    static CopySettings getSettings;
    if (auto *get = AddCommand(app, "get", "Copy files from the player: get NAME... [LOCAL]; with two or more\n"
                                           "operands the last is the host destination (\"-\": standard output)")) {
        get->add_option("NAME", getOperands,
                        "Files on the player (wildcards *, ? and [...] in the last\n"
                        "component, quoted), then the host file or directory")
            ->required();
        get->add_flag("-r,--recursive", getSettings.bRecursive, "Copy directories with their contents");
        get->add_flag("--skip-existing", getSettings.bSkipExisting, "Leave a host file of the name as it is");
        get->callback([] { Choose([](Session &s) { return CmdGet(s, getOperands, getSettings); }, kCancellable | kReadsOnly); });
    }

    static std::vector<std::string> rmOperands;
    static bool bRmRecursive = false;
    if (auto *rm = AddCommand(app, "rm", "Delete files on the player (-r: directories with their contents)")) {
        rm->add_option("NAME", rmOperands, "Files on the player (wildcards *, ? and [...] in the last\ncomponent, quoted)")
            ->required();
        rm->add_flag("-r,--recursive", bRmRecursive, "Delete directories with everything in them");
        rm->callback([] { Choose([](Session &s) { return CmdRm(s, rmOperands, bRmRecursive); }, kCancellable); });
    }

    static std::string strMvOld, strMvNew;
    if (auto *mv = AddCommand(app, "mv", "Rename a file or directory on the player (in case only too), or move it\n"
                                         "into another directory (each file copied through this computer and\n"
                                         "checked before its original goes)")) {
        mv->add_option("OLD", strMvOld, "File or directory on the player")->required();
        mv->add_option("NEW", strMvNew, "Its new name, or a directory, or a path in another directory")->required();
        mv->callback([] { Choose([](Session &s) { return CmdMv(s, strMvOld, strMvNew); }, kCancellable); });
    }
}

}  // namespace qmx560::cli
