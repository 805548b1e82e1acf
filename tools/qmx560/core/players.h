// players.h - the players the qmx560 client can choose from: every player on the
// bus under the id pairs the library looks for, with the simulated players the
// environment asked for that are not on it (in use by another program, unplugged),
// and who holds a player that is in use; how a user names one (--device ID, the
// unique id or the instance id detect shows) and the sentences that name them.
#pragma once

#include <string>
#include <vector>

namespace qmx560::cli {

struct PlayerSeen {
    unsigned int dwVendorId = 0, dwProductId = 0, dwUniqueId = 0;
    std::string strInstanceId;  // "" where the library does not tell (a player on USB)
    std::string strFolder;      // a simulated player's folder
    bool bPresent = false;      // on the bus: it can be opened
    bool bReadOnly = false;     // a simulated player whose folder may not be written
    bool bUnplugged = false;    // a simulated player pulled out (qmx560 sim unplug)
    bool bInUse = false;        // another program has it
    unsigned int dwHolderPid = 0;  // who, as far as it is known
    std::string strHolderProgram, strHolderMountPoint;
};

// After the library started: the players, those on the bus first in the driver's
// order, then the simulated ones that are not on it. dwUserVendor/dwUserProduct:
// the pair of --id (0 for none), looked at first.
std::vector<PlayerSeen> SeePlayers(unsigned int dwUserVendor, unsigned int dwUserProduct);

// The player strDevice names: its unique id (decimal), or its instance id in any
// case; null when none does.
const PlayerSeen *FindPlayer(const std::vector<PlayerSeen> &players, const std::string &strDevice);

// A player as a list names it: "12345 (/tmp/player)", "513 (11bb:9003)".
std::string PlayerName(const PlayerSeen &player);
// Who holds a player in use: "qmx560 mount (pid 4242) at /media/music", or
// "another program".
std::string HolderText(const PlayerSeen &player);
// Why a player that is not on the bus cannot be used: in use (by whom, and how to
// free it) or unplugged.
std::string AwayText(const PlayerSeen &player);

}  // namespace qmx560::cli
