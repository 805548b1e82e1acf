// player_tree.h - whole trees and moves on the player for the qmx560 client:
// rm -r (only what it names, going on past what fails), mkdir -p, and mv of a file
// into another directory (a copy through this computer, read back and compared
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

// mv OLD NEW where NEW is in another directory (an existing directory, or a path
// whose directory differs from OLD's): the file is read into a private temporary
// folder, sent under its new name, read back and compared, and only then is OLD
// deleted. A failure says where the file is.
// Returns false, with nothing done, when NEW is in OLD's own directory: then
// *lpstrName is the name NEW gives it, for a rename.
bool MoveAcross(Session &session, const std::string &strOld, const std::string &strNew, std::string *lpstrName);

}  // namespace qmx560::cli
