// player_media_firmware.cpp - the firmware areas: the preparation command, the
// erase with the answer the player is set to give, the wait for a plain erase,
// and the write that takes the image blocks and stores the area in the folder.
#include <memory>

#include "sim/sim_bytes.h"
#include "sim/fat16/fat16_volume.h"
#include "sim/player/player.h"
#include "sim/player/player_media_commands.h"

namespace qmx560::sim {
namespace {

constexpr uint32_t kBlockSize = 512;

struct FirmwareState {
    PlayerEraseAnswer erase;
};

// The area file of an area letter; null for a letter that names no area.
const char *AreaFile(const PlayerCommand &command) {
    if (command.nPayload < 1) return nullptr;
    if (command.lpPayload[0] == 'R') return kPlayerBootFile;
    if (command.lpPayload[0] == 'P') return kPlayerCodecFile;
    return nullptr;
}

void Prepare(Player &player, const PlayerCommand &) { player.Answer(0); }

void Erase(Player &player, const PlayerCommand &command) {
    const char *lpszArea = AreaFile(command);
    if (lpszArea == nullptr) {
        player.Refuse(kFatInvalidParam);
        return;
    }
    const PlayerEraseAnswer &erase = player.Extension<FirmwareState>().erase;
    if (erase.kind == PlayerEraseAnswer::kRefused) {
        const uint8_t abRefusal[] = {'#', 0x00, 0x04, ':', 'N', erase.bReason, '.'};
        player.AnswerRaw(abRefusal, sizeof abRefusal);
        return;
    }
    RemovePlayerFile(player, lpszArea);
    if (erase.kind == PlayerEraseAnswer::kPlain) {
        player.Answer(0);
        return;
    }
    uint8_t abCount[3] = {0, 0, 0};
    PutBE16(abCount + 1, erase.wSteps);
    player.Answer(0, abCount, sizeof abCount);
    for (uint32_t i = 0; i < erase.wSteps; ++i) {
        uint8_t abStep[3] = {0, 0, 0};
        PutBE16(abStep + 1, i);
        player.Answer(0, abStep, sizeof abStep);
    }
    player.Answer(0);
}

// The erase has long ended when the host asks: answered at once.
void EraseWait(Player &player, const PlayerCommand &command) {
    if (AreaFile(command) == nullptr) player.Refuse(kFatInvalidParam);
    else player.Answer(0);
}

void Write(Player &player, const PlayerCommand &command) {
    const char *lpszArea = AreaFile(command);
    uint32_t dwBlocks = command.nPayload >= 3 ? GetBE16(command.lpPayload + 1) : 0;
    if (lpszArea == nullptr || dwBlocks == 0 || (lpszArea == kPlayerBootFile && dwBlocks > kPlayerBootBlocks)) {
        player.Refuse(kFatInvalidParam);
        return;
    }
    player.Answer(0);
    auto image = std::make_shared<std::vector<uint8_t>>();
    player.ReceiveData(
        uint64_t{dwBlocks} * kBlockSize,
        [image](const uint8_t *lpData, size_t nCount) { image->insert(image->end(), lpData, lpData + nCount); },
        [&player, image, lpszArea] {
            if (WritePlayerFile(player, lpszArea, image->data(), image->size())) player.Answer(0);
            else player.Refuse(kFatInternal);
        });
}

}  // namespace

void SetPlayerEraseAnswer(Player &player, const PlayerEraseAnswer &answer) {
    player.Extension<FirmwareState>().erase = answer;
}

void RegisterFirmwareCommands(PlayerCommandTable &table) {
    table.Add("G", "O", Prepare, PlayerAccess::Writes);
    table.Add("C", std::string(1, '\x03'), Erase, PlayerAccess::Writes);
    table.Add("C", std::string(1, '\x02'), EraseWait, PlayerAccess::Writes);
    table.Add("C", std::string(1, '\x01'), Write, PlayerAccess::Writes);
}

}  // namespace qmx560::sim
