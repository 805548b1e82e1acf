// host_tree.h - the folders and files on this computer that the qmx560 client's
// batches walk and change (put -r, get -r, sync, mv across directories): a folder's
// entries, making and removing, comparing two files' bytes and setting a file's
// modification time from the player's entry.
#pragma once

#include <string>
#include <vector>

#include "sync.h"

namespace qmx560::cli {

// A host path of a folder and a name in it, with one separator between them
// ("build/" and "a.mp3" give "build/a.mp3").
std::string JoinLocalPath(const std::string &strDir, const std::string &strName);

// The last component of a host path, behind this host's last separator ("dir/"
// gives "dir"; on Windows "Z:\\music\\album" gives "album").
std::string LocalBaseName(const std::string &strPath);

// Why a host file of name strName cannot go to the player under it: its name lost
// characters on its way here (host.h: LostCharacters), or the player cannot hold
// it (CannotHold); "" when it can.
std::string CannotSend(const std::string &strName);
// Before a command runs: refuses an argument that lost characters on its way to
// the program (exit 1).
void CheckArguments(int argc, char **argv);

// The entries of a folder (without "." and ".."), sorted by name. A link to a file
// counts as that file when bFollowFileLinks (a source is read through its links),
// else as special; a link to a folder is always special (never followed: a walk
// stays in its tree and cannot loop), and so are FIFOs and devices. Throws Failure
// (exit 5) when the folder cannot be read.
std::vector<SyncEntry> ListLocalDirectory(const std::string &strPath, bool bFollowFileLinks = true);
// Makes a folder; bParents: and the missing ones above it, and an existing folder
// is no error. Throws Failure (exit 5).
void MakeLocalDirectory(const std::string &strPath, bool bParents);
// Whether anything (a link too, even a dangling one) is at the path.
bool LocalPathExists(const std::string &strPath);
void RemoveLocalFile(const std::string &strPath);       // throws Failure (exit 5)
void RemoveLocalDirectory(const std::string &strPath);  // an empty one; throws Failure (exit 5)
// Whether two files hold the same bytes. Throws Failure (exit 5).
bool SameLocalContents(const std::string &strA, const std::string &strB);
// Sets a file's modification time to a FAT date and time of the player (local
// time); a zero date leaves the file as it is. False when the time could not be set.
bool SetModificationTime(const std::string &strPath, unsigned short wDate, unsigned short wTime);

}  // namespace qmx560::cli
