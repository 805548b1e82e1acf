// player_media_format.cpp - formatting the volumes "M" and "S": the quick and the
// low-level format with their progress reports, and the one-letter format of
// older firmware with its single answer.
#include "sim/player/player.h"
#include "sim/player/player_media.h"
#include "sim/player/player_media_commands.h"

namespace qmx560::sim {
namespace {

// Reports the percentages as the work goes; a failed step is refused in place of
// the next report. Low-level formats zero the whole image before formatting it.
void FormatWithProgress(Player &player, const PlayerCommand &command, bool bLowLevel) {
    int nCode = kFatOk;
    Fat16Volume *lpVolume = PlayerVolume(player, static_cast<char>(command.bTarget), &nCode);
    if (lpVolume == nullptr) {
        player.Refuse(static_cast<uint8_t>(nCode));
        return;
    }
    auto report = [&](uint8_t bPercent) { player.Answer(0, &bPercent, 1); };
    report(kPlayerFormatSteps[0]);
    if (bLowLevel && (nCode = lpVolume->Wipe()) != kFatOk) {
        player.Refuse(static_cast<uint8_t>(nCode));
        return;
    }
    report(kPlayerFormatSteps[1]);
    if ((nCode = lpVolume->Format()) != kFatOk) {
        player.Refuse(static_cast<uint8_t>(nCode));
        return;
    }
    report(kPlayerFormatSteps[2]);
    player.Answer(0);
}

void QuickFormat(Player &player, const PlayerCommand &command) { FormatWithProgress(player, command, false); }
void LowLevelFormat(Player &player, const PlayerCommand &command) { FormatWithProgress(player, command, true); }

// Older firmware: one answer when the format is done.
void OneLetterFormat(Player &player, const PlayerCommand &command) {
    int nCode = kFatOk;
    Fat16Volume *lpVolume = PlayerVolume(player, static_cast<char>(command.bTarget), &nCode);
    if (lpVolume != nullptr) nCode = lpVolume->Format();
    if (nCode != kFatOk) player.Refuse(static_cast<uint8_t>(nCode));
    else player.Answer(0);
}

}  // namespace

void RegisterFormatCommands(PlayerCommandTable &table) {
    table.Add("MS", "FD", QuickFormat, PlayerAccess::Writes);
    table.Add("MS", "LD", LowLevelFormat, PlayerAccess::Writes);
    table.Add("MS", "F", OneLetterFormat, PlayerAccess::Writes);
}

}  // namespace qmx560::sim
