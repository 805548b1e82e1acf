// player_tree.h - whole trees and moves on the player for the qmx560 client:
// rm -r (only what it names, going on past what fails), mkdir -p, a rename in
// place (in case only too), and mv of a file or a directory into another
// directory (each file a copy through this computer, read back and compared
// before the original is deleted).
#pragma once

#include <string>

#include "batch.h"
#include "session.h"

namespace qmx560::cli {

// Deletes the directory at the absolute path strPath with everything in it. Every
// step walks from the root by path, so a failure never leaves a later step in
// another directory. Each failure goes to the batch; a directory something was
// left in is not removed, and the report says so.
void RemoveTree(Session &session, Batch &batch, const std::string &strPath);

// Makes the directory strPath and the missing ones above it (a directory that is
// there already is no error, a file of its name is), and ends in it.
void MakeDirectories(Session &session, const std::string &strPath);

// Whether two look-ups found the same entry.
bool SameEntry(const Found &a, const Found &b);

// Renames entry found of the current directory to strNewName; strShown names it.
// A new name that differs from the entry's own in case only is that entry's: it is
// renamed in place (through an interim name where the player refuses that), and
// refused with a sentence by firmware that keeps upper-case short names only. A
// failure after the interim step says which name the entry is left under.
void RenameHere(Session &session, const Found &found, const std::string &strNewName, const std::string &strShown);

// A file (source, in the player's directory strFromDir, both absolute) moved into
// strToDir as strName: read into a private temporary folder, sent, read back and
// compared, and only then is the original deleted. A failure says where it is.
void MoveFileAcross(Session &session, const std::string &strFromDir, const Found &source,
                    const std::string &strToDir, const std::string &strName, const std::string &strShown);
// A directory moved so: strToDir/strName is made, each file moves as
// MoveFileAcross moves it and each directory the same way, and each emptied
// directory goes last. It stops at the first failure, which says what was moved
// and what is still where it was; no file is ever in neither place.
void MoveTreeAcross(Session &session, const std::string &strFromDir, const Found &source,
                    const std::string &strToDir, const std::string &strName, const std::string &strShown);

}  // namespace qmx560::cli
