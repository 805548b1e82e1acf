// player_identify.cpp - the player's answer to the plain command "Y": the
// identification text, its four fields and the firmware version text, framed
// without a status byte (the text starts at offset 4, L counts it plus two).
#include <algorithm>
#include <cstring>

#include "sim/sim_bytes.h"
#include "sim/player/player.h"
#include "sim/player/player_commands.h"

namespace qmx560::sim {
namespace {

// The host reads the length from offset 2 alone: the text fits in L <= 255.
constexpr size_t kMaxText = 0xFF - 2;

void Identify(Player &player, const PlayerCommand &) {
    std::string text = player.IdentificationText();
    size_t nText = std::min(text.size(), kMaxText);
    uint8_t abPacket[kPlayerPacketSize] = {};
    abPacket[0] = '#';
    PutBE16(&abPacket[1], static_cast<uint32_t>(nText + 2));
    abPacket[3] = ':';
    std::memcpy(&abPacket[4], text.data(), nText);
    abPacket[4 + nText] = '.';
    player.AnswerRaw(abPacket, sizeof abPacket);
}

}  // namespace

void RegisterIdentifyCommands(PlayerCommandTable &table) { table.Add("Y", "", Identify); }

}  // namespace qmx560::sim
