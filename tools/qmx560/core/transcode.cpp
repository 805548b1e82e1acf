// transcode.cpp - the profile's choices and the encoder's runs of sync --transcode
// (see transcode.h): ffmpeg and ffprobe run from an argument vector (no shell sees
// a name), their input from /dev/null, what they print kept in a file beside the
// output for the report.
#include "transcode.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <sstream>

#ifndef _WIN32
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#endif

#include "host_output.h"
#include "formats.h"
#include "host_tree.h"
#include "interrupts.h"
#include "messages.h"
#include "names.h"

#ifndef _WIN32
extern char **environ;
#endif

namespace qmx560::cli {

namespace {

// Audio the encoder is asked to decode; anything else is left out.
const char *const kDecodable[] = {"flac", "m4a", "alac", "mp4", "aac", "wav", "aif", "aiff", "aifc",
                                  "ogg",  "oga", "opus", "wv",  "ape", "mpc", "mp2", "wma", "mp3"};
// The folder's cover images, tried in this order when a file has no art of its own.
const char *const kCovers[] = {"cover", "folder", "front", "albumart", "album"};
const char *const kCoverTypes[] = {"jpg", "jpeg", "png"};

std::string Extension(const std::string &strName) {
    size_t nDot = strName.rfind('.');
    if (nDot == std::string::npos || nDot == 0) return "";
    return FoldCase(strName.substr(nDot + 1));
}

std::string Stem(const std::string &strName) {
    size_t nDot = strName.rfind('.');
    return nDot == std::string::npos || nDot == 0 ? strName : strName.substr(0, nDot);
}

std::string Folder(const std::string &strPath) {
    size_t nSlash = strPath.rfind('/');
    return nSlash == std::string::npos ? "." : nSlash == 0 ? "/" : strPath.substr(0, nSlash);
}

std::string ReadAll(const std::string &strPath) {
    std::ifstream in(strPath, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The first line a tool printed (what went wrong first), without its end.
std::string FirstLine(const std::string &strText) {
    std::istringstream lines(strText);
    for (std::string strNext; std::getline(lines, strNext);)
        if (!strNext.empty()) return Printable(strNext);
    return "";
}

// A host path as ffmpeg must be given it: a plain file whatever it spells (a
// folder named "pipe:0" or "concat:..." would otherwise name a protocol).
std::string AsFile(const std::string &strPath) { return "file:" + strPath; }

#ifndef _WIN32
// Runs argv (argv[0] looked up in PATH), standard output to strOut, standard
// error to strErr; -1 when it could not be started (errno in *lpErrno), else its
// exit status (128 and the signal when one ended it). Ctrl-C ends it.
int Run(const std::vector<std::string> &args, const std::string &strOut, const std::string &strErr, int *lpErrno) {
    std::vector<char *> argv;
    for (const std::string &strArg : args) argv.push_back(const_cast<char *>(strArg.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, strOut.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, strErr.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = 0;
    int nError = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (nError != 0) {
        *lpErrno = nError;
        return -1;
    }
    // Ctrl-C stops the tool too (it may not share the terminal's signal).
    int nStatus = 0;
    bool bStopped = false;
    for (;;) {
        pid_t done = waitpid(pid, &nStatus, WNOHANG);
        if (done == pid) break;
        if (done < 0 && errno != EINTR) return -1;
        if (Interrupted() && !bStopped) {
            kill(pid, SIGTERM);
            bStopped = true;
        }
        usleep(10000);
    }
    if (WIFEXITED(nStatus)) return WEXITSTATUS(nStatus);
    return 128 + (WIFSIGNALED(nStatus) ? WTERMSIG(nStatus) : 0);
}
#endif

// Whether the source holds a picture (its art).
bool HasArt(const std::string &strSource, const std::string &strWork) {
#ifndef _WIN32
    int nErrno = 0;
    std::string strOut = strWork + ".probe", strErr = strWork + ".probe-log";
    int nExit = Run({"ffprobe", "-v", "error", "-select_streams", "v", "-show_entries", "stream=index", "-of",
                     "csv=p=0", AsFile(strSource)},
                    strOut, strErr, &nErrno);
    std::string strText = nExit == 0 ? ReadAll(strOut) : "";
    unlink(strOut.c_str());
    unlink(strErr.c_str());
    return strText.find_first_of("0123456789") != std::string::npos;
#else
    (void)strSource;
    (void)strWork;
    return false;
#endif
}

// The folder's cover image beside the source, "" when it has none.
std::string FolderCover(const std::string &strSource) {
    std::string strFolder = Folder(strSource);
    std::vector<SyncEntry> entries;
    try {
        entries = ListLocalDirectory(strFolder);
    } catch (const Failure &) {
        return "";
    }
    for (const char *lpCover : kCovers)
        for (const char *lpType : kCoverTypes)
            for (const SyncEntry &entry : entries)
                if (!entry.bDirectory && !entry.bSpecial &&
                    EqualNoCase(entry.strName, std::string(lpCover) + "." + lpType))
                    return strFolder + "/" + entry.strName;
    return "";
}

}  // namespace

TranscodeKind KindOf(const TranscodeProfile &profile, const std::string &strName) {
    for (const std::string &strPattern : profile.exclude)
        if (MatchesPattern(strPattern, strName)) return TranscodeKind::Skip;
    const std::string strExt = Extension(strName);
    for (const std::string &strKeep : profile.keep)
        if (!strExt.empty() && FoldCase(strKeep) == strExt) return TranscodeKind::Keep;
    for (const char *lpExt : kDecodable)
        if (strExt == lpExt) return TranscodeKind::Encode;
    for (const std::string &strPattern : profile.include)
        if (MatchesPattern(strPattern, strName)) return TranscodeKind::Keep;
    return TranscodeKind::Skip;
}

std::string EncodedName(const std::string &strName) { return Stem(strName) + ".mp3"; }

std::vector<std::string> ParseKeepList(const std::string &strList) {
    std::vector<std::string> keep;
    std::istringstream items(strList);
    for (std::string strItem; std::getline(items, strItem, ',');) {
        if (!strItem.empty() && strItem[0] == '.') strItem.erase(0, 1);
        if (strItem.empty() || strItem.find_first_of("./") != std::string::npos)
            throw Failure{kExitUsage, Text(msg::kKeepListBad, {strList})};
        keep.push_back(strItem);
    }
    if (keep.empty()) throw Failure{kExitUsage, Text(msg::kKeepListBad, {strList})};
    return keep;
}

void CheckEncoder() {
#ifndef _WIN32
    TempDir temp;
    std::string strOut = temp.Path() + "/encoders", strErr = temp.Path() + "/log";
    int nErrno = 0;
    for (const char *lpTool : {"ffmpeg", "ffprobe"})
        if (Run({lpTool, "-version"}, strOut, strErr, &nErrno) != 0)
            throw Failure{kExitUsage, Text(msg::kNoEncoder, {lpTool})};
    if (Run({"ffmpeg", "-hide_banner", "-encoders"}, strOut, strErr, &nErrno) != 0 ||
        ReadAll(strOut).find(" libmp3lame ") == std::string::npos)
        throw Failure{kExitUsage, msg::kNoMp3Encoder};
#else
    throw Failure{kExitUsage, msg::kNoEncoderHere};
#endif
}

void Encode(const TranscodeProfile &profile, const std::string &strSource, const std::string &strOut) {
#ifndef _WIN32
    const std::string strLog = strOut + ".log";
    std::vector<std::string> args{"ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-y", "-i", AsFile(strSource)};
    std::string strCover = HasArt(strSource, strOut) ? "" : FolderCover(strSource);
    if (!strCover.empty()) args.insert(args.end(), {"-i", AsFile(strCover)});
    args.insert(args.end(), {"-map", "0:a:0", "-map", strCover.empty() ? "0:v:0?" : "1:v:0"});
    // Ogg keeps its comments with the stream, the other containers with the file.
    std::string strExt = Extension(strSource);
    bool bStreamTags = strExt == "ogg" || strExt == "oga" || strExt == "opus";
    args.insert(args.end(), {"-map_metadata", bStreamTags ? "0:s:a:0" : "0", "-c:a", "libmp3lame"});
    if (profile.nBitrate > 0)
        args.insert(args.end(), {"-b:a", std::to_string(profile.nBitrate) + "k"});
    else
        args.insert(args.end(), {"-q:a", std::to_string(profile.nQuality)});
    const std::string strSide = std::to_string(profile.nArtSize);
    args.insert(args.end(), {"-c:v", "mjpeg", "-pix_fmt", "yuvj420p", "-filter:v",
                             "scale=w='min(" + strSide + ",iw)':h='min(" + strSide +
                                 ",ih)':force_original_aspect_ratio=decrease",
                             "-disposition:v:0", "attached_pic", "-id3v2_version", "3"});
    if (profile.bId3v1) args.insert(args.end(), {"-write_id3v1", "1"});
    args.insert(args.end(), {"-f", "mp3", AsFile(strOut)});
    SetPartialFile(strOut);  // a second Ctrl-C takes the half-written file with it
    int nErrno = 0;
    int nExit = Run(args, "/dev/null", strLog, &nErrno);
    SetPartialFile("");
    std::string strWhy = nExit < 0 ? HostFailure("ffmpeg", nErrno).Message() : FirstLine(ReadAll(strLog));
    unlink(strLog.c_str());
    if (nExit == 0) {
        CheckInterrupt("encode " + strSource);
        return;
    }
    unlink(strOut.c_str());
    CheckInterrupt("encode " + strSource);
    if (strWhy.empty()) strWhy = "ffmpeg ended with " + std::to_string(nExit);
    throw Failure{kExitHostFile, Text(msg::kCannotEncode, {strSource, strWhy})};
#else
    (void)profile;
    (void)strSource;
    (void)strOut;
    throw Failure{kExitUsage, msg::kNoEncoderHere};
#endif
}

}  // namespace qmx560::cli
