// cli_support.h - the qmx560 client's pieces that need no player: player
// names and their matching (by the shown name, case-insensitively, as the player does),
// FAT dates, JSON text escaping and version numbers.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

#include "failure.h"
#include "qmx560usb.h"

namespace qmx560::cli {

// The short name of a listing record as text: NAME.EXT, without padding.
std::string ShortName(const QMX560_ENTRY &entry);
// The name a user sees: the long name, or the short name when there is none.
std::string DisplayName(const QMX560_ENTRY &entry);

// The text with control characters shown as '?', for a terminal: names come from
// the player and must not move the cursor or change the terminal's state.
std::string Printable(const std::string &text, bool bKeepNewlines = false);

// What keeps a name from the player: a FAT long name holds no control character
// and none of "*/:<>?\| (and the library would keep only the part after the last
// "\\", "/" or ":"), and no byte that is not a character of this computer's code
// set (it would reach the player as a replacement character). The first such
// character as text for a message ("':'", "the control character 0x01", "the byte
// 0xFF, which is no character in this computer's UTF-8"), or "" when the name can
// be stored as given.
std::string ForbiddenCharacter(const std::string &strName);
// The code set the library takes host names in, as it reads it from the locale's
// environment (UTF-8 when none is named); "" where the system converts (Windows).
std::string HostCodeSet();

// Whether firmware that keeps short names only stores strName as it is given, up to
// the case of its letters (it keeps them in upper case): an 8.3 name, 1 to 8
// characters with an optional "." and 1 to 3 more, of printable ASCII other than
// spaces, further dots and "*+,/:;<=>?[\]|. *lpbTooLong (when given) tells whether
// a part was too long.
bool IsShortName(const std::string &strName, bool *lpbTooLong = nullptr);

// The short name the library makes of a host name for the player, as a listing
// shows it (NAME.EXT, NAME without an extension): the name cut and cleaned, letters
// upper-cased, without a numeric tail (so two names may give the same one). Firmware
// that keeps short names only stores a file under it. For code sets without
// double-byte characters; "" for a name the library refuses (".profile").
std::string LibraryShortName(const std::string &strName);

// A name the player cannot hold is refused before anything is sent (exit 1).
Failure NameRefusal(const std::string &strName, const std::string &strCharacter);
void CheckPlayerName(const std::string &strName);

// A player's name as a host file name: the player is not trusted to send names
// without "/" or names other than "." and "..".
std::string LocalName(const std::string &strName);

bool EqualNoCase(const std::string &a, const std::string &b);
// The name as EqualNoCase compares it: ASCII letters in lower case, other bytes kept.
std::string FoldCase(const std::string &text);

// Finds a name among records as the player matches names: by a record's long name,
// or by its short name where it has no long name (its shown name either way), ASCII
// letters in either case. A record with a long name is never found by its short
// name: the library cuts short names from long ones, so another file's name may be
// a record's short name. The result holds the positions of every match.
std::vector<size_t> MatchName(const std::vector<const QMX560_ENTRY *> &entries, const std::string &name);

// "YYYY-MM-DD HH:MM:SS" for a FAT date and time; "-" for a zero date.
std::string FatDateTime(unsigned short wDate, unsigned short wTime);
// The FAT date and time of a moment in this computer's local time: two-second steps
// (an odd second is rounded down), and a moment before 1980 or after 2107, which FAT
// cannot hold, held at the nearest end of that range (1980-01-01 00:00:00 or
// 2107-12-31 23:59:58).
void ToFatDateTime(std::time_t tWhen, unsigned short *lpwDate, unsigned short *lpwTime);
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
