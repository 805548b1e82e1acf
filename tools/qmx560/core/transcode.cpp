// transcode.cpp - the profile's choices and the encoder's runs of sync --transcode
// (see transcode.h): ffmpeg and ffprobe run from an argument vector (no shell sees
// a name), their input from /dev/null, what they print kept in a file beside the
// output for the report.
#include "transcode.h"

#include <fcntl.h>
#ifndef _WIN32
#include <sys/file.h>
#endif
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <cstring>
#include <fstream>
#include <future>
#include <initializer_list>
#include <iterator>
#include <sstream>
#include <thread>

#ifndef _WIN32
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <spawn.h>
#include <sys/wait.h>
#endif

#include "host.h"
#include "host_output.h"
#include "formats.h"
#include "host_tree.h"
#include "interrupts.h"
#include "messages.h"
#include "names.h"
#include "sha256.h"

#ifndef _WIN32
extern char **environ;
#endif

namespace qmx560::cli {

// The helpers of the encoder's runs are marked [[maybe_unused]]: the client for
// Windows runs no encoder.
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

[[maybe_unused]] std::string ReadAll(const std::string &strPath) {
    std::ifstream in(strPath, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The first line a tool printed (what went wrong first), without its end.
[[maybe_unused]] std::string FirstLine(const std::string &strText) {
    std::istringstream lines(strText);
    for (std::string strNext; std::getline(lines, strNext);)
        if (!strNext.empty()) return Printable(strNext);
    return "";
}

// Adds a host file's bytes to the keys (one read for all); false when it cannot be read.
[[maybe_unused]] bool AddFile(std::initializer_list<Sha256 *> keys, const std::string &strPath) {
    std::ifstream in(strPath, std::ios::binary);
    if (!in) return false;
    std::vector<char> buffer(1 << 16);
    while (in.read(buffer.data(), static_cast<std::streamsize>(buffer.size())) || in.gcount() > 0)
        for (Sha256 *lpKey : keys)
            if (lpKey != nullptr)
                lpKey->Add(reinterpret_cast<const unsigned char *>(buffer.data()), static_cast<size_t>(in.gcount()));
    return !in.bad();
}

// The encode cache's folder, "" when there is none.
[[maybe_unused]] std::string CacheFolder() {
    const char *lpszCache = std::getenv("XDG_CACHE_HOME");
    if (lpszCache && *lpszCache == '/') return std::string(lpszCache) + "/qmx560/encoded";
    const char *lpszHome = std::getenv("HOME");
    if (lpszHome && *lpszHome == '/') return std::string(lpszHome) + "/.cache/qmx560/encoded";
    return "";
}

[[maybe_unused]] bool CopyHostFile(const std::string &strFrom, const std::string &strTo) {
    std::ifstream in(strFrom, std::ios::binary);
    std::ofstream out(strTo, std::ios::binary | std::ios::trunc);
    if (!in || !out) return false;
    out << in.rdbuf();
    out.flush();
    return static_cast<bool>(out) && !in.bad();
}

// Keeps the cache within qwBound: the least recently used go first.
// The file just put in (strKeep) stays whatever its size. Encoders trim one at a
// time, in this program and in others (a lock on the folder): two at once would
// each take the other's file for the oldest and leave none.
[[maybe_unused]] void TrimCache(const std::string &strFolder, unsigned long long qwBound, const std::string &strKeep) {
#ifndef _WIN32
    struct FolderLock {
        int fd;
        ~FolderLock() {
            if (fd >= 0) close(fd);  // the lock goes with it
        }
    } lock{open(strFolder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
    if (lock.fd < 0) return;
    while (flock(lock.fd, LOCK_EX) != 0)
        if (errno != EINTR) return;
#endif
    std::vector<SyncEntry> entries;
    try {
        entries = ListLocalDirectory(strFolder, false);
    } catch (const Failure &) {
        return;
    }
    struct Kept { std::string strPath; unsigned long long qwSize; time_t tUsed; };
    std::vector<Kept> kept;
    unsigned long long qwTotal = 0;
    for (const SyncEntry &entry : entries) {
        if (entry.bDirectory || entry.bSpecial || entry.strName.size() != 68) continue;  // 64 hex digits and ".mp3"
        struct stat st {};
        std::string strPath = strFolder + "/" + entry.strName;
        if (stat(strPath.c_str(), &st) != 0) continue;
        qwTotal += static_cast<unsigned long long>(st.st_size);
        if (strPath == strKeep) continue;
        kept.push_back({strPath, static_cast<unsigned long long>(st.st_size), st.st_mtime});
    }
    std::sort(kept.begin(), kept.end(), [](const Kept &a, const Kept &b) { return a.tUsed < b.tUsed; });
    for (const Kept &old : kept) {
        if (qwTotal <= qwBound) break;
        if (unlink(old.strPath.c_str()) == 0) qwTotal -= old.qwSize;
    }
}

// A host path as ffmpeg must be given it: a plain file whatever it spells (a
// folder named "pipe:0" or "concat:..." would otherwise name a protocol).
[[maybe_unused]] std::string AsFile(const std::string &strPath) { return "file:" + strPath; }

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
    // The tool starts with no signal held back, whichever thread starts it (an
    // encoder's worker holds Ctrl-C back from itself).
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK);
    pid_t pid = 0;
    int nError = posix_spawnp(&pid, argv[0], &actions, &attributes, argv.data(), environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    if (nError != 0) {
        *lpErrno = nError;
        return -1;
    }
    // Ctrl-C stops the tool too (it may not share the terminal's signal). The end
    // is waited for on a descriptor of the process, so it is seen at once (a look
    // every 10 ms where there is none), and a Ctrl-C within 10 ms.
    int nStatus = 0;
    bool bStopped = false;
#ifdef SYS_pidfd_open
    const int nProcess = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
#else
    const int nProcess = -1;
#endif
    for (;;) {
        pid_t done = waitpid(pid, &nStatus, WNOHANG);
        if (done == pid) break;
        if (done < 0 && errno != EINTR) {
            if (nProcess >= 0) close(nProcess);
            return -1;
        }
        if (Interrupted() && !bStopped) {
            kill(pid, SIGTERM);
            bStopped = true;
        }
        if (nProcess >= 0) {
            struct pollfd ended {nProcess, POLLIN, 0};
            poll(&ended, 1, 10);
        } else {
            usleep(10000);
        }
    }
    if (nProcess >= 0) close(nProcess);
    if (WIFEXITED(nStatus)) return WEXITSTATUS(nStatus);
    return 128 + (WIFSIGNALED(nStatus) ? WTERMSIG(nStatus) : 0);
}
#endif

// Whether the source holds a picture (its art).
[[maybe_unused]] bool HasArt(const std::string &strSource, const std::string &strWork) {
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
[[maybe_unused]] std::string FolderCover(const std::string &strSource) {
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

bool Kept(const TranscodeProfile &profile, const std::string &strName) {
    const std::string strExt = Extension(strName);
    for (const std::string &strKeep : profile.keep)
        if (!strExt.empty() && FoldCase(strKeep) == strExt) return true;
    return false;
}

bool Retagged(const TranscodeProfile &profile, const std::string &strName) {
    return profile.bRetag && Extension(strName) == "mp3" && Kept(profile, strName);
}

TranscodeKind KindOf(const TranscodeProfile &profile, const std::string &strName) {
    for (const std::string &strPattern : profile.exclude)
        if (MatchesPattern(strPattern, strName)) return TranscodeKind::Skip;
    const std::string strExt = Extension(strName);
    if (Kept(profile, strName)) return Retagged(profile, strName) ? TranscodeKind::Encode : TranscodeKind::Keep;
    for (const char *lpExt : kDecodable)
        if (strExt == lpExt) return TranscodeKind::Encode;
    if (strExt == "m3u" || strExt == "m3u8") return TranscodeKind::Playlist;
    for (const std::string &strPattern : profile.include)
        if (MatchesPattern(strPattern, strName)) return TranscodeKind::Keep;
    return TranscodeKind::Skip;
}

std::string SettingsOf(const TranscodeProfile &profile, const std::string &strName) {
    switch (KindOf(profile, strName)) {
    case TranscodeKind::Encode: return EncodeSettings(profile, Retagged(profile, strName));
    case TranscodeKind::Playlist: return PlaylistSettings(profile);
    case TranscodeKind::Keep:
    case TranscodeKind::Skip: break;
    }
    return "";
}

std::string EncodedName(const std::string &strName) { return Stem(strName) + ".mp3"; }

// What ffmpeg and ffprobe say they can do: whether each started, and the encoders.
struct EncoderCheck::Answers {
    int nFfmpeg = 0, nFfprobe = 0, nEncoders = 0;
    std::string strEncoders;
};

namespace {

using EncoderAnswers = EncoderCheck::Answers;

#ifndef _WIN32

// The three questions asked at once (each tool takes a while to start). A Ctrl-C
// stops the tools asked. Nothing here touches the library.
EncoderAnswers AskEncoder() {
    TempDir temp;
    struct Question {
        std::vector<std::string> args;
        std::string strOut;
        int nResult = 0, nErrno = 0;
    };
    Question questions[] = {{{"ffmpeg", "-version"}, temp.Path() + "/ffmpeg"},
                            {{"ffprobe", "-version"}, temp.Path() + "/ffprobe"},
                            {{"ffmpeg", "-hide_banner", "-encoders"}, temp.Path() + "/encoders"}};
    std::vector<std::thread> asking;
    for (Question &question : questions)
        asking.emplace_back([&question] {
            question.nResult = Run(question.args, question.strOut, question.strOut + ".log", &question.nErrno);
        });
    for (std::thread &thread : asking) thread.join();
    EncoderAnswers answers;
    answers.nFfmpeg = questions[0].nResult;
    answers.nFfprobe = questions[1].nResult;
    answers.nEncoders = questions[2].nResult;
    if (answers.nEncoders == 0) answers.strEncoders = ReadAll(questions[2].strOut);
    return answers;
}

// The answers weighed, in this order; after a Ctrl-C the tools were stopped: that
// is a cancel, never a tool found wanting.
void WeighEncoder(const EncoderAnswers &answers) {
    CheckInterrupt("sync");
    if (answers.nFfmpeg != 0) throw Failure{kExitUsage, Text(msg::kNoEncoder, {"ffmpeg"})};
    if (answers.nFfprobe != 0) throw Failure{kExitUsage, Text(msg::kNoEncoder, {"ffprobe"})};
    if (answers.nEncoders != 0 || answers.strEncoders.find(" libmp3lame ") == std::string::npos)
        throw Failure{kExitUsage, msg::kNoMp3Encoder};
}
#endif

}  // namespace

#ifndef _WIN32
// The thread asking starts with Ctrl-C held back (the handler runs on the
// session's thread); the tools it starts do not.
EncoderCheck::EncoderCheck() {
    host::InterruptsHeld held;
    m_answer = std::async(std::launch::async, [] { return std::make_shared<const Answers>(AskEncoder()); });
}

EncoderCheck::~EncoderCheck() {
    try {
        if (m_answer.valid()) m_answer.get();
    } catch (...) {
    }
}

void EncoderCheck::Wait() { WeighEncoder(*m_answer.get()); }
#else
EncoderCheck::EncoderCheck() {}
EncoderCheck::~EncoderCheck() {}
void EncoderCheck::Wait() { throw Failure{kExitUsage, msg::kNoEncoderHere}; }
#endif

void Encode(const TranscodeProfile &profile, const std::string &strSource, const std::string &strOut) {
#ifndef _WIN32
    const std::string strLog = strOut + ".log";
    std::vector<std::string> args{"ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-y", "-i", AsFile(strSource)};
    // Ogg keeps its comments with the stream, the other containers with the file.
    std::string strExt = Extension(strSource);
    bool bStreamTags = strExt == "ogg" || strExt == "oga" || strExt == "opus";
    // An MP3 retagged keeps its audio: its frames are copied as they are.
    const bool bRetag = Retagged(profile, strSource);
    // The cache's key: the settings (with whether the folder's cover goes with the
    // file), the source's bytes and the cover's. Where the folder has a cover, the
    // source is read for it while ffprobe looks for the file's own art, the key is
    // begun both ways, and the one the answer picks is kept.
    const std::string strCacheFolder = profile.bCache ? CacheFolder() : "";
    const std::string strFolderCover = FolderCover(strSource);
    auto keyHead = [&](bool bFolder) {
        return EncodeSettings(profile, bRetag) + " tags " + (bStreamTags ? "stream" : "file") + " cover " +
               (bFolder ? "folder" : "own") + "\n";
    };
    Sha256 ownKey, folderKey;
    std::future<bool> sourceRead;
    if (!strCacheFolder.empty())
        sourceRead = std::async(std::launch::async, [&] {
            ownKey.Add(keyHead(false));
            if (!strFolderCover.empty()) folderKey.Add(keyHead(true));
            return AddFile({&ownKey, strFolderCover.empty() ? nullptr : &folderKey}, strSource);
        });
    // ffprobe is asked only where its answer chooses: the folder has a cover.
    const std::string strCover = strFolderCover.empty() || HasArt(strSource, strOut) ? "" : strFolderCover;
    if (!strCover.empty()) args.insert(args.end(), {"-i", AsFile(strCover)});
    args.insert(args.end(), {"-map", "0:a:0", "-map", strCover.empty() ? "0:v:0?" : "1:v:0"});
    std::string strCached;
    if (sourceRead.valid() && sourceRead.get()) {
        Sha256 &sha = strCover.empty() ? ownKey : folderKey;
        sha.Add("\ncover\n");
        if (strCover.empty() || AddFile({&sha}, strCover)) strCached = strCacheFolder + "/" + sha.Hex() + ".mp3";
    }
    if (!strCached.empty()) {
        if (CopyHostFile(strCached, strOut)) {
            utime(strCached.c_str(), nullptr);  // used now: trimmed last
            return;
        }
        unlink(strOut.c_str());
    }
    args.insert(args.end(), {"-map_metadata", bStreamTags ? "0:s:a:0" : "0", "-c:a", bRetag ? "copy" : "libmp3lame"});
    if (!bRetag && profile.nBitrate > 0)
        args.insert(args.end(), {"-b:a", std::to_string(profile.nBitrate) + "k"});
    else if (!bRetag)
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
        if (!strCached.empty()) {
            // Into the cache whole: written aside (under a name of this encode's own:
            // several run at once), then renamed to its key.
            static std::atomic<unsigned> s_nAside{0};
            std::string strAside = strCacheFolder + "/.new-" + std::to_string(getpid()) + "-" +
                                   std::to_string(s_nAside.fetch_add(1)) + ".mp3";
            try {
                MakeLocalDirectory(strCacheFolder, true);
                if (CopyHostFile(strOut, strAside) && rename(strAside.c_str(), strCached.c_str()) == 0)
                    TrimCache(strCacheFolder, profile.qwCacheBytes, strCached);
            } catch (const Failure &) {
                // No cache this time: the encoding itself is whole.
            }
            unlink(strAside.c_str());
        }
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
