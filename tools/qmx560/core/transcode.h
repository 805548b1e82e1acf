// transcode.h - sync --transcode: the profile (what the player plays as it is and
// the encoder's settings), which source files are sent as they are, encoded or left
// out, the name an encoded file takes on the player, and the encoder's run (ffmpeg
// with LAME, started without a shell) into a private file on this computer, with
// the source's tags and its art (or the folder's cover image) scaled for the player;
// and the encode cache, which keeps what was encoded under the source's content
// and the settings, so a file encoded once is not encoded again.
#pragma once

#include <functional>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "failure.h"
#include "transcode_profile.h"

namespace qmx560::cli {

enum class TranscodeKind { Keep, Encode, Playlist, Skip };

// Whether the profile keeps the name's extension (the player plays it as it is).
bool Kept(const TranscodeProfile &profile, const std::string &strName);
// Whether a file of that name is an MP3 the profile keeps and retags: it is sent
// as encoded (under its own name), its audio copied as it is.
bool Retagged(const TranscodeProfile &profile, const std::string &strName);

// How a source file of that name goes: not at all when an exclude pattern matches
// it; as it is when the profile keeps its extension (encoded, its audio copied,
// when it retags it); encoded when it is audio the
// encoder decodes; rewritten when it is a playlist (.m3u, .m3u8); as it is when an
// include pattern matches it; else not at all.
TranscodeKind KindOf(const TranscodeProfile &profile, const std::string &strName);

// The settings a file of that name is sent with where they shape what the player
// gets (EncodeSettings of one encoded or retagged, PlaylistSettings of a playlist);
// "" for one copied as it is or left out.
std::string SettingsOf(const TranscodeProfile &profile, const std::string &strName);

// The name an encoded file takes: its extension replaced by ".mp3" (x.flac -> x.mp3).
std::string EncodedName(const std::string &strName);

// Whether ffmpeg is there and has the MP3 encoder (and ffprobe is there), asked
// beside what the caller does meanwhile (planning, the first encodes, none of which
// sends anything): begun when made, on a thread of its own that touches neither the
// session nor the library; Wait, on the session's thread and before anything is
// sent, gives its answer: it throws Failure (exit 1) with the sentence that names
// the package to install, or the cancel after a Ctrl-C. An end without Wait waits
// for the questions and drops the answer.
class EncoderCheck {
public:
    EncoderCheck();
    ~EncoderCheck();
    EncoderCheck(const EncoderCheck &) = delete;
    EncoderCheck &operator=(const EncoderCheck &) = delete;
    void Wait();
    struct Answers;

private:
    std::future<std::shared_ptr<const Answers>> m_answer;
};

// Encodes host file strSource into strOut (a new file in a private folder of the
// caller's, which removes it): MP3 (for an MP3 retagged, its own audio frames as
// they are) with ID3v2.3 tags carried over from the source,
// the source's art (else the folder's cover image, when it has one) as a baseline
// JPEG no larger than the profile's art size. Throws Failure naming the source and
// what the encoder said first when it cannot decode the source; after Ctrl-C the
// cancel's Failure. A failure leaves nothing in strOut that the caller could send.
// With the cache, an encoding of the same source bytes (and the same cover) with the
// same settings is taken from it; a new one goes in whole (written aside, then
// renamed), and the cache is trimmed to its bound, oldest used first. Several may
// run at once, on worker threads: it touches neither the session nor the library.
void Encode(const TranscodeProfile &profile, const std::string &strSource, const std::string &strOut);

}  // namespace qmx560::cli
