// sync_trees.h - the two directions of qmx560 sync as trees for the planner of
// sync.h: a folder on this computer and a directory of the player (either may be
// the source).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "session.h"
#include "sync.h"
#include "transcode.h"

namespace qmx560::cli {

// A player path as sync takes it: the operand without its leading ":", made
// absolute from the directory the session started in ("/" for the root).
std::string PlayerTop(Session &session, const std::string &strOperand);

// From the folder strLocal to the player's directory strPlayer (absolute), or the
// other way. lpProfile (--transcode): the files the player does not play are
// encoded on the way, and what is not audio stays behind; playlists (--playlist,
// host files of playlists outside strLocal, whose names it does not hold at its
// top) are written at the top, their entries resolved in strLocal.
std::unique_ptr<SyncTrees> SyncToPlayer(Session &session, const std::string &strLocal, const std::string &strPlayer,
                                        const TranscodeProfile *lpProfile = nullptr,
                                        const std::vector<std::string> &playlists = {});
std::unique_ptr<SyncTrees> SyncFromPlayer(Session &session, const std::string &strPlayer, const std::string &strLocal);

}  // namespace qmx560::cli
