// cmd_sync.cpp - the qmx560 client's sync command: a folder on this computer and a
// directory of the player kept in step, either way (see sync.h and sync_trees.h).
#include <sys/stat.h>

#include <cerrno>

#include "commands.h"
#include "encode_pool.h"
#include "host_tree.h"
#include "playlists.h"
#include "player_tree.h"
#include "progress.h"
#include "sync_trees.h"
#include "transcode.h"
#include "transfers.h"

namespace qmx560::cli {

namespace {

// qmx560 sync SRC DEST: exactly one of them starts with ":". The exit code is the
// worst failure's.
// --playlist FILE: a playlist file, whose name the library's top does not hold.
void CheckPlaylists(const std::vector<std::string> &playlists, const std::string &strLibrary) {
    const std::vector<SyncEntry> top = ListLocalDirectory(strLibrary);
    std::vector<std::string> named;
    for (const std::string &strFile : playlists) {
        struct stat st {};
        // stat follows symbolic links, so a link to a playlist passes as the regular file it leads
        // to, while the name checked below is the link's own.
        if (stat(strFile.c_str(), &st) != 0) throw HostFailure(strFile, errno);
        const std::string strName = LocalBaseName(strFile);
        if (!S_ISREG(st.st_mode) || !IsPlaylistName(strName))
            throw Failure{kExitUsage, Text(msg::kPlaylistOptionBad, {strFile, msg::kPlaylistNotPlaylist})};
        const std::string strWhy = CannotSend(strName);
        if (!strWhy.empty()) throw Failure{kExitUsage, Text(msg::kPlaylistOptionBad, {strFile, strWhy})};
        // The listing's folders count as well as its files, and case is ignored: with "Mix.m3u" at
        // the library's top, a --playlist of /tmp/mix.M3U is refused.
        for (const SyncEntry &entry : top)
            if (EqualNoCase(entry.strName, strName))
                throw Failure{kExitUsage, Text(msg::kPlaylistOptionBad, {strFile, Text(msg::kPlaylistNameTaken, {strName})})};
        // Only the last components are compared, since all these playlists are written into one
        // directory: a/mix.m3u and b/MIX.m3u collide, and so does the same file given twice. The
        // message names the earlier one.
        for (const std::string &strOther : named)
            if (EqualNoCase(LocalBaseName(strOther), strName))
                throw Failure{kExitUsage, Text(msg::kPlaylistOptionBad, {strFile, Text(msg::kPlaylistNameTwice, {strOther})})};
        named.push_back(strFile);
    }
}

// With a profile, lpCheck asks after the encoder meanwhile: its answer is waited
// for before anything is changed.
int CmdSync(Session &session, const std::string &strSource, const std::string &strDest, SyncOptions options,
            const TranscodeProfile *lpProfile, EncoderCheck *lpCheck = nullptr,
            const std::vector<std::string> &playlists = {}) {
    // The first character alone decides the side, so a host folder whose name begins with a colon
    // has to be given as "./:name". An empty operand counts as a host path.
    bool bFromPlayer = !strSource.empty() && strSource[0] == ':';
    bool bToPlayer = !strDest.empty() && strDest[0] == ':';
    // Equal flags cover both wrong forms at once: two player paths, and none.
    if (bFromPlayer == bToPlayer)
        throw Failure{kExitUsage, msg::kSyncOneSide};
    if (lpProfile && bFromPlayer) throw Failure{kExitUsage, msg::kTranscodeToPlayer};
    // options is this call's own copy, so what is set here and below does not reach the caller's.
    options.bTranscode = lpProfile != nullptr;
    options.bQuiet = options.bQuiet || session.Quiet();
    std::unique_ptr<SyncTrees> trees;
    // Firmware without directories has the root alone.
    const std::string strFirmware = FirmwareText(session.Firmware());
    // strTop is the path that is judged; strOperand is only for the message, which shows what the
    // user typed, colon included.
    auto rootOnly = [&](const std::string &strTop, const std::string &strOperand) {
        if (!session.HasDirectories() && strTop != "/")
            throw Failure{kExitRefused, Text(msg::kSyncRootOnly, {strOperand, strFirmware})};
    };
    // The host's side is checked first, the folder and then the playlists, so a mistyped name
    // fails before any directory is made on the player.
    if (bToPlayer) {
        struct stat st {};
        if (stat(strSource.c_str(), &st) != 0) throw HostFailure(strSource, errno);
        if (!S_ISDIR(st.st_mode)) throw Failure{kExitHostFile, Text(msg::kNotAFolder, {strSource})};
        CheckPlaylists(playlists, strSource);
        std::string strTop = PlayerTop(session, strDest.substr(1));
        rootOnly(strTop, strDest);
        if (!session.HasDirectories()) {
            // A folder of files alone goes there; one with folders is refused before anything is sent.
            std::string strFolders;
            // All the folders are gathered before refusing, so one message names them together:
            // "Jazz" and "Rock" give "Jazz, Rock", in the listing's order.
            for (const SyncEntry &entry : ListLocalDirectory(strSource))
                if (entry.bDirectory) strFolders += (strFolders.empty() ? "" : ", ") + entry.strName;
            if (!strFolders.empty())
                throw Failure{kExitRefused, Text(msg::kSyncNoFoldersThere, {strSource, strFirmware, strFolders})};
        } else if (options.bDryRun || lpCheck != nullptr) {
            // Nothing may be made yet, so the top is only looked for. The added slash matters: the
            // parent of "/Music/" is /Music itself, without it the directory above would be
            // tested.
            try {
                session.EnterParent(strTop + "/");
            } catch (const Failure &failure) {
                // Only "not found" means a top still to be made. Any other failure goes on to the
                // caller, or a player that cannot be read would pass for one that lacks the
                // directory.
                if (failure.Exit() != kExitNotFound) throw;
                options.bDestMissing = true;
            }
        } else {
            // A plain sync that is no dry run has no answer to wait for, so the top is made at
            // once, before the trees are built.
            MakeDirectories(session, strTop);
        }
        // With an encoder asked after, the top is made once its answer has come,
        // when the encodes have begun (they send nothing): until then nothing changes.
        if (lpCheck != nullptr)
            options.beforeChanges = [&session, lpCheck, strTop, bMake = options.bDestMissing && !options.bDryRun] {
                // The wait comes first, so that a failure it throws leaves the player without a
                // new directory. This runs after the enclosing block has ended, which is why
                // strTop is held as a copy; bMake was settled when the hook was set and is false
                // in a dry run.
                lpCheck->Wait();
                if (bMake) MakeDirectories(session, strTop);
            };
        trees = SyncToPlayer(session, strSource, strTop, lpProfile, playlists);
    } else {
        std::string strTop = PlayerTop(session, strSource.substr(1));
        rootOnly(strTop, strSource);
        session.EnterParent(strTop + "/");  // the source must be there
        // The source has been entered by now, so a mistyped player path leaves no empty folder
        // behind on this computer. A dry run only notes whether the folder is missing.
        if (!options.bDryRun)
            MakeLocalDirectory(strDest, true);
        else
            options.bDestMissing = !IsLocalDirectory(strDest);
        trees = SyncFromPlayer(session, strTop, strDest);
    }
    SyncSummary summary;
    try {
        summary = RunSync(*trees, options);
    } catch (const Failure &failure) {
        // What went whole before a Ctrl-C takes its source's time too, so the next
        // sync does not send it again (a second Ctrl-C ends this at once).
        if (failure.Exit() == kExitInterrupted) {
            // A failure to set the times is dropped here: the interruption is what the user has to
            // be told, and its exit code must stand.
            try {
                KeepSentTimes(session);
            } catch (const Failure &) {
            }
        }
        // The inner handler has been left by now, so this rethrows the failure of RunSync itself
        // and not one from KeepSentTimes.
        throw;
    }
    // Unlike a failure of RunSync, one here is reported and merged into the exit code instead of
    // thrown, so that the two closing steps below still run.
    try {
        KeepSentTimes(session);  // what was copied to the player takes its source's time
    } catch (const Failure &failure) {
        ReportFailure(failure);
        summary.nWorstExit = WorseExit(summary.nWorstExit, failure.Exit());
    }
    // A failure thrown above skips both steps; Run in main.cpp then restores the session, unless
    // the run was interrupted.
    EndBatch();
    session.Restore();
    return summary.nWorstExit;
}

}  // namespace

// The parser writes into these variables after this function has returned, and the command reads
// them later still, when main runs the choice; so they are static. Parsing fills them, the
// callback turns them into a profile and calls Choose, and only then does CmdSync see them.
void RegisterSyncCommands(CLI::App &app) {
    static std::string strSource, strDest;
    static SyncOptions options;
    static std::string strProfile, strKeep, strSep;
    static ProfileOverrides overrides;
    static int nBitrate = 0, nQuality = 0, nArtSize = 0;
    static std::vector<std::string> include, exclude;
    // Starts at the profile type's own default because the callback copies it into the profile
    // whether or not --cache-size was given.
    static unsigned long long qwCacheBytes = TranscodeProfile().qwCacheBytes;
    static bool bNoCache = false;
    static std::vector<std::string> playlists;
    auto *sync = AddCommand(
        app, "sync", "Keep a folder and the player in step: sync SRC DEST, one of them a player path\n"
                "written with a leading \":\" (sync ~/Music :/Music, or sync :/Music ~/Backup);\n"
                "copies what is missing or differs in size or modification time (as FAT\n"
                "keeps it, in two-second steps), makes missing directories");
    if (sync == nullptr) return;
    sync->add_option("SRC", strSource, "The source: a folder, or :PATH on the player")->required();
    sync->add_option("DEST", strDest, "The destination: :PATH on the player, or a folder")->required();
    sync->add_flag("--checksum", options.bChecksum, "Compare the contents of files of the same size instead of their times");
    sync->add_flag("--delete", options.bDelete, "Delete what the source lacks inside DEST (nothing outside it)");
    sync->add_flag("-n,--dry-run", options.bDryRun, "Print what would be done, and change nothing");
    auto *transcode =
        sync->add_option("--transcode", strProfile,
                         "Fill the player from a music library by PROFILE (mp3, or a [PROFILE] of\n"
                         "$XDG_CONFIG_HOME/qmx560/profiles.conf): what it plays is copied, other audio\n"
                         "(FLAC, ALAC/M4A, WAV, AIFF, Ogg, Opus, AAC) is encoded to MP3 with its tags\n"
                         "(ID3v2.3) and art, named .mp3 on the player; anything else stays behind")
            ->type_name("PROFILE");
    auto *keep = sync->add_option("--keep", strKeep, "--transcode: the extensions copied as they are (default mp3,wma)")
                     ->needs(transcode);
    auto *bitrate = sync->add_option("--bitrate", nBitrate, "--transcode: a constant bit rate in kbit/s")
                        ->check(CLI::Range(32, 320))
                        ->needs(transcode);
    auto *quality = sync->add_option("--quality", nQuality, "--transcode: LAME's VBR quality, 0 (best) to 9 (default 2)")
                        ->check(CLI::Range(0, 9))
                        ->excludes(bitrate)
                        ->needs(transcode);
    auto *artSize = sync->add_option("--art-size", nArtSize,
                                     "--transcode: the art's longest side at most, in pixels (default 500)")
                        ->check(CLI::Range(16, 4096))
                        ->needs(transcode);
    sync->add_flag("--id3v1", overrides.bId3v1, "--transcode: an ID3v1 copy of the tags too")->needs(transcode);
    sync->add_flag("--retag", overrides.bRetag,
                   "--transcode: MP3s that are copied get ID3v2.3 tags and art scaled to --art-size\n"
                   "too (their audio as it is); without it they go byte for byte")
        ->needs(transcode);
    sync->add_flag("--no-cache", bNoCache,
                   "--transcode: neither take encodings from the encode cache ($XDG_CACHE_HOME/qmx560)\n"
                   "nor keep them there")
        ->needs(transcode);
    // The transform turns the text into bytes before it is stored: 512M arrives as 536870912.
    sync->add_option("--cache-size", qwCacheBytes,
                     "--transcode: the encode cache's bound (default 2G; K, M and G are powers of 1024)")
        ->transform(CLI::AsSizeValue(false))
        ->type_name("SIZE")
        ->needs(transcode);
    auto *includeOption = sync->add_option("--include", include,
                                           "--transcode: files of other kinds whose names match PATTERN go too, as they are\n"
                                           "(--include cover.jpg --include '*.cue'); may be repeated")
                              ->type_name("PATTERN")
                              ->needs(transcode);
    auto *excludeOption =
        sync->add_option("--exclude", exclude,
                         "--transcode: files whose names match PATTERN stay behind, audio too; may be repeated")
            ->type_name("PATTERN")
            ->needs(transcode);
    auto *sep = sync->add_option("--playlist-sep", strSep,
                                 "--transcode: the separator written in playlists' entries, / or \\ (default: the\n"
                                 "one each entry has)")
                    ->check(CLI::IsMember({"/", "\\"}))
                    ->type_name("SEP")
                    ->needs(transcode);
    // 0 stands for "not given": the range check below starts at 1, so the user cannot enter it.
    static int nJobs = 0;
    sync->add_option("-j,--jobs", nJobs,
                     "--transcode: the encoders run at once, beside the transfers (default: every core\n"
                     "of this computer); 1 encodes each file in its turn")
        ->check(CLI::Range(1, 1024))
        ->needs(transcode);
    sync->add_option("--playlist", playlists,
                     "--transcode: a playlist from outside SRC (.m3u, .m3u8), written at DEST's top\n"
                     "with its entries resolved in SRC; may be repeated")
        ->type_name("FILE")
        ->needs(transcode);
    static TranscodeProfile profile;
    // The option pointers are captured by value, since the local variables holding them are gone
    // when the parser calls this; the options themselves belong to the app.
    sync->callback([=] {
        // Static because the function handed to Choose captures nothing and runs after this
        // callback has returned.
        static bool bTranscode = false;
        bTranscode = transcode->count() > 0;  // --transcode "" too: it names no profile
        if (bTranscode) {
            // The profile and its file are read before the player is opened.
            if (keep->count()) overrides.keep = ParseKeepList(strKeep);
            if (bitrate->count()) overrides.nBitrate = nBitrate;
            // count() and not the value tells whether an option was given: --quality 0 is a valid
            // choice and equals the variable's initial value.
            if (quality->count()) overrides.nQuality = nQuality;
            if (artSize->count()) overrides.nArtSize = nArtSize;
            if (includeOption->count()) overrides.include = include;
            if (excludeOption->count()) overrides.exclude = exclude;
            // The option's check admits only one-character values, so the first character is the
            // whole separator.
            if (sep->count()) overrides.cPlaylistSep = strSep[0];
            profile = LoadProfile(strProfile, overrides);
            profile.bCache = !bNoCache;
            profile.qwCacheBytes = qwCacheBytes;
        }
        Choose(
            [](Session &s) {
                // Without a check to wait for, CmdSync sets no hook. No playlists are passed, as
                // --playlist is accepted only along with --transcode.
                if (!bTranscode) return CmdSync(s, strSource, strDest, options, nullptr);
                // The encoder is asked after while the sync is planned and the encodes begin.
                EncoderCheck check;
                SyncOptions encoding = options;
                encoding.nJobs = nJobs > 0 ? nJobs : DefaultJobs();
                // check lives in this function's frame until CmdSync returns, so the pointer that
                // the beforeChanges hook keeps stays valid throughout the sync.
                return CmdSync(s, strSource, strDest, encoding, &profile, &check, playlists);
            },
            kCancellable);
    });
}

}  // namespace qmx560::cli
