// qmx560.cpp - the qmx560 command-line client: its subcommands (detect, ls, df/info,
// put, get, rm, mv, mkdir, rmdir, cd, pwd, format, firmware, hex2bin, font, raw),
// their arguments and help, and what each does through the library's public C API.
#include <sys/stat.h>
#include <unistd.h>

#include <dirent.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "cli_support.h"
#include "host_output.h"
#include "qmx560_texts.h"
#include "session.h"
#include "transfers.h"

using namespace qmx560::cli;

namespace {

// Parses the command line and carries out one subcommand on the player through the library's C
// API. A subcommand's parse callback only stores a function in run; main calls it after parsing,
// once the session is set up, so wrong arguments are reported before the player is touched.
// Commands that take a path share one walk: Session::EnterParent goes to the parent directory and
// hands back the last name, Lookup finds it, the library acts on it, and Restore goes back. Errors
// travel as Failure with an exit code, which main prints and returns.
const char *const kExitCodes =
    "Exit codes:\n"
    "  0    success\n"
    "  1    usage error, or a name the player cannot hold (control characters, \"*/:<>?\\|)\n"
    "  2    no player attached (or no driver)\n"
    "  3    the player refused the command, or its firmware is too old for it\n"
    "  4    a USB transfer failed or timed out\n"
    "  5    a file on this computer could not be read or written\n"
    "  6    no such name on the player, an ambiguous name, or the name exists already\n"
    "  130  interrupted by Ctrl-C (the transfer was cancelled)\n";

// Filled by the parser in main and read by the commands afterwards; the session is built from it
// too, so it must be complete before the session is made.
Options g_options;

// Reports of what was done go through here and fall silent with -q. What a command was asked to
// print, such as a listing, uses printf directly and appears in any case.
void Say(const std::string &strText) {
    if (!g_options.bQuiet) std::printf("%s\n", Printable(strText).c_str());
}

// Trailing slashes go first, so "/home/music/" gives "music" and not an empty name. The loop keeps
// a lone "/", for which the result is empty.
std::string BaseName(const std::string &strPath) {
    std::string strTrimmed = strPath;
    while (strTrimmed.size() > 1 && strTrimmed.back() == '/') strTrimmed.pop_back();
    size_t nSlash = strTrimmed.rfind('/');
    return nSlash == std::string::npos ? strTrimmed : strTrimmed.substr(nSlash + 1);
}

// stat follows symbolic links, so a link to a directory counts as one; a path that does not exist
// gives false.
bool IsLocalDirectory(const std::string &strPath) {
    struct stat st {};
    return stat(strPath.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// ---- detect ------------------------------------------------------------------

int CmdDetect(Session &session) {
    unsigned int dwVendor = 0, dwProduct = 0, dwUnique = 0;
    session.Start();
    if (!QMX560_TestConnectionEx(nullptr, &dwVendor, &dwProduct, &dwUnique))
        throw Failure{kExitNoPlayer, NoPlayerText("no player attached")};
    session.Open();
    unsigned int dwV = 0, dwP = 0, dwU = 0;
    QMX560_GetOpenUSBInfo(session.Handle(), &dwV, &dwP, &dwU);
    const char *lpszText = QMX560_GetFirmwareVersionString();
    unsigned int dwVersion = QMX560_GetFirmwareVersion();
    unsigned int dwExpected = QMX560_GetExpectedFirmwareVersion();
    std::printf("player:            %04x:%04x\n", dwVendor, dwProduct);
    std::printf("unique id:         %u\n", dwUnique);
    std::printf("firmware text:     %s\n", lpszText != nullptr ? lpszText : "(not read)");
    std::printf("firmware version:  %s (0x%05X)\n", VersionText(dwVersion).c_str(), dwVersion);
    // An expected version of 0 means there is none to show, and the line is left out.
    if (dwExpected != 0)
        std::printf("expected version:  %s (0x%05X), used for every command\n", VersionText(dwExpected).c_str(),
                    dwExpected);
    // The version is one number with two decimal places: 605 prints as 6.05. From 600 on the
    // backend is called current.
    unsigned int dwDriver = QMX560_GetDriverVersion();
    std::printf("driver version:    %u.%02u (%s backend)\n", dwDriver / 100, dwDriver % 100,
                dwDriver >= 600 ? "current" : "legacy");
    std::printf("simulated player:  %s\n", g_options.strSim.empty() ? "no" : g_options.strSim.c_str());
    return kExitOk;
}

// ---- ls, df ----------------------------------------------------------------------

void PrintEntryJson(const QMX560_ENTRY &entry, bool bDirectory, int nIndex, bool bLast) {
    std::printf("    {\"name\": %s, \"short\": %s, \"type\": \"%s\", ", JsonString(DisplayName(entry)).c_str(),
                JsonString(ShortName(entry)).c_str(), bDirectory ? "directory" : "file");
    if (bDirectory)
        std::printf("\"cluster\": %u, ", entry.dwFirstCluster & 0xFFFF);
    else
        std::printf("\"index\": %d, ", nIndex);
    std::printf("\"size\": %u, \"attributes\": %u, \"modified\": %s, \"long_name_error\": %s}%s\n", entry.dwFileSize,
                entry.bAttr, JsonString(FatDateTime(entry.wWrtDate, entry.wWrtTime)).c_str(),
                (entry.bLongNameError & 1) ? "true" : "false", bLast ? "" : ",");
}

// An empty leaf means that the path named no entry below the directory reached, and that directory
// is listed. A directory as the leaf is entered first; for a file the listing is that of its
// parent.
int CmdLs(Session &session, const std::string &strPath, bool bLong, bool bJson) {
    std::string strLeaf = session.EnterParent(strPath);
    if (!strLeaf.empty()) {
        Found found;
        session.Lookup(strLeaf, &found);
        if (found.bDirectory) session.EnterDirectory(strLeaf);
    }
    // Read while the session still stands in the listed directory; Restore at the end moves away
    // from it.
    std::string strHere = session.CurrentDirectory();
    Listing listing = session.List();
    // The records are pointers into listing, which has to stay alive and unchanged until the
    // printing is done.
    std::vector<std::pair<const QMX560_ENTRY *, int>> shown;  // record, index (-1 directory)
    for (const QMX560_ENTRY &entry : listing.directories) {
        std::string strName = DisplayName(entry);
        if (strName != "." && strName != "..") shown.push_back({&entry, -1});
    }
    // A file's index is its position in listing.files. Directories carry -1, and the output below
    // tells the two kinds apart by that sign alone.
    for (size_t i = 0; i < listing.files.size(); ++i) shown.push_back({&listing.files[i], static_cast<int>(i)});
    if (!strLeaf.empty()) {
        // One file named: show only it.
        std::vector<const QMX560_ENTRY *> all;
        for (auto &item : shown) all.push_back(item.first);
        std::vector<size_t> matches = MatchName(all, strLeaf);
        if (!matches.empty() && shown[matches[0]].second >= 0) {
            // A copy, because assign must not be given a reference into the vector it overwrites.
            auto item = shown[matches[0]];
            shown.assign(1, item);
        }
    }
    // JSON is tested first, so --json wins when -l is given with it.
    if (bJson) {
        std::printf("{\n  \"target\": %s,\n  \"path\": %s,\n  \"file_count\": %d,\n  \"entries\": [\n",
                    JsonString(g_options.strTarget).c_str(), JsonString(strHere).c_str(), listing.info.nFileCount);
        for (size_t i = 0; i < shown.size(); ++i)
            PrintEntryJson(*shown[i].first, shown[i].second < 0, shown[i].second, i + 1 == shown.size());
        std::printf("  ]\n}\n");
    } else if (bLong) {
        for (auto &item : shown) {
            const QMX560_ENTRY &entry = *item.first;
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
    session.Restore();
    return kExitOk;
}

int CmdDf(Session &session) {
    Listing listing = session.List();
    // 64 bits wide, because the sizes are 32-bit and their sum can pass 4 GiB: two files of
    // 3000000000 bytes make 6000000000. Only files directly in the current directory are added,
    // not those in directories below it.
    unsigned long long qwBytes = 0;
    for (const QMX560_ENTRY &entry : listing.files) qwBytes += entry.dwFileSize;
    std::printf("target:             %s\n", g_options.strTarget.c_str());
    std::printf("directory:          %s\n", session.CurrentDirectory().c_str());
    std::printf("file count:         %d\n", listing.info.nFileCount);
    std::printf("further values:     %d %d\n", listing.info.nValue1, listing.info.nValue2);
    std::printf("files listed:       %d (%llu bytes)\n", listing.info.nFilesMet, qwBytes);
    std::printf("directories listed: %d\n", listing.info.nDirsMet);
    QMX560_MEDIUMINFO info{};
    // The error codes are read after the call to tell why it failed, so an error left by an
    // earlier call has to be cleared first.
    Session::ClearError();
    if (QMX560_GetMediumInfo(session.Handle(), session.Target(), &info)) {
        std::printf("medium information:");
        for (size_t i = 5; i < sizeof info.abAnswer; ++i) std::printf(" %02x", info.abAnswer[i]);
        std::printf("\n");
    } else if (QMX560_GetError() == QMX560USB_ERR_UNSUPPORTED && QMX560_GetInternalError() == 0) {
        // Firmware without this command is no failure of df: the line says so and the exit code
        // stays 0. Any other error ends the command.
        std::printf("medium information: not given by this firmware\n");
    } else {
        throw session.LibraryFailure("medium information");
    }
    return kExitOk;
}

// ---- put ---------------------------------------------------------------------------

// A name the player cannot hold is refused before anything is sent.
Failure NameRefusal(const std::string &strName, const std::string &strCharacter) {
    return Failure{kExitUsage, "\"" + strName + "\": a name on the player cannot hold " + strCharacter};
}

// ForbiddenCharacter gives the offending character as text for the message, and an empty string
// when the name can be used.
void CheckPlayerName(const std::string &strName) {
    std::string strCharacter = ForbiddenCharacter(strName);
    if (!strCharacter.empty()) throw NameRefusal(strName, strCharacter);
}

// Copies a host tree; files and directories whose names the player cannot hold
// are skipped with a line on standard error and counted in *lpnSkipped.
void PutTree(Session &session, const std::string &strLocal, const std::string &strName, bool bForce,
             int *lpnSkipped) {
    if (!IsLocalDirectory(strLocal)) {
        PutFile(session, strLocal, strName, bForce, strLocal);
        return;
    }
    Found existing;
    // A miss is an expected answer here and leads to a new directory. A directory that exists
    // already is used as it is, so putting a tree a second time adds to the first.
    if (!session.Lookup(strName, &existing, true)) {
        Session::ClearError();
        if (!QMX560_MakeDirectory(session.Handle(), session.Target(), strName.c_str()))
            throw session.LibraryFailure("mkdir " + strName);
        Say("mkdir " + strName);
    } else if (!existing.bDirectory) {
        throw Failure{kExitNotFound, strName + ": a file of that name exists"};
    }
    session.EnterDirectory(strName);
    // The names are collected before any child is handled, so the directory stream is closed
    // before the recursion and deep trees hold no chain of open descriptors.
    std::vector<std::string> names;
    DIR *lpDir = opendir(strLocal.c_str());
    if (lpDir == nullptr) throw HostFailure(strLocal, errno);
    while (struct dirent *lpEntry = readdir(lpDir)) {
        std::string strChild = lpEntry->d_name;
        if (strChild != "." && strChild != "..") names.push_back(strChild);
    }
    closedir(lpDir);
    // readdir promises no order; sorting makes the order of the transfers and reports repeatable.
    std::sort(names.begin(), names.end());
    for (const std::string &strChild : names) {
        std::string strCharacter = ForbiddenCharacter(strChild);
        if (!strCharacter.empty()) {
            // Standard output may be buffered while standard error is not. The flush keeps earlier
            // reports ahead of this line when both go to the same place.
            std::fflush(stdout);
            std::fprintf(stderr, "qmx560: skipped %s: a name on the player cannot hold %s\n",
                         Printable(strLocal + "/" + strChild).c_str(), strCharacter.c_str());
            ++*lpnSkipped;
            continue;
        }
        PutTree(session, strLocal + "/" + strChild, strChild, bForce, lpnSkipped);
    }
    session.EnterDirectory("..");
}

// The last of several operands is the destination: "put a.mp3 b.mp3 music" has two sources and
// goes to music. A single operand is a source, and the empty destination then leaves the file in
// the player's current directory.
int CmdPut(Session &session, std::vector<std::string> operands, bool bRecursive, bool bForce) {
    std::string strDest = operands.size() > 1 ? operands.back() : "";
    if (operands.size() > 1) operands.pop_back();
    // Looked for only after the destination was taken off, so a "-" in last place of several
    // operands does not count as standard input.
    bool bStdin = std::find(operands.begin(), operands.end(), "-") != operands.end();
    if (bStdin && (operands.size() > 1 || bRecursive))
        throw Failure{kExitUsage, "put -: standard input is put alone, without -r"};
    // With several sources the destination is a directory: every name is known now.
    if (operands.size() > 1)
        for (const std::string &strLocal : operands) CheckPlayerName(BaseName(strLocal));
    int nSkipped = 0;
    // The destination is walked again for each source, because Restore at the end of the round
    // goes back to the start. Files sent before a failure stay on the player.
    for (const std::string &strLocal : operands) {
        CheckInterrupt();
        if (!bStdin && IsLocalDirectory(strLocal) && !bRecursive)
            throw Failure{kExitHostFile, strLocal + ": is a directory (use -r)"};
        std::string strLeaf = session.EnterParent(strDest);
        std::string strName = bStdin ? "" : BaseName(strLocal);
        // A destination that is a directory takes the source under its own name. Otherwise a
        // single source takes the last name as its new one: "put song.mp3 music/new.mp3" enters
        // music and sends new.mp3. Several sources cannot share one name and are refused.
        if (!strLeaf.empty()) {
            Found found;
            if (session.Lookup(strLeaf, &found, true) && found.bDirectory)
                session.EnterDirectory(strLeaf);
            else if (operands.size() > 1)
                throw Failure{kExitNotFound, strDest + ": not a directory on the player"};
            else
                strName = strLeaf;
        }
        // Standard input brings no name of its own, so the name is still empty here when no
        // destination was given or when it turned out to be a directory.
        if (strName.empty()) throw Failure{kExitUsage, "put -: give the name on the player (put - NAME)"};
        // The names checked before the loop came from the host. With a single source the name may
        // be the destination's last part, which is checked only here.
        CheckPlayerName(strName);
        if (bStdin) {
            // The player is told the size first: standard input is read to its end beforehand.
            TempDir staging;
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
    // The rest of the tree was copied, yet the exit code is 1, so a script can tell that the copy
    // is not complete.
    if (nSkipped > 0) {
        std::fflush(stdout);
        std::fprintf(stderr, "qmx560: %d name%s skipped: the player cannot hold %s\n", nSkipped,
                     nSkipped == 1 ? "" : "s", nSkipped == 1 ? "it" : "them");
        return kExitUsage;
    }
    return kExitOk;
}

// A player's name as a host file name: the player is not trusted to send names
// without "/" or names other than "." and "..".
std::string LocalName(const std::string &strName) {
    if (strName.empty() || strName == "." || strName == ".." || strName.find('/') != std::string::npos)
        throw Failure{kExitRefused, Printable(strName) + ": not usable as a file name on this computer"};
    return strName;
}

// ---- get -----------------------------------------------------------------------------

void GetTree(Session &session, const std::string &strName, const std::string &strLocal) {
    Found found;
    session.Lookup(strName, &found);
    if (!found.bDirectory) {
        GetFile(session, strName, strLocal);
        return;
    }
    // EEXIST is let through so that a tree can be fetched again into a directory that is already
    // there.
    if (mkdir(strLocal.c_str(), 0777) != 0 && errno != EEXIST) throw HostFailure(strLocal, errno);
    session.EnterDirectory(strName);
    // Held by value for the whole level: the recursion below changes the player's current
    // directory, but not this list.
    Listing listing = session.List();
    for (const QMX560_ENTRY &entry : listing.files)
        GetFile(session, DisplayName(entry), strLocal + "/" + LocalName(DisplayName(entry)));
    for (const QMX560_ENTRY &entry : listing.directories) {
        std::string strChild = DisplayName(entry);
        // Following these entries would walk the same directories without end, or climb out of the
        // tree.
        if (strChild == "." || strChild == "..") continue;
        GetTree(session, strChild, strLocal + "/" + LocalName(strChild));
    }
    session.EnterDirectory("..");
}

// A single operand is a name on the player and goes to ".", so "get song.mp3" writes ./song.mp3.
// With more operands the last is the host destination, or "-" for standard output.
int CmdGet(Session &session, std::vector<std::string> operands, bool bRecursive) {
    std::string strLocal = operands.size() > 1 ? operands.back() : ".";
    if (operands.size() > 1) operands.pop_back();
    bool bStdout = strLocal == "-";
    if (bStdout && (operands.size() > 1 || bRecursive))
        throw Failure{kExitUsage, "get NAME -: standard output takes one file, without -r"};
    // Asked once before the loop. Several sources need a directory that exists, since a single
    // host file could not hold them all.
    bool bIntoDirectory = !bStdout && IsLocalDirectory(strLocal);
    if (operands.size() > 1 && !bIntoDirectory) throw Failure{kExitHostFile, strLocal + ": not a directory"};
    for (const std::string &strPath : operands) {
        CheckInterrupt();
        std::string strLeaf = session.EnterParent(strPath);
        // A path such as "/" leaves no last name, and there is nothing to look up; the root cannot
        // be fetched as a whole this way.
        if (strLeaf.empty()) throw Failure{kExitUsage, strPath + ": name a file"};
        Found found;
        session.Lookup(strLeaf, &found);
        if (found.bDirectory && !bRecursive) throw Failure{kExitNotFound, strPath + ": is a directory (use -r)"};
        // Inside a directory the host file gets the name the player shows, not the one typed, so a
        // file asked for by its short name arrives under its long one. A destination that is not a
        // directory is used exactly as given.
        std::string strTarget = bIntoDirectory ? strLocal + "/" + LocalName(DisplayName(found.entry)) : strLocal;
        if (bRecursive)
            GetTree(session, strLeaf, strTarget);
        else
            GetFile(session, strLeaf, strTarget);
        session.Restore();
    }
    return kExitOk;
}

// ---- rm, mv, mkdir, rmdir, cd, pwd ---------------------------------------------------------

int CmdRm(Session &session, const std::vector<std::string> &operands) {
    for (const std::string &strPath : operands) {
        std::string strLeaf = session.EnterParent(strPath);
        Found found;
        session.Lookup(strLeaf, &found);
        if (found.bDirectory) throw Failure{kExitNotFound, strPath + ": is a directory (use rmdir)"};
        Session::ClearError();
        if (!QMX560_Delete(nullptr, session.Handle(), session.Target(), found.nIndex, strLeaf.c_str()))
            throw session.LibraryFailure("rm " + strPath);
        Say("rm " + strPath);
        session.Restore();
    }
    return kExitOk;
}

int CmdMv(Session &session, const std::string &strOld, const std::string &strNew) {
    // The library's rename takes a name, not a path, so a slash of either kind is refused instead
    // of being taken as a move.
    if (strNew.find('/') != std::string::npos || strNew.find('\\') != std::string::npos)
        throw Failure{kExitUsage, "mv renames within a directory: give NEW as a plain name"};
    CheckPlayerName(strNew);
    std::string strLeaf = session.EnterParent(strOld);
    Found found;
    session.Lookup(strLeaf, &found);
    Found clash;
    // A change of case only must go through: for "song.mp3" to "Song.mp3" the look-up of the new
    // name finds the file itself, which is no clash.
    if (session.Lookup(strNew, &clash, true) && !EqualNoCase(strNew, strLeaf))
        throw Failure{kExitNotFound, strNew + ": exists on the player"};
    Session::ClearError();
    // The library has a call for each kind: a file is named by its index and entry, a directory by
    // its entry alone.
    int bDone = found.bDirectory ? QMX560_RenameDirectory(session.Handle(), session.Target(), strNew.c_str(), &found.entry)
                                 : QMX560_Rename(session.Handle(), session.Target(), found.nIndex, strNew.c_str(),
                                                 &found.entry);
    if (!bDone) throw session.LibraryFailure("mv " + strOld);
    Say("mv " + strOld + " -> " + strNew);
    session.Restore();
    return kExitOk;
}

// Operands are handled in order, each walked from the starting directory, and one that names an
// existing file or directory ends the command. Directories made before that stay.
int CmdMkdir(Session &session, const std::vector<std::string> &operands) {
    for (const std::string &strPath : operands) {
        std::string strLeaf = session.EnterParent(strPath);
        if (strLeaf.empty()) throw Failure{kExitUsage, strPath + ": name the new directory"};
        CheckPlayerName(strLeaf);
        Found found;
        if (session.Lookup(strLeaf, &found, true)) throw Failure{kExitNotFound, strPath + ": exists on the player"};
        Session::ClearError();
        if (!QMX560_MakeDirectory(session.Handle(), session.Target(), strLeaf.c_str()))
            throw session.LibraryFailure("mkdir " + strPath);
        Say("mkdir " + strPath);
        session.Restore();
    }
    return kExitOk;
}

int CmdRmdir(Session &session, const std::vector<std::string> &operands) {
    for (const std::string &strPath : operands) {
        std::string strLeaf = session.EnterParent(strPath);
        Found found;
        session.Lookup(strLeaf, &found);
        if (!found.bDirectory) throw Failure{kExitNotFound, strPath + ": not a directory"};
        Session::ClearError();
        // The directory is told to the library by the cluster number from the look-up, not by its
        // name, so the look-up has to come right before this call.
        if (!QMX560_RemoveDirectory(session.Handle(), session.Target(), found.nCluster))
            throw session.LibraryFailure("rmdir " + strPath);
        Say("rmdir " + strPath);
        session.Restore();
    }
    return kExitOk;
}

// Without a path this goes to the root, unlike ls, which then stays where it is. An empty leaf
// means the walk has already arrived.
int CmdCd(Session &session, const std::string &strPath) {
    std::string strLeaf = session.EnterParent(strPath.empty() ? "/" : strPath);
    if (!strLeaf.empty()) session.EnterDirectory(strLeaf);
    // Takes the place of the Restore that ends the other walks: the directory reached is to stay
    // the player's current one after the program ends.
    session.KeepHere();
    std::printf("%s\n", session.CurrentDirectory().c_str());
    return kExitOk;
}

int CmdPwd(Session &session) {
    std::printf("%s\n", session.CurrentDirectory().c_str());
    return kExitOk;
}

// ---- format, firmware, hex2bin, font, raw ---------------------------------------------------

int CmdFormat(Session &session, bool bLow) {
    session.BeginTransfer();
    Session::ClearError();
    int bDone = bLow ? QMX560_FormatLow(nullptr, session.Handle(), session.Target())
                     : QMX560_Format(nullptr, session.Handle(), session.Target());
    session.EndTransfer();
    if (!bDone) throw session.LibraryFailure(bLow ? "format --low" : "format");
    Say(std::string(bLow ? "low-level formatted " : "formatted ") + g_options.strTarget);
    return kExitOk;
}

// The length is compared first, since the subtraction would wrap for a text shorter than strEnd.
// "FW.HEX" ends in ".hex" here.
bool EndsWithNoCase(const std::string &strText, const std::string &strEnd) {
    return strText.size() >= strEnd.size() && EqualNoCase(strText.substr(strText.size() - strEnd.size()), strEnd);
}

int CmdHex2bin(const std::string &strIn, const std::string &strOut, unsigned int dwStart) {
    // An input that cannot be read is reported with its errno. The converter only answers yes or
    // no, so its message has to name both remaining causes.
    if (access(strIn.c_str(), R_OK) != 0) throw HostFailure(strIn, errno);
    if (!ConvertHexToBin(strIn.c_str(), strOut.c_str(), dwStart))
        throw Failure{kExitHostFile, "hex2bin " + strIn + ": not a valid Intel HEX file, or " + strOut +
                                         " could not be written"};
    Say("hex2bin " + strIn + " -> " + strOut);
    return kExitOk;
}

// An image ending in .hex is first converted, from address 0, into a temporary binary, and any
// other file is sent as it stands. The library gets the path of the binary to read and, as its
// last argument, the name the user typed.
int CmdFirmware(Session &session, bool bBoot, const std::string &strImage, int nParam) {
    if (access(strImage.c_str(), R_OK) != 0) throw HostFailure(strImage, errno);
    // Declared outside the branch so that the converted image is still there while the upgrade
    // reads it.
    TempDir temp;
    std::string strBinary = strImage;
    if (EndsWithNoCase(strImage, ".hex")) {
        strBinary = temp.Path() + "/image.bin";
        if (!ConvertHexToBin(strImage.c_str(), strBinary.c_str(), 0))
            throw Failure{kExitHostFile, strImage + ": not a valid Intel HEX file"};
    }
    session.BeginTransfer();
    Session::ClearError();
    int bDone = QMX560_UpgradeFirmware(nullptr, session.Handle(), bBoot ? 1 : 0, nParam, strBinary.c_str(),
                                       strImage.c_str());
    session.EndTransfer();
    if (!bDone) throw session.LibraryFailure("firmware upgrade");
    Say(std::string(bBoot ? "boot code" : "codec firmware") + " upgraded from " + strImage);
    return kExitOk;
}

// One function for the four font actions, told apart by strAction. Getting the font begins like
// info, because the library must be told the number of bytes to read.
int CmdFont(Session &session, const std::string &strAction, const std::string &strFile) {
    Session::ClearError();
    if (strAction == "info" || strAction == "get") {
        QMX560_FONTINFO info{};
        if (!QMX560_GetFontInfo(session.Handle(), &info)) throw session.LibraryFailure("font info");
        // The name is a fixed array filled by the library; the last byte is set so that printing
        // stops inside it even when the name takes up the full length.
        info.szFontName[sizeof info.szFontName - 1] = '\0';
        if (strAction == "info") {
            std::printf("font name: %s\nfont size: %u bytes\n", info.szFontName, info.dwFontSize);
            return kExitOk;
        }
        HostOutput output(strFile);
        session.BeginTransfer();
        Session::ClearError();
        int bDone = QMX560_UploadFont(nullptr, session.Handle(), output.LibraryPath().c_str(), strFile.c_str(),
                                      info.dwFontSize);
        session.EndTransfer();
        // Asked before the result, so a transfer stopped by Ctrl-C is reported as interrupted and
        // not as a library failure.
        CheckInterrupt();
        if (!bDone) throw session.LibraryFailure("font get");
        // Reached only after a complete transfer; an interrupted or failed one leaves by exception
        // before it.
        output.Finish();
        // Standard output holds the font's bytes here, and a report would be mixed in with them.
        if (output.ToStandardOutput()) return kExitOk;
        Say("font get -> " + strFile);
        return kExitOk;
    }
    if (strAction == "put") {
        if (access(strFile.c_str(), R_OK) != 0) throw HostFailure(strFile, errno);
        session.BeginTransfer();
        // The result is kept until EndTransfer has run, so the transfer is also closed when the
        // font was not taken.
        int bDone = QMX560_DownloadFont(nullptr, session.Handle(), strFile.c_str());
        session.EndTransfer();
        if (!bDone) throw session.LibraryFailure("font put");
        Say("font put " + strFile);
        return kExitOk;
    }
    // What is left after info, get and put is taken as erase, without a test of strAction. A new
    // action needs its branch above this line, or it would erase the font.
    if (!QMX560_EraseFont(session.Handle())) throw session.LibraryFailure("font erase");
    Say("font erased");
    return kExitOk;
}

// bLogical alone picks the call, because the parser lets exactly one of the two flags through. The
// steps are those of reading the font: transfer, interrupt check, result, Finish, and no report
// when the data went to standard output.
int CmdRaw(Session &session, bool bLogical, unsigned int dwStart, unsigned int dwCount, const std::string &strOut,
           unsigned int dwBytes) {
    HostOutput output(strOut);
    session.BeginTransfer();
    Session::ClearError();
    const char *lpszPath = output.LibraryPath().c_str();
    int bDone = bLogical ? QMX560_UploadRawDataLogical(nullptr, session.Handle(), session.Target(), dwStart, dwCount,
                                                       lpszPath, strOut.c_str(), dwBytes)
                         : QMX560_UploadRawDataPhysical(nullptr, session.Handle(), session.Target(), dwStart, dwCount,
                                                        lpszPath, strOut.c_str(), dwBytes);
    session.EndTransfer();
    CheckInterrupt();
    if (!bDone) throw session.LibraryFailure("raw dump");
    output.Finish();
    if (output.ToStandardOutput()) return kExitOk;
    Say("raw dump -> " + strOut);
    return kExitOk;
}

}  // namespace

// Builds the parser, parses, then runs the chosen command inside three nested handlers. The
// innermost walks the player back after a failure, the middle one turns parse errors into exit
// codes, and the outermost prints a Failure from anywhere, parse callbacks included.
int main(int argc, char **argv) {
    CLI::App app{"qmx560 - manage the files, firmware and font of a QMX560 player over USB.\n"
                 "Names on the player are found by their long names first, then by their\n"
                 "short (8.3) names, case-insensitively. Paths use \"/\"; a path starting\n"
                 "with \"/\" starts at the root, any other at the player's current directory."};
    app.name("qmx560");
    app.footer(kExitCodes);
    app.require_subcommand(1);
    // Lets the options of the main program follow the subcommand, as in "qmx560 ls --target S".
    // Subcommands take this setting over when they are added, so it has to come before them.
    app.fallthrough();
    app.add_option("--target", g_options.strTarget, "Storage target: M (internal flash, default), S (card), U")
        ->check(CLI::IsMember({"M", "S", "U"}, CLI::ignore_case))
        ->type_name("M|S|U");
    app.add_option("--sim", g_options.strSim, "Use the simulated player in DIR instead of USB hardware")
        ->type_name("DIR");
    app.add_option("--firmware", g_options.strFirmware, "Speak to the player as firmware X.YY does")
        ->type_name("X.YY");
    app.add_option("--timeout", g_options.strTimeout, "USB read and write time-outs in milliseconds")
        ->type_name("READ,WRITE");
    app.add_option("--id", g_options.strId, "Also look for this USB id pair (hexadecimal)")->type_name("VID:PID");
    app.add_flag("-q,--quiet", g_options.bQuiet, "No progress lines and no reports of what was done");

    // Set by the callback of the subcommand that was parsed. The stored functions refer to local
    // variables of main, which is why they are run from here and must not outlive it.
    std::function<int(Session &)> run;
    bool bNeedsPlayer = true;

    auto *detect = app.add_subcommand("detect", "Is a player attached: its ids, unique id and firmware version");
    detect->callback([&] { run = [](Session &s) { return CmdDetect(s); }; });

    std::string strLsPath;
    bool bLsLong = false, bLsJson = false;
    auto *ls = app.add_subcommand("ls", "List a directory (the current one by default); directories end in /");
    ls->add_option("PATH", strLsPath, "Directory or file on the player");
    ls->add_flag("-l,--long", bLsLong, "Index, attributes, size, date, short name and long name");
    ls->add_flag("--json", bLsJson, "The listing as JSON, for scripts");
    ls->callback([&] { run = [&](Session &s) { return CmdLs(s, strLsPath, bLsLong, bLsJson); }; });

    auto *df = app.add_subcommand("df", "The listing's counts and sizes and the medium information");
    df->alias("info");
    df->callback([&] { run = [](Session &s) { return CmdDf(s); }; });

    std::vector<std::string> putOperands;
    bool bPutRecursive = false, bPutForce = false;
    auto *put = app.add_subcommand("put", "Copy files to the player: put LOCAL... [DEST]; with two or more\n"
                                          "operands the last is the destination (a directory when several);\n"
                                          "put - NAME sends standard input");
    put->add_option("LOCAL", putOperands, "Host files, then the destination on the player")->required();
    put->add_flag("-r,--recursive", bPutRecursive, "Copy directories with their contents");
    put->add_flag("-f,--force", bPutForce, "Replace a file of the same name on the player");
    put->callback([&] {
        // Every host file must be there before the player is asked anything.
        size_t nSources = putOperands.size() > 1 ? putOperands.size() - 1 : 1;
        // The last of several operands is a name on the player and is not checked: three operands
        // check two files. A Failure thrown here passes the parse error handler and ends in the
        // outer one.
        for (size_t i = 0; i < nSources; ++i)
            if (putOperands[i] != "-" && access(putOperands[i].c_str(), R_OK) != 0)
                throw HostFailure(putOperands[i], errno);
        run = [&](Session &s) { return CmdPut(s, putOperands, bPutRecursive, bPutForce); }; });

    std::vector<std::string> getOperands;
    bool bGetRecursive = false;
    auto *get = app.add_subcommand("get", "Copy files from the player: get NAME... [LOCAL]; with two or more\n"
                                          "operands the last is the host destination (\"-\": standard output)");
    get->add_option("NAME", getOperands, "Files on the player, then the host file or directory")->required();
    get->add_flag("-r,--recursive", bGetRecursive, "Copy directories with their contents");
    get->callback([&] { run = [&](Session &s) { return CmdGet(s, getOperands, bGetRecursive); }; });

    std::vector<std::string> rmOperands;
    auto *rm = app.add_subcommand("rm", "Delete files on the player");
    rm->add_option("NAME", rmOperands, "Files on the player")->required();
    rm->callback([&] { run = [&](Session &s) { return CmdRm(s, rmOperands); }; });

    std::string strMvOld, strMvNew;
    auto *mv = app.add_subcommand("mv", "Rename a file or directory on the player (within its directory)");
    mv->add_option("OLD", strMvOld, "File or directory on the player")->required();
    mv->add_option("NEW", strMvNew, "Its new name")->required();
    mv->callback([&] { run = [&](Session &s) { return CmdMv(s, strMvOld, strMvNew); }; });

    std::vector<std::string> mkdirOperands;
    auto *mkdirCmd = app.add_subcommand("mkdir", "Make directories on the player (firmware 1.43 or later)");
    mkdirCmd->add_option("PATH", mkdirOperands, "New directories")->required();
    mkdirCmd->callback([&] { run = [&](Session &s) { return CmdMkdir(s, mkdirOperands); }; });

    std::vector<std::string> rmdirOperands;
    auto *rmdirCmd = app.add_subcommand("rmdir", "Remove empty directories on the player");
    rmdirCmd->add_option("PATH", rmdirOperands, "Directories")->required();
    rmdirCmd->callback([&] { run = [&](Session &s) { return CmdRmdir(s, rmdirOperands); }; });

    std::string strCdPath;
    auto *cd = app.add_subcommand("cd", "Change the player's current directory (\"/\" by default)");
    cd->add_option("PATH", strCdPath, "Directory on the player");
    cd->callback([&] { run = [&](Session &s) { return CmdCd(s, strCdPath); }; });

    auto *pwd = app.add_subcommand("pwd", "Show the player's current directory");
    pwd->callback([&] { run = [](Session &s) { return CmdPwd(s); }; });

    bool bFormatLow = false;
    auto *format = app.add_subcommand("format", "Format the target's medium: every file on it is lost");
    format->add_flag("--low", bFormatLow, "Low-level format (firmware 1.2 or later)");
    format->callback([&] { run = [&](Session &s) { return CmdFormat(s, bFormatLow); }; });

    auto *firmware = app.add_subcommand("firmware", "Firmware of the player");
    // "firmware" alone does nothing and is refused, as are "font" and "raw" without their own
    // subcommand.
    firmware->require_subcommand(1);
    bool bBoot = false, bCodec = false;
    std::string strImage;
    int nParam = 0;
    auto *upgrade = firmware->add_subcommand("upgrade", "Upgrade the boot code or the codec firmware");
    auto *bootFlag = upgrade->add_flag("--boot", bBoot, "The image is boot code");
    auto *codecFlag = upgrade->add_flag("--codec", bCodec, "The image is codec firmware");
    bootFlag->excludes(codecFlag);
    upgrade->add_option("IMAGE", strImage, "Binary image, or Intel HEX when it ends in .hex")->required();
    upgrade->add_option("--param", nParam, "Upgrade parameter passed to the player (its low byte)");
    upgrade->callback([&] {
        // Both flags together are refused by excludes and none is refused here, so CmdFirmware can
        // tell the kind of image from bBoot alone.
        if (!bBoot && !bCodec) throw CLI::ValidationError("firmware upgrade", "give --boot or --codec");
        run = [&](Session &s) { return CmdFirmware(s, bBoot, strImage, nParam); };
    });

    std::string strHexIn, strHexOut;
    // Kept as text, because the base depends on how the address is written; it is converted when
    // the command runs.
    std::string strHexStart = "0";
    auto *hex2bin = app.add_subcommand("hex2bin", "Convert an Intel HEX file to a flat binary image (no player)");
    hex2bin->add_option("IN", strHexIn, "Intel HEX file")->required();
    hex2bin->add_option("OUT", strHexOut, "Binary file to write")->required();
    hex2bin->add_option("--start", strHexStart, "Address of the image's first byte (0x... for hexadecimal)")
        ->type_name("ADDR");
    hex2bin->callback([&] {
        // Keeps main from opening the session, so the conversion works with no player attached.
        bNeedsPlayer = false;
        run = [&](Session &) {
            char *lpszEnd = nullptr;
            // Base 0 follows the prefix: "0x8000" is 32768, "100" is decimal, and "010" is octal,
            // which makes 8.
            unsigned long dwStart = std::strtoul(strHexStart.c_str(), &lpszEnd, 0);
            if (lpszEnd == strHexStart.c_str() || *lpszEnd != '\0' || dwStart > 0xFFFFFFFFul)
                throw Failure{kExitUsage, "--start: not an address: " + strHexStart};
            return CmdHex2bin(strHexIn, strHexOut, static_cast<unsigned int>(dwStart));
        };
    });

    auto *font = app.add_subcommand("font", "The player's font");
    font->require_subcommand(1);
    // Shared by put and get; only one of them can be parsed in a run.
    std::string strFontFile;
    auto *fontPut = font->add_subcommand("put", "Send a font file to the player (firmware 1.3 or later)");
    fontPut->add_option("FILE", strFontFile, "Font file")->required();
    fontPut->callback([&] { run = [&](Session &s) { return CmdFont(s, "put", strFontFile); }; });
    auto *fontGet = font->add_subcommand("get", "Read the player's font into a file");
    fontGet->add_option("FILE", strFontFile, "File to write")->required();
    fontGet->callback([&] { run = [&](Session &s) { return CmdFont(s, "get", strFontFile); }; });
    auto *fontInfo = font->add_subcommand("info", "Name and size of the player's font");
    fontInfo->callback([&] { run = [&](Session &s) { return CmdFont(s, "info", ""); }; });
    auto *fontErase = font->add_subcommand("erase", "Erase the player's font");
    fontErase->callback([&] { run = [&](Session &s) { return CmdFont(s, "erase", ""); }; });

    auto *raw = app.add_subcommand("raw", "Raw medium contents");
    raw->require_subcommand(1);
    bool bLogical = false, bPhysical = false;
    unsigned int dwRawStart = 0, dwRawCount = 0, dwRawBytes = 0;
    std::string strRawOut;
    auto *dump = raw->add_subcommand("dump", "Read raw medium data into a file");
    auto *logicalFlag = dump->add_flag("--logical", bLogical, "Logical sectors");
    auto *physicalFlag = dump->add_flag("--physical", bPhysical, "Physical sectors");
    logicalFlag->excludes(physicalFlag);
    // Both numbers are held to 16 bits, so their sum in the callback is at most 131070 and cannot
    // wrap. 65000 and 535 pass with 65535, while 65535 and 1 are refused.
    dump->add_option("START", dwRawStart, "Start of the range, in the player's unit (sectors on the simulated player)")
        ->required()
        ->check(CLI::Range(0u, 0xFFFFu));
    dump->add_option("COUNT", dwRawCount, "Length of the range; START + COUNT must stay below 65536")
        ->required()
        ->check(CLI::Range(0u, 0xFFFFu));
    dump->add_option("OUT", strRawOut, "File to write")->required();
    dump->add_option("--bytes", dwRawBytes, "Number of bytes the player sends")->required();
    dump->callback([&] {
        if (!bLogical && !bPhysical) throw CLI::ValidationError("raw dump", "give --logical or --physical");
        // The player takes the range as two 16-bit numbers.
        if (dwRawStart + dwRawCount > 0xFFFFu) throw CLI::ValidationError("raw dump", "START + COUNT must stay below 65536");
        run = [&](Session &s) { return CmdRaw(s, bLogical, dwRawStart, dwRawCount, strRawOut, dwRawBytes); };
    });

    try {
        try {
            app.parse(argc, argv);
        } catch (const CLI::ParseError &e) {
            // exit prints the help or the error. A request for help gives 0; the parser's own
            // codes for errors are replaced by 1, since the exit codes in the help give other
            // numbers a meaning.
            int nCode = app.exit(e);
            return nCode == 0 ? kExitOk : kExitUsage;
        }
        // Ctrl-C is Cancel while data moves (and is held back during a format or an
        // upgrade, which cannot be cancelled); elsewhere it ends the program as usual.
        if (put->parsed() || get->parsed() || format->parsed() || firmware->parsed() || font->parsed() ||
            raw->parsed())
            InstallInterruptHandler();
        // Comes before the session, so that message boxes raised while the player is being opened
        // already reach this program.
        InstallWindowCallback(g_options.bQuiet);
        Session session(g_options);
        // detect opens the session itself, after its connection test.
        bool bDetect = detect->parsed();
        if (bNeedsPlayer && !bDetect) session.Open();
        try {
            return run(session);
        } catch (const Failure &) {
            // A walk that failed half-way leaves the player where it started.
            if (session.Handle() != nullptr && !Interrupted()) {
                // A second failure on the way back is dropped, so that the user sees the first
                // one, which is thrown again below. After Ctrl-C the way back is not tried at all.
                try {
                    session.Restore();
                } catch (const Failure &) {
                }
            }
            throw;
        }
    } catch (const Failure &failure) {
        // Brings out the reports of finished work before the error that ended the run.
        std::fflush(stdout);
        std::fprintf(stderr, "qmx560: %s\n", Printable(failure.strText, true).c_str());
        return failure.nExit;
    }
}
