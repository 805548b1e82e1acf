// player_media.cpp - opening the player's volumes "M" and "S" on first use, with the
// check a player makes at power-on.
#include "sim/player/player_media.h"

#include <unistd.h>

#include <memory>

#include "sim/player/player.h"

namespace qmx560::sim {
namespace {

struct PlayerVolumes {
    std::unique_ptr<Fat16Volume> m, s;
};

}  // namespace

Fat16Volume *PlayerVolume(Player &player, char cTarget, int *pnCode) {
    if (cTarget != 'M' && cTarget != 'S') {
        if (pnCode) *pnCode = kFatInvalidParam;
        return nullptr;
    }
    PlayerVolumes &volumes = player.Extension<PlayerVolumes>();
    std::unique_ptr<Fat16Volume> &slot = cTarget == 'M' ? volumes.m : volumes.s;
    if (!slot) {
        std::string path = player.Dir() + (cTarget == 'M' ? "/M.img" : "/S.img");
        slot = Fat16Volume::Open(path, cTarget == 'M' ? kPlayerVolumeMBytes : kPlayerVolumeSBytes, nullptr, pnCode,
                                 player.ReadOnly());
        // As at power-on: what an interrupted command left is reclaimed before any use
        // (a read-only player changes nothing).
        if (slot && !player.ReadOnly()) slot->Check();
    }
    if (slot && pnCode) *pnCode = kFatOk;
    return slot.get();
}

void PlayerPowerOn(Player &player) {
    for (char cTarget : {'M', 'S'}) {
        const std::string path = player.Dir() + (cTarget == 'M' ? "/M.img" : "/S.img");
        if (access(path.c_str(), F_OK) == 0) PlayerVolume(player, cTarget);
    }
}

}  // namespace qmx560::sim
