// player_media.h - the player's two FAT16 volumes, shared by every command group
// that works on a medium: "M" (M.img, 64 MiB) and "S" (S.img, 256 MiB) in the
// player's folder, opened on first use (created and formatted when missing), checked
// then as at power-on (what an interrupted command left reclaimed), and kept open for
// the player's life; a read-only player opens them for reading only, never creates
// them and checks nothing. As a player keeps a clean flag: when the player goes with
// no command half done, the image's identity, size and modification time are kept
// beside it (".M.img.clean", with the count of its free clusters on a second line);
// the next power-on that finds the image exactly so skips the check (and answers
// the free space from the mark's count until it reads the FAT for something else),
// and takes the mark away before anything is written, so a run
// that ends half way is checked at the next (a run that only reads the image, or
// never uses it, leaves the image's time and the mark as they were).
#pragma once

#include "sim/fat16/fat16_volume.h"

namespace qmx560::sim {

class Player;

inline constexpr uint64_t kPlayerVolumeMBytes = 64ull << 20;   // M.img
inline constexpr uint64_t kPlayerVolumeSBytes = 256ull << 20;  // S.img

// The volume of target "M" or "S"; null for any other letter or when the image
// cannot be opened (*pnCode, when given, receives the volume's code).
Fat16Volume *PlayerVolume(Player &player, char cTarget, int *pnCode = nullptr);

// What the player does at power-on, once its folder is claimed: the images present
// are opened and checked (none is created), but for those their clean mark spares,
// which open at first use.
void PlayerPowerOn(Player &player);

}  // namespace qmx560::sim
