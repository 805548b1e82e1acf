// player_media_commands.cpp - the medium-wide command groups in one registration,
// and the whole-file helpers they keep their state with in the player's folder.
#include "sim/player/player_media_commands.h"

#include <cstdio>
#include <fstream>

#include "sim/player/player.h"
#include "sim/player/player_commands.h"

namespace qmx560::sim {

void RegisterMediaCommands(PlayerCommandTable &table) {
    RegisterFormatCommands(table);
    RegisterFirmwareCommands(table);
    RegisterFontCommands(table);
    RegisterRawCommands(table);
}

std::string PlayerFilePath(const Player &player, const char *lpszName) { return player.Dir() + "/" + lpszName; }

bool ReadPlayerFile(const Player &player, const char *lpszName, std::vector<uint8_t> *pBytes) {
    std::ifstream in(PlayerFilePath(player, lpszName), std::ios::binary);
    if (!in) return false;
    pBytes->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

bool WritePlayerFile(const Player &player, const char *lpszName, const uint8_t *lpData, size_t nSize) {
    // Written aside and renamed, so that a failed write never leaves half a file.
    std::string path = PlayerFilePath(player, lpszName), aside = path + ".new";
    {
        std::ofstream out(aside, std::ios::binary | std::ios::trunc);
        if (nSize > 0) out.write(reinterpret_cast<const char *>(lpData), static_cast<std::streamsize>(nSize));
        out.flush();
        if (!out) {
            std::remove(aside.c_str());
            return false;
        }
    }
    if (std::rename(aside.c_str(), path.c_str()) != 0) {
        std::remove(aside.c_str());
        return false;
    }
    return true;
}

void RemovePlayerFile(const Player &player, const char *lpszName) {
    std::remove(PlayerFilePath(player, lpszName).c_str());
}

}  // namespace qmx560::sim
