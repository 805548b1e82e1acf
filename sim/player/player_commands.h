// player_commands.h - the player's command groups. Each group registers its
// handlers in the dispatch table; RegisterPlayerCommands, which every new player
// runs, calls each group in turn (one line per group in player_commands.cpp).
#pragma once

namespace qmx560::sim {

class PlayerCommandTable;

// Every command the player knows.
void RegisterPlayerCommands(PlayerCommandTable &table);

// "Y": the identification answer (player_identify.cpp).
void RegisterIdentifyCommands(PlayerCommandTable &table);

}  // namespace qmx560::sim
