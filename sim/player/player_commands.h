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
// Format, firmware areas, the font and raw sectors (player_media_commands.h).
void RegisterMediaCommands(PlayerCommandTable &table);
// The file system of "M" and "S": listing, files, directories, medium information (player_fs.h).
void RegisterFileSystemCommands(PlayerCommandTable &table);

}  // namespace qmx560::sim
