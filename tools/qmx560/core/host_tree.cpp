// host_tree.cpp - folders and files on this computer for the qmx560 client's
// batches (see host_tree.h): directory walks, making and removing, comparing and
// the modification time.
#include "host_tree.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <memory>

#include "fat_time.h"
#include "host.h"
#include "messages.h"
#include "names.h"

namespace qmx560::cli {

namespace {

// Lists local folders as sorted entries with FAT times, and makes, removes, compares and dates
// single paths. Nothing is remembered between calls, so an answer holds only for the moment it was
// taken. Failed folder changes, removals and comparisons throw the system's error with the path,
// while setting a time returns false. The folder test follows symbolic links and counts a path it
// cannot look at as no folder.
bool IsFolder(const std::string &strPath) {
    struct stat st {};
    return stat(strPath.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

// An empty folder gives the name alone; a slash put before it would turn a relative path into one
// from the root.
std::string JoinLocalPath(const std::string &strDir, const std::string &strName) {
    if (strDir.empty() || host::IsPathSeparator(strDir.back())) return strDir + strName;
    return strDir + "/" + strName;
}

// Lost characters are looked for first, so their message wins over whatever CannotHold would say.
std::string CannotSend(const std::string &strName) {
    if (host::LostCharacters(strName)) return msg::kLostCharacters;
    return CannotHold(strName);
}

void CheckArguments(int argc, char **argv) {
    int nArgument = host::ArgumentThatLostCharacters(argc, argv);
    if (nArgument > 0) throw Failure{kExitUsage, Text(msg::kArgumentLostCharacters, {argv[nArgument], msg::kLostCharacters})};
}

std::string LocalBaseName(const std::string &strPath) {
    std::string strTrimmed = strPath;
    // A lone separator stays, so "/" ends with an empty name, while "music/rock/" gives "rock". A
    // colon at the end is not trimmed either.
    while (strTrimmed.size() > 1 && strTrimmed.back() != ':' && host::IsPathSeparator(strTrimmed.back()))
        strTrimmed.pop_back();
    size_t nStart = strTrimmed.size();
    while (nStart > 0 && !host::IsPathSeparator(strTrimmed[nStart - 1])) --nStart;
    return strTrimmed.substr(nStart);
}

std::vector<SyncEntry> ListLocalDirectory(const std::string &strPath, bool bFollowFileLinks) {
    std::vector<SyncEntry> entries;
    DIR *lpDir = opendir(strPath.c_str());
    if (lpDir == nullptr) throw HostFailure(strPath, errno);
    while (struct dirent *lpEntry = readdir(lpDir)) {
        std::string strName = lpEntry->d_name;
        if (strName == "." || strName == "..") continue;
        // An entry that cannot be looked at counts as a file: its copy fails in its
        // turn with the reason.
        std::string strChild = strPath + "/" + strName;
        struct stat st {};
        bool bLink = false;
        if (host::LinkStatus(strChild.c_str(), &st, &bLink) != 0) {
            entries.push_back(SyncEntry{strName, false, 0, false});
            continue;
        }
        if (bLink) {
            struct stat target {};
            if (stat(strChild.c_str(), &target) != 0) {
                // When links are followed, a dangling one is listed as a plain file of size 0;
                // otherwise it is marked special.
                entries.push_back(SyncEntry{strName, false, 0, !bFollowFileLinks});  // dangling
                continue;
            }
            // From here size, type and time are the target's; bLink still tells that the entry is
            // a link.
            st = target;
        }
        // A link to a folder is special in both modes, so it is never listed as a directory and a
        // walk that enters only directories cannot loop through it.
        bool bSpecial = !S_ISREG(st.st_mode) && !(S_ISDIR(st.st_mode) && !bLink);
        if (bLink && !bFollowFileLinks) bSpecial = true;
        bool bDirectory = S_ISDIR(st.st_mode) && !bSpecial;
        entries.push_back(SyncEntry{strName, bDirectory, S_ISREG(st.st_mode) ? static_cast<unsigned long long>(st.st_size) : 0,
                                    bSpecial});
        if (S_ISREG(st.st_mode)) ToFatDateTime(st.st_mtime, &entries.back().wFatDate, &entries.back().wFatTime);
    }
    closedir(lpDir);
    // readdir promises no order; sorting by name makes the listing repeatable.
    std::sort(entries.begin(), entries.end(), [](const SyncEntry &a, const SyncEntry &b) { return a.strName < b.strName; });
    return entries;
}

void MakeLocalDirectory(const std::string &strPath, bool bParents) {
    if (bParents) {
        // The search starts at 1 so that a leading slash is not taken for an empty parent:
        // "/a/b/c" makes "/a" and "/a/b" here, and the last part below.
        for (size_t n = strPath.find('/', 1); n != std::string::npos; n = strPath.find('/', n + 1)) {
            std::string strUpper = strPath.substr(0, n);
            if (!IsFolder(strUpper) && host::MakeDirectory(strUpper.c_str(), 0777) != 0 && errno != EEXIST)
                throw HostFailure(strUpper, errno);
        }
        // Only with bParents is a folder that already stands a success; without it, the call below
        // fails with EEXIST.
        if (IsFolder(strPath)) return;
    }
    if (host::MakeDirectory(strPath.c_str(), 0777) != 0) {
        // Saved first, since the stat in IsFolder may overwrite errno.
        const int nError = errno;
        // With its parents, a folder made meanwhile (by an encoder beside this one, or
        // another program) is as good as one made here.
        if (bParents && nError == EEXIST && IsFolder(strPath)) return;
        throw HostFailure(strPath, nError);
    }
}

// Looks at the link itself, so a dangling link exists too. False covers every failed look, not
// just a missing name.
bool LocalPathExists(const std::string &strPath) {
    struct stat st {};
    bool bLink = false;
    return host::LinkStatus(strPath.c_str(), &st, &bLink) == 0;
}

void RemoveLocalFile(const std::string &strPath) {
    if (unlink(strPath.c_str()) != 0) throw HostFailure(strPath, errno);
}

// rmdir takes only an empty folder, so its contents must be removed before.
void RemoveLocalDirectory(const std::string &strPath) {
    if (rmdir(strPath.c_str()) != 0) throw HostFailure(strPath, errno);
}

bool SameLocalContents(const std::string &strA, const std::string &strB) {
    auto closer = [](std::FILE *lpFile) {
        if (lpFile != nullptr) std::fclose(lpFile);
    };
    std::unique_ptr<std::FILE, decltype(closer)> a(std::fopen(strA.c_str(), "rb"), closer);
    if (!a) throw HostFailure(strA, errno);
    std::unique_ptr<std::FILE, decltype(closer)> b(std::fopen(strB.c_str(), "rb"), closer);
    if (!b) throw HostFailure(strB, errno);
    std::vector<char> bufferA(65536), bufferB(65536);
    for (;;) {
        size_t nA = std::fread(bufferA.data(), 1, bufferA.size(), a.get());
        size_t nB = std::fread(bufferB.data(), 1, bufferB.size(), b.get());
        if (std::ferror(a.get())) throw HostFailure(strA, errno);
        if (std::ferror(b.get())) throw HostFailure(strB, errno);
        // fread comes up short only at the end or on an error, and errors are ruled out above, so
        // unequal counts mean unequal lengths.
        if (nA != nB || !std::equal(bufferA.begin(), bufferA.begin() + static_cast<long>(nA), bufferB.begin()))
            return false;
        // Both files ended together. Two equal files of 65536 bytes get here in the second round,
        // when both reads give 0.
        if (nA == 0) return true;
    }
}

bool SetModificationTime(const std::string &strPath, unsigned short wDate, unsigned short wTime) {
    // No date to set counts as success, and the file keeps the time it has.
    if (wDate == 0) return true;
    // Checked before the conversion because mktime would accept month 0 and quietly turn it into
    // December of the year before.
    if (!FatDateNamesDay(wDate)) return false;
    std::time_t tModified = FromFatDateTime(wDate, wTime);
    if (tModified == static_cast<std::time_t>(-1)) return false;
    struct utimbuf times {};
    // utime sets both times at once, so the access time has to be given too and becomes the
    // present.
    times.actime = std::time(nullptr);
    times.modtime = tModified;
    return utime(strPath.c_str(), &times) == 0;
}

}  // namespace qmx560::cli
