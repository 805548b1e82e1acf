// players.cpp - the players the qmx560 client can choose from and the sentences
// that name them (see players.h).
#include "players.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "host.h"
#include "messages.h"
#include "names.h"
#include "qmx560sim.h"
#include "qmx560usb.h"

namespace qmx560::cli {

namespace {

// Collects the players that can be chosen and turns their records into text for messages.
// SeePlayers asks the library for ids by vendor and product pair and, in a build with the
// extensions, lays the simulator's details over them or adds players that are in use or unplugged.
// FindUsbHolder goes from a player's id to its device file, then to the process that holds it and
// that process's command line. The PlayerSeen record carries the results, and the text functions
// read it without asking the system again.
struct IdPair {
    unsigned int dwVendorId, dwProductId;
};
// The pairs the library's own open looks for after the user's (qmx560usb.h).
constexpr IdPair kBuiltInPairs[] = {{0x11BB, 0x9003}, {0x04E8, 0x1003}};
constexpr unsigned int kIdCapacity = 256;

}  // namespace

std::vector<PlayerSeen> SeePlayers(unsigned int dwUserVendor, unsigned int dwUserProduct) {
    std::vector<IdPair> pairs;
    // Both numbers must be given for the user's pair to count; it then comes first in the list.
    if (dwUserVendor != 0 && dwUserProduct != 0) pairs.push_back({dwUserVendor, dwUserProduct});
    // pairs[0] is the user's pair if there is one, so a built-in pair equal to it is not asked for
    // twice: 04E8:1003 from the user gives 04E8:1003, then 11BB:9003.
    for (const IdPair &pair : kBuiltInPairs)
        if (pairs.empty() || pair.dwVendorId != pairs[0].dwVendorId || pair.dwProductId != pairs[0].dwProductId)
            pairs.push_back(pair);
    std::vector<PlayerSeen> players;
    for (const IdPair &pair : pairs) {
        unsigned int adwIds[kIdCapacity];
        unsigned int nFound = QMX560_GetUniqueID(pair.dwVendorId, pair.dwProductId, adwIds, kIdCapacity);
        // The second bound keeps the loop inside adwIds even if the count returned is larger than
        // the array.
        for (unsigned int i = 0; i < nFound && i < kIdCapacity; ++i) {
            PlayerSeen player;
            player.dwVendorId = pair.dwVendorId;
            player.dwProductId = pair.dwProductId;
            player.dwUniqueId = adwIds[i];
            player.bPresent = true;
            players.push_back(player);
        }
    }
#ifdef QMX560USB_EXTENSIONS
    // The simulated players: their folders, and those that are not on the bus.
    unsigned int nSim = QMX560SIM_GetPlayerCount();
    for (unsigned int i = 0; i < nSim; ++i) {
        QMX560SIM_PLAYER sim{};
        if (!QMX560SIM_GetPlayer(i, &sim)) continue;
        // These states mean the player is on the bus, so the library may have listed it above. Its
        // record is then completed by unique id instead of being added a second time.
        bool bOnBus = sim.nStatus == QMX560SIM_ATTACH_OK || sim.nStatus == QMX560SIM_ATTACH_CREATED ||
                      sim.nStatus == QMX560SIM_ATTACH_READ_ONLY;
        PlayerSeen *lpPlayer = nullptr;
        for (PlayerSeen &seen : players)
            if (bOnBus && seen.dwUniqueId == sim.dwUniqueId) lpPlayer = &seen;
        if (lpPlayer == nullptr) {
            // With no record to complete, only a player in use or unplugged is added; one in
            // another state is left out.
            if (sim.nStatus != QMX560SIM_ATTACH_IN_USE && sim.nStatus != QMX560SIM_ATTACH_UNPLUGGED) continue;
            players.emplace_back();
            // Taken after emplace_back, which may move the records. The pointer is used up before
            // the vector can grow again.
            lpPlayer = &players.back();
            lpPlayer->dwVendorId = 0x11BB;
            lpPlayer->dwProductId = 0x9003;
            lpPlayer->dwUniqueId = sim.dwUniqueId;
        }
        lpPlayer->strFolder = sim.szFolder;
        lpPlayer->strInstanceId = sim.szInstanceId;
        lpPlayer->bReadOnly = sim.nStatus == QMX560SIM_ATTACH_READ_ONLY;
        lpPlayer->bUnplugged = sim.nStatus == QMX560SIM_ATTACH_UNPLUGGED;
        lpPlayer->bInUse = sim.nStatus == QMX560SIM_ATTACH_IN_USE;
        lpPlayer->dwHolderPid = sim.holder.dwProcessId;
        lpPlayer->strHolderProgram = sim.holder.szProgram;
        lpPlayer->strHolderMountPoint = sim.holder.szMountPoint;
    }
#endif
    return players;
}

std::string UsbDeviceFile(unsigned int dwUniqueId) {
    // The id holds the bus above the low 8 bits and the address in them: 261 is 0x0105, bus 1 and
    // address 5, which gives /dev/bus/usb/001/005. An id without a bus from 1 to 255 or with
    // address 0 has no device file and gives "".
    unsigned int nBus = dwUniqueId >> 8, nAddress = dwUniqueId & 0xFF;
    if (nBus == 0 || nBus > 0xFF || nAddress == 0) return "";
    char szPath[32];
    std::snprintf(szPath, sizeof szPath, "/dev/bus/usb/%03u/%03u", nBus, nAddress);
    return szPath;
}

// Works from the command line alone. The program's name is set first and the details follow as far
// as they can be read, so an early return leaves a usable, shorter description.
void DescribeHolder(const std::vector<std::string> &args, const std::string &strWorkingFolder,
                    PlayerSeen *lpPlayer) {
    lpPlayer->strHolderProgram.clear();
    lpPlayer->strHolderMountPoint.clear();
    if (args.empty()) return;
    // Without a slash find_last_of gives npos, and npos + 1 wraps to 0, so the whole word is kept.
    std::string strProgram = args[0].substr(args[0].find_last_of('/') + 1);
    lpPlayer->strHolderProgram = strProgram;
    if (strProgram != "qmx560") return;
    // The client's command is its first word that is no option and no option's value.
    static const char *const kValued[] = {"--target", "--sim", "--firmware", "--timeout", "--id", "--device"};
    size_t nCommand = 0;
    // nCommand 0 means not found yet, as word 0 is the program. In "qmx560 --sim dir mount -f p"
    // the option at 1 takes word 2 with it, so the command is word 3.
    for (size_t i = 1; i < args.size() && nCommand == 0; ++i) {
        bool bValued = false;
        for (const char *lpszOption : kValued) bValued = bValued || args[i] == lpszOption;
        if (bValued) ++i;
        else if (!args[i].empty() && args[i][0] != '-') nCommand = i;
    }
    if (nCommand == 0) return;
    lpPlayer->strHolderProgram += " " + args[nCommand];
    if (args[nCommand] != "mount") return;
    // The mount point is the mount's one operand (its options: -f, --cache-size MIB).
    for (size_t i = nCommand + 1; i < args.size(); ++i) {
        // Its value has no leading dash and would otherwise be taken for the mount point.
        if (args[i] == "--cache-size") {
            ++i;
            continue;
        }
        if (args[i].empty() || args[i][0] == '-') continue;
        // A relative operand is resolved against the holder's working folder, not this process's:
        // "p" in /home/u becomes /home/u/p. With no folder known it stays as typed.
        lpPlayer->strHolderMountPoint = args[i][0] == '/' || strWorkingFolder.empty()
                                            ? args[i]
                                            : strWorkingFolder + "/" + args[i];
    }
}

// Returns false and leaves the record as it was when there is no device file or no process holds
// it. Of several holders the first is described.
bool FindUsbHolder(PlayerSeen *lpPlayer) {
    std::string strFile = UsbDeviceFile(lpPlayer->dwUniqueId);
    if (strFile.empty()) return false;
    std::vector<host::ProcessHolding> holding = host::ProcessesHolding(strFile);
    if (holding.empty()) return false;
    lpPlayer->bInUse = true;
    lpPlayer->dwHolderPid = holding.front().dwProcessId;
    DescribeHolder(holding.front().args, holding.front().workingFolder, lpPlayer);
    return true;
}

// Returns the first match, or null. The pointer leads into players, so it holds only while that
// vector is alive and unchanged.
const PlayerSeen *FindPlayer(const std::vector<PlayerSeen> &players, const std::string &strDevice) {
    char *lpEnd = nullptr;
    unsigned long nId = std::strtoul(strDevice.c_str(), &lpEnd, 10);
    // The first character must be a digit because strtoul also accepts leading spaces and a sign.
    // "261" is an id, while "26a" stops at the letter and is compared as an instance id.
    bool bNumber = !strDevice.empty() && *lpEnd == '\0' && strDevice[0] >= '0' && strDevice[0] <= '9';
    for (const PlayerSeen &player : players) {
        // A record with unique id 0 has no known id, so "0" matches no player.
        if (bNumber && player.dwUniqueId != 0 && nId == player.dwUniqueId) return &player;
        if (!bNumber && !player.strInstanceId.empty() && EqualNoCase(strDevice, player.strInstanceId)) return &player;
    }
    return nullptr;
}

std::string PlayerName(const PlayerSeen &player) {
    // Id 0 is shown as "?". The folder follows in brackets or, without one, the pair in
    // hexadecimal, as in "261 (11bb:9003)".
    std::string strId = player.dwUniqueId != 0 ? std::to_string(player.dwUniqueId) : "?";
    if (!player.strFolder.empty()) return strId + " (" + player.strFolder + ")";
    char szPair[16];
    std::snprintf(szPair, sizeof szPair, "%04x:%04x", player.dwVendorId, player.dwProductId);
    return strId + " (" + szPair + ")";
}

std::string HolderText(const PlayerSeen &player) {
    // Process id 0 stands for a holder that is not known, so no number is shown.
    if (player.dwHolderPid == 0) return msg::kAnotherProgram;
    std::string strProgram = player.strHolderProgram.empty() ? msg::kAnotherProgram : player.strHolderProgram;
    std::string strText = Text(msg::kHolderProcess, {strProgram, std::to_string(player.dwHolderPid)});
    if (!player.strHolderMountPoint.empty()) strText += " at " + player.strHolderMountPoint;
    return strText;
}

std::string AwayText(const PlayerSeen &player) {
    std::string strWhich = !player.strFolder.empty() ? Text(msg::kSimPlayerName, {player.strFolder})
                                                     : Text(msg::kUsbPlayerName, {PlayerName(player)});
    // Tested ahead of the holder, so an unplugged player is reported as that whatever the holder
    // fields contain.
    if (player.bUnplugged) return Text(msg::kSimUnplugged, {player.strFolder});
    if (player.dwHolderPid == 0) return Text(msg::kSimInUse, {player.strFolder});
    std::string strHolder = Text(msg::kHolderProcess, {player.strHolderProgram.empty() ? msg::kAnotherProgram
                                                                                        : player.strHolderProgram,
                                                       std::to_string(player.dwHolderPid)});
    // A known mount point selects the sentence for a mount, which names it next to the holder.
    if (!player.strHolderMountPoint.empty())
        return Text(msg::kInUseByMount, {strHolder, player.strHolderMountPoint, strWhich});
    return Text(msg::kInUseBy, {strHolder, strWhich});
}

}  // namespace qmx560::cli
