// playlists.h - playlists (.m3u, .m3u8) as sync --transcode writes them to the
// player: each entry that names a file of the library rewritten to the name the
// player keeps for it, relative to where the playlist lands, with the separator
// asked for, in the encoding the player reads the playlist's kept name in (UTF-8
// for .m3u8; for .m3u the code set the library converts names on the player
// through, this computer's: the locale's, UTF-8 when it names none).
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "transcode_profile.h"

namespace qmx560::cli {

// Whether a name is a playlist's (.m3u, .m3u8, in either case).
bool IsPlaylistName(const std::string &strName);

struct PlaylistTarget {
    std::string strLibrary;   // the library's folder (SRC), which entries resolve in
    std::string strFolder;    // the folder of the library the playlist lands in ("" the top, "a/b")
    std::string strKeptName;  // the playlist's own name on the player: its extension says its encoding
};

// Writes playlist strPlaylist (a host file) to strOut. Its text is read as UTF-8
// when it is a .m3u8 or begins with UTF-8's byte-order mark, else in this
// computer's code set. An entry that names, relative to the playlist's folder in the
// library (or by an absolute path inside the library), a file the player gets is
// written relative to target.strFolder: an encoded file by its encoded name, every
// part through keptName (the short names of firmware that keeps no long ones), the
// parts joined by profile.cPlaylistSep or the entry's own separator. Comments, blank
// lines, addresses (x://) and lines' ends stay; an entry that names nothing the
// player gets stays as it is and is reported; a line the playlist's encoding on the
// player cannot hold is left out and reported. *lpProblems receives the sentences,
// each beginning with strShown. Throws Failure when a file cannot be read or written.
void RewritePlaylist(const TranscodeProfile &profile, const std::string &strPlaylist, const std::string &strShown,
                     const PlaylistTarget &target, const std::string &strOut,
                     const std::function<std::string(const std::string &)> &keptName,
                     std::vector<std::string> *lpProblems);

// Converts text from code set strFrom to strTo ("UTF-8", "ISO-8859-1", ...): false
// when a character of it has no form there or is no character of strFrom. The same
// code set (UTF-8 under either spelling) leaves the bytes as they are.
bool ConvertText(const std::string &strText, const std::string &strFrom, const std::string &strTo,
                 std::string *lpOut);

}  // namespace qmx560::cli
