// names.h - names on the player, the one place their rules are written: the name an
// entry shows, how the player matches names (by the long name, or by the short
// name where there is none, letters of ASCII in either case and every other
// character exactly: the keys the listing cache indexes by), what a name may hold and the form firmware that keeps short
// names only keeps as given, the short name the library makes of a host name, and
// what a player's name may be as a host file name. Used by put, mkdir, mv, sync and
// the mount alike, on every platform.
#pragma once

#include <string>
#include <vector>

#include "failure.h"
#include "qmx560usb.h"

namespace qmx560::cli {

// ---- an entry's names ----------------------------------------------------------

// The short name of a listing record as text: NAME.EXT, without padding.
std::string ShortName(const QMX560_ENTRY &entry);
// The name a user sees: the long name, or the short name when there is none.
std::string DisplayName(const QMX560_ENTRY &entry);

// ---- matching, as the player matches names -------------------------------------

bool EqualNoCase(const std::string &a, const std::string &b);
// The name as EqualNoCase compares it: ASCII letters in lower case, other bytes kept.
std::string FoldCase(const std::string &text);
// The key a name is looked up by: two names reach one entry when their keys are equal.
std::string NameKey(const std::string &strName);
// The key an entry is found by: its shown name's (a record with a long name is never
// found by its short name: the library cuts short names from long ones, so another
// file's name may be a record's short name).
std::string EntryKey(const QMX560_ENTRY &entry);
// The key of the short name the library cut from an entry's long name, "" for an
// entry that has no long name (whose short name is its shown name).
std::string CutShortNameKey(const QMX560_ENTRY &entry);

// The name with the letters beyond ASCII that have a case (Latin, Greek, Cyrillic)
// folded too. The player tells those apart by case ("Ñandú" and "ñandú" are two
// names there), so this never matches a name: it finds the entry a user most likely
// meant, to name it when a name is not found.
std::string LooseKey(const std::string &strName);

// Whether a name holds a wildcard: "*", "?" (which no name on the player holds) or
// a "[" that opens a class.
bool HasWildcard(const std::string &strName);
// Whether strName matches the pattern strPattern as the player matches names (ASCII
// letters in either case, every other character as it is): "*" any run of
// characters, "?" one character, "[abc]", "[a-z]" and "[!a]" one of a class. As in
// a shell, a name's first "." is matched only by a "." written there.
bool MatchesPattern(const std::string &strPattern, const std::string &strName);

// Finds a name among records as the player matches names (by EntryKey). The result
// holds the positions of every match.
std::vector<size_t> MatchName(const std::vector<const QMX560_ENTRY *> &entries, const std::string &name);

// ---- what a name may hold --------------------------------------------------------

// What keeps a name from the player: a FAT long name holds no control character
// and none of "*/:<>?\| (and the library would keep only the part after the last
// "\\", "/" or ":"), and no byte that is not a character of this computer's code
// set (it would reach the player as a replacement character). The first such
// character as text for a message ("':'", "the control character 0x01", "the byte
// 0xFF, which is no character in this computer's UTF-8"), or "" when the name can
// be stored as given.
std::string ForbiddenCharacter(const std::string &strName);
// Whether the name begins with a dot and holds no other (".nomedia", ".git"): the
// library takes that dot for the extension's and refuses the name, which has no
// name part before it.
bool IsDotOnlyName(const std::string &strName);
// The longest name the player holds, in bytes of the host's text.
inline constexpr size_t kMaxNameBytes = 255;
// Why the player cannot hold strName, as the end of a sentence ("a name on the
// player cannot hold ':'", "the player cannot hold a name whose only dot is its
// first character", "a name on the player is at most 255 bytes long (this one is
// 300)"), or "" when it can: the one check put, mkdir, mv, sync and the
// mount make before anything is sent. "." and ".." are no names: callers refuse them.
std::string CannotHold(const std::string &strName);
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

// Why a name cannot be given as it is to an entry made on the player, the faults in
// the order they are told.
enum class NameFault {
    kNone,
    kNotAName,          // empty, "." or ".."
    kTooLong,           // longer than kMaxNameBytes
    kCannotHold,        // CannotHold names why (a character, or its only dot first)
    kNotShortName,      // bLongNames false: the firmware would keep another name (IsShortName)
    kShortNameTooLong,  // the same, because a part is longer than 8.3 allows
};
// bLongNames: the firmware keeps long names.
NameFault CheckEntryName(const std::string &strName, bool bLongNames);

// A name the player cannot hold is refused before anything is sent (exit 1);
// strWhy: what CannotHold said.
Failure NameRefusal(const std::string &strName, const std::string &strWhy);
void CheckPlayerName(const std::string &strName);

// ---- a player's name on this computer ---------------------------------------------

// A player's name as a host file name: the player is not trusted to send names
// without "/" or names other than "." and "..".
std::string LocalName(const std::string &strName);

}  // namespace qmx560::cli
