// player_media_font.cpp - the player's one font on target "U": taking a font
// announced by name and size, describing it, sending it back and erasing it.
// The font's bytes live in font.bin and its name in font.name in the folder.
#include <algorithm>
#include <memory>
#include <string>
#include <sys/stat.h>

#include "sim/sim_bytes.h"
#include "sim/fat16/fat16_volume.h"
#include "sim/player/player.h"
#include "sim/player/player_dialect.h"
#include "sim/player/player_media_commands.h"

namespace qmx560::sim {
namespace {

constexpr uint64_t kBlockSize = 512;

uint64_t RoundUpToBlock(uint64_t n) { return (n + kBlockSize - 1) / kBlockSize * kBlockSize; }

bool HasFont(const Player &player, uint64_t *pqwSize) {
    struct stat st;
    if (::stat(PlayerFilePath(player, kPlayerFontFile).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    *pqwSize = static_cast<uint64_t>(st.st_size);
    return true;
}

// "W": name, then the size (4 bytes); the font's bytes follow the acknowledgement.
void TakeFont(Player &player, const PlayerCommand &command) {
    if (command.nPayload < 4) {
        player.Refuse(kFatInvalidParam);
        return;
    }
    size_t nName = command.nPayload - 4;
    uint32_t dwSize = GetBE32(command.lpPayload + nName);
    auto name = std::make_shared<std::string>(reinterpret_cast<const char *>(command.lpPayload), nName);
    auto bytes = std::make_shared<std::vector<uint8_t>>();
    player.Answer(0);
    player.ReceiveData(
        RoundUpToBlock(dwSize),
        [bytes, dwSize](const uint8_t *lpData, size_t nCount) {
            size_t nKeep = std::min<size_t>(nCount, dwSize - bytes->size());  // the padding is dropped
            bytes->insert(bytes->end(), lpData, lpData + nKeep);
        },
        [&player, name, bytes] {
            // No answer follows the data: a font that cannot be stored is simply not there.
            if (!WritePlayerFile(player, kPlayerFontFile, bytes->data(), bytes->size()) ||
                !WritePlayerFile(player, kPlayerFontNameFile, reinterpret_cast<const uint8_t *>(name->data()),
                                 name->size())) {
                RemovePlayerFile(player, kPlayerFontFile);
                RemovePlayerFile(player, kPlayerFontNameFile);
            }
        });
}

// "V": the name, then the size (4 bytes, most significant first).
void DescribeFont(Player &player, const PlayerCommand &) {
    uint64_t qwSize = 0;
    if (!HasFont(player, &qwSize)) {
        player.Refuse(kPlayerNoFont);
        return;
    }
    std::vector<uint8_t> answer;
    if (!ReadPlayerFile(player, kPlayerFontNameFile, &answer)) answer.clear();
    // The name is cut so that the size still fits the answer's one packet.
    size_t nRoom = player.FirmwareVersion() >= kPlayerFirmware1_3 ? kPlayerPacketSize - 6 : 0xFF - 3;
    answer.resize(std::min(answer.size(), nRoom - 4));
    uint8_t abSize[4];
    PutBE32(abSize, static_cast<uint32_t>(std::min<uint64_t>(qwSize, 0xFFFFFFFFu)));
    answer.insert(answer.end(), abSize, abSize + 4);
    player.Answer(0, answer);
}

// "R": acknowledged, then the font's bytes, the last block padded with zeros.
void SendFont(Player &player, const PlayerCommand &) {
    uint64_t qwSize = 0;
    auto bytes = std::make_shared<std::vector<uint8_t>>();
    if (!HasFont(player, &qwSize) || !ReadPlayerFile(player, kPlayerFontFile, bytes.get())) {
        player.Refuse(kPlayerNoFont);
        return;
    }
    player.Answer(0);
    auto nPos = std::make_shared<size_t>(0);
    player.SendData(RoundUpToBlock(bytes->size()), [bytes, nPos](uint8_t *lpBuffer, size_t nCount) {
        for (size_t i = 0; i < nCount; ++i, ++*nPos) lpBuffer[i] = *nPos < bytes->size() ? (*bytes)[*nPos] : 0;
    });
}

void EraseFont(Player &player, const PlayerCommand &) {
    RemovePlayerFile(player, kPlayerFontFile);
    RemovePlayerFile(player, kPlayerFontNameFile);
    player.Answer(0);
}

}  // namespace

void RegisterFontCommands(PlayerCommandTable &table) {
    table.Add("U", "W", TakeFont, PlayerAccess::Writes);
    table.Add("U", "V", DescribeFont);
    table.Add("U", "R", SendFont);
    table.Add("U", "E", EraseFont, PlayerAccess::Writes);
}

}  // namespace qmx560::sim
