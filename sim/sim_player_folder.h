// sim_player_folder.h - what a simulated player's folder holds beside its media:
// its unique id, kept in the file "unique-id" (decimal), so that the player is
// known by the same id whichever order the folders come in; and the unplug mark,
// the file "unplugged", whose presence says that the player is out of its socket
// (qmx560 sim unplug DIR makes it, sim plug DIR removes it), so that a program
// outside the one using the player can pull it out and put it back.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace qmx560::sim {

// The lowest and highest unique ids a folder is given: five decimal digits, apart
// from the small numbers tests and hosts give the players they attach themselves.
inline constexpr uint32_t kFolderIdFirst = 10000;
inline constexpr uint32_t kFolderIdLast = 99999;

// The unique id a folder keeps; 0 when it keeps none (or none that is valid).
uint32_t KeptUniqueId(const std::string &sDir);
// The folder's unique id for an attach: the kept one unless taken(id) says another
// player on the bus has it; otherwise a new one, kept in the folder (a folder that
// may not be written gets one made from its identity on the host, the same at every
// attach while it is not copied).
uint32_t FolderUniqueId(const std::string &sDir, const std::function<bool(uint32_t)> &taken);

// The unplug mark's path in a folder.
std::string UnplugMarkPath(const std::string &sDir);
bool MarkedUnplugged(const std::string &sDir);
// Makes or removes the mark; false when the folder does not exist or may not be
// written.
bool MarkUnplugged(const std::string &sDir, bool bUnplugged);

}  // namespace qmx560::sim
