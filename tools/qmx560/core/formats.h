// formats.h - the texts and numbers of the qmx560 client that need no player:
// text made safe for a terminal, attribute letters, JSON text escaping, the
// medium information's sizes and version numbers.
#pragma once

#include <string>

#include "qmx560usb.h"

namespace qmx560::cli {

// The text with control characters shown as '?', for a terminal: names come from
// the player and must not move the cursor or change the terminal's state.
std::string Printable(const std::string &text, bool bKeepNewlines = false);
// A text of several lines (a failure with what it left where) on one line, its
// line breaks become "; ": for a log line and the mount's status.
std::string OneLine(const std::string &text);

// "drhsa"-style attribute letters, '-' for a clear bit.
std::string AttrLetters(unsigned char bAttr);

std::string JsonString(const std::string &text);

// The medium's size and free space as the medium information answer gives them.
// From its byte 5 the answer carries: the target letter, the FAT type, sectors per
// cluster, the total and the free sectors of 512 bytes (32 bits each, most
// significant byte first), then further counts.
struct MediumSize {
    unsigned long long qwTotal = 0;
    unsigned long long qwFree = 0;
};
// False when the answer is not one of a medium of target letter cTarget, or its
// figures disagree (more free than in all).
bool ParseMediumInfo(const QMX560_MEDIUMINFO &info, char cTarget, MediumSize *lpSize);

// "1.43" -> 0x14300 (decimal digits as hexadecimal nibbles); false when malformed.
bool ParseVersion(const std::string &text, unsigned int *lpdwVersion);
// 0x14300 -> "1.43".
std::string VersionText(unsigned int dwVersion);

}  // namespace qmx560::cli
