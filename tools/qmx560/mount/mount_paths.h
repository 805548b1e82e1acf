// mount_paths.h - the mount's paths and names: a path's parent, leaf and key (the
// path folded as the player folds names, so every spelling that reaches one entry
// reaches one stage, one copy and one inode number), the inode number of a path,
// the temporary names a rename uses, and the check of a new name, each fault as
// the errno the program is given.
#pragma once

#include <sys/types.h>

#include <string>

namespace qmx560::cli {

// A failure of the mount's own, with the errno it gives the program.
struct Errno {
    int n;
};

std::string ParentOf(const std::string &strPath);
std::string LeafOf(const std::string &strPath);
std::string JoinPath(const std::string &strDir, const std::string &strName);
// The key of a path in the mount's tables.
std::string KeyOf(const std::string &strPath);
// Whether key lies inside the directory whose key is strDir.
bool Inside(const std::string &strKey, const std::string &strDir);
// The inode number of a path: the same for every spelling of one entry.
ino_t InodeOf(const std::string &strPath);

// The temporary names of a rename over a file or across directories:
// ".qmx560-rename-XXXX.new" holds a copy of a source on its way into another
// directory, ".qmx560-rename-XXXX.old.NAME" the file NAME moved out of the way of
// the one taking its name. No other name starts so: the mount refuses it to
// programs, and finds what a mount ended in the middle of a rename left.
bool IsTempName(const std::string &strName);
// A temporary name's kind: 'n' (a copy on its way), 'o' (a file moved away, its
// old name in *lpstrName) or 0 (not of the forms the mount makes).
char TempKind(const std::string &strName, std::string *lpstrName);
// The temporary name of tag XXXX (four hexadecimal digits): of a copy on its way
// when strOldName is empty, else of the file strOldName moved out of the way.
std::string TempNameOf(const std::string &strTag, const std::string &strOldName);

// Throws Errno for a name that cannot be made: not a name, too long, a character
// the player cannot hold, one of the temporary names, or (bLongNames false, the
// firmware keeps short names only) a name it would store as another, under which
// the file is not found.
void CheckName(const std::string &strName, bool bLongNames);

}  // namespace qmx560::cli
