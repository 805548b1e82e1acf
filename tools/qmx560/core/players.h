// players.h - the players the qmx560 client can choose from: every player on the
// bus under the id pairs the library looks for, with the simulated players the
// environment asked for that are not on it (in use by another program, unplugged),
// and who holds a player that is in use (a simulated player's folder, a player on
// USB by the process that has its device file open); how a user names one (--device ID, the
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

// The device file of a player on USB by its unique id (its bus number times 256
// plus its address, as the library names it): "/dev/bus/usb/001/003" for 259; ""
// for an id that is none.
std::string UsbDeviceFile(unsigned int dwUniqueId);
// Who holds a player on USB that could not be opened: the process that has its
// device file open. False when none is seen (the player is not in use, or the
// system does not tell).
bool FindUsbHolder(PlayerSeen *lpPlayer);
// A holder as its command line (and its working folder) shows it: the program's
// name, for the qmx560 client with its command ("qmx560 mount"), and a mount's
// mount point made absolute.
void DescribeHolder(const std::vector<std::string> &args, const std::string &strWorkingFolder,
                    PlayerSeen *lpPlayer);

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
