// player_commands.cpp - the list of the player's command groups: each group's
// registration, in one place, so that a new group is one line here.
#include "sim/player/player_commands.h"

#include "sim/player/player.h"

namespace qmx560::sim {

void RegisterPlayerCommands(PlayerCommandTable &table) {
    RegisterIdentifyCommands(table);
    RegisterMediaCommands(table);
    RegisterFileSystemCommands(table);
}

}  // namespace qmx560::sim
