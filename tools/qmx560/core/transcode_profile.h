// transcode_profile.h - the profiles of sync --transcode: the settings one holds
// (what the player plays as it is, the encoder's settings, tags, art, patterns,
// the playlists' separator), the built-in mp3, the profile file that adds others
// ($XDG_CONFIG_HOME/qmx560/profiles.conf), read as untrusted text whose every value
// is checked, the command line's settings laid over the chosen one, and the keys
// that tell which settings an encoded file or a playlist was made with.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace qmx560::cli {

struct TranscodeProfile {
    std::string strName = "mp3";
    std::vector<std::string> keep{"mp3", "wma"};  // extensions the player plays: sent as they are
    int nBitrate = 0;                             // kbit/s at a constant rate; 0: the VBR quality
    int nQuality = 2;                             // LAME's VBR quality, 0 (best) to 9
    int nArtSize = 500;                           // the longest side of the art, in pixels
    bool bId3v1 = false;                          // an ID3v1 copy of the tags at the end
    // MP3s that are copied get their tags and art normalised too (their audio as it is).
    bool bRetag = false;
    // Name patterns (as the player matches names): files of other kinds that are
    // copied as they are (cover.jpg, *.cue), and files of any kind left out.
    std::vector<std::string> include, exclude;
    // The separator written in playlists' entries; 0: the one each entry uses.
    char cPlaylistSep = 0;
    // The encode cache ($XDG_CACHE_HOME/qmx560/encoded, ~/.cache/... without it):
    // off with --no-cache; the oldest used go past the bound.
    bool bCache = true;
    unsigned long long qwCacheBytes = 2ull << 30;
};

// What the command line gives: each setting it names replaces the profile's.
struct ProfileOverrides {
    std::optional<std::vector<std::string>> keep, include, exclude;
    std::optional<int> nBitrate, nQuality, nArtSize;
    std::optional<char> cPlaylistSep;
    bool bId3v1 = false, bRetag = false;  // flags: given, they turn the setting on
};

// The profile file: $XDG_CONFIG_HOME/qmx560/profiles.conf (~/.config/... without
// it); "" when neither is set.
std::string ProfileFile();

// The profile named strName (mp3, the built-in one, or a [section] of the profile
// file, which starts from mp3's settings; a [mp3] section changes the built-in one)
// with the overrides laid over it. The whole file is read and checked first; throws
// Failure (exit 1) with one sentence that names the file and the line of the first
// fault, or, for a name that is no profile, the file where it was looked for.
TranscodeProfile LoadProfile(const std::string &strName, const ProfileOverrides &overrides);

// Parses a list of extensions ("mp3,wma,m4a"; a leading dot is allowed); false on
// an empty item or one that holds "." or "/".
bool ParseExtensionList(const std::string &strList, std::vector<std::string> *lpKeep);
// Parses --keep's list; throws Failure (exit 2) on a bad one.
std::vector<std::string> ParseKeepList(const std::string &strList);

// The settings an encoded file is made with, as a short text that differs when the
// file would come out otherwise: the encoder's (quality or rate) and the tags' and
// art's, or for an MP3 retagged (its audio copied) the tags' and art's alone.
std::string EncodeSettings(const TranscodeProfile &profile, bool bRetag);
// The settings a playlist is rewritten with: what decides the names it holds
// (the extensions kept, the patterns) and the separator.
std::string PlaylistSettings(const TranscodeProfile &profile);

}  // namespace qmx560::cli
