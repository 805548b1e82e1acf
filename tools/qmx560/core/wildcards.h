// wildcards.h - wildcards in the player paths of the qmx560 client's get and rm:
// the last component of a path that holds "*", "?" or a "[...]" class is expanded
// against its directory's listing (always a complete one), matching as the player
// matches names (names.h: MatchesPattern). A component is taken as the name it
// spells when an entry of that very name is there ("[live].mp3" names that file).
#pragma once

#include <string>
#include <vector>

#include "batch.h"
#include "session.h"

namespace qmx560::cli {

// The operands with each pattern replaced by the paths of the entries it matches,
// sorted by name, written as the operand wrote its directory ("Music/*.mp3" gives
// "Music/a.mp3" ...). A pattern that matches nothing, or whose directory cannot be
// listed, is reported to the batch as the failure it is (no match: exit 6, as a
// missing name) and left out. The session is back where it started.
std::vector<std::string> ExpandPlayerPaths(Session &session, Batch &batch, const std::vector<std::string> &operands);

}  // namespace qmx560::cli
