// mount_paths.cpp - the mount's paths, keys, inode numbers, temporary names and
// the check of new names (see mount_paths.h).
#include "mount_paths.h"

#include <cctype>
#include <cerrno>

#include "names.h"

namespace qmx560::cli {

namespace {

// A temporary name is this prefix, a tag of four hex digits, then ".new" or ".old." with the
// replaced name; TempNameOf builds it and TempKind parses it, so both must change together.
constexpr char kTempPrefix[] = ".qmx560-rename-";
constexpr size_t kTempPrefixSize = sizeof kTempPrefix - 1;
constexpr char kTempNew[] = ".new";
constexpr char kTempOld[] = ".old.";

}  // namespace

std::string ParentOf(const std::string &strPath) {
    size_t nSlash = strPath.rfind('/');
    return nSlash == 0 || nSlash == std::string::npos ? "/" : strPath.substr(0, nSlash);
}

// Without a slash, npos + 1 wraps to 0 and the whole string comes back; "/" gives an empty leaf.
std::string LeafOf(const std::string &strPath) { return strPath.substr(strPath.rfind('/') + 1); }

std::string JoinPath(const std::string &strDir, const std::string &strName) {
    return strDir == "/" ? "/" + strName : strDir + "/" + strName;
}

std::string KeyOf(const std::string &strPath) { return NameKey(strPath); }

// Takes keys, not raw paths. The slash test keeps "/ab" out of "/a", and a directory is not inside
// itself.
bool Inside(const std::string &strKey, const std::string &strDir) {
    if (strDir == "/") return strKey.size() > 1;
    return strKey.size() > strDir.size() && strKey[strDir.size()] == '/' && strKey.compare(0, strDir.size(), strDir) == 0;
}

// Hashing the key gives spellings with the same key one number. 1 is the root's, so hashes 0 and 1
// become 2 and 3.
ino_t InodeOf(const std::string &strPath) {
    if (strPath == "/") return 1;
    unsigned long long qwHash = 1469598103934665603ull;
    for (char c : KeyOf(strPath)) qwHash = (qwHash ^ static_cast<unsigned char>(c)) * 1099511628211ull;
    return static_cast<ino_t>(qwHash < 2 ? qwHash + 2 : qwHash);
}

bool IsTempName(const std::string &strName) {
    return strName.size() > kTempPrefixSize && FoldCase(strName.substr(0, kTempPrefixSize)) == kTempPrefix;
}

// Answers 'n', 'o' or 0, and writes lpstrName only for 'o', cut from the unfolded name to keep its
// case: ".qmx560-rename-00a1.old.Song.mp3" gives "Song.mp3".
char TempKind(const std::string &strName, std::string *lpstrName) {
    if (!IsTempName(strName) || strName.size() < kTempPrefixSize + 4) return 0;
    for (size_t n = kTempPrefixSize; n < kTempPrefixSize + 4; ++n)
        if (!std::isxdigit(static_cast<unsigned char>(strName[n]))) return 0;
    std::string strRest = FoldCase(strName.substr(kTempPrefixSize + 4));
    if (strRest == kTempNew) return 'n';
    if (strRest.size() > sizeof kTempOld - 1 && strRest.compare(0, sizeof kTempOld - 1, kTempOld) == 0) {
        *lpstrName = strName.substr(kTempPrefixSize + 4 + sizeof kTempOld - 1);
        return 'o';
    }
    return 0;
}

// TempKind recognizes the result only if strTag is exactly four hex digits.
std::string TempNameOf(const std::string &strTag, const std::string &strOldName) {
    if (strOldName.empty()) return kTempPrefix + strTag + kTempNew;
    return kTempPrefix + strTag + kTempOld + strOldName;
}

void CheckName(const std::string &strName, bool bLongNames) {
    const NameFault fault = CheckEntryName(strName, bLongNames);
    if (fault == NameFault::kNotAName || fault == NameFault::kCannotHold) throw Errno{EINVAL};
    if (fault == NameFault::kTooLong) throw Errno{ENAMETOOLONG};
    // Tested before the short-name faults, so a reserved name gets EINVAL even where it is also
    // too long for a short name.
    if (IsTempName(strName)) throw Errno{EINVAL};
    if (fault == NameFault::kNotShortName) throw Errno{EINVAL};
    if (fault == NameFault::kShortNameTooLong) throw Errno{ENAMETOOLONG};
}

}  // namespace qmx560::cli
