// sync_trees.cpp - qmx560 sync between a folder on this computer and a directory
// of the player (see sync_trees.h): each side's listing, copies through the
// client's put and get of one file, and deletions.
#include "sync_trees.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <optional>

#include "fat_time.h"
#include "formats.h"
#include "host_output.h"
#include "messages.h"
#include "host_tree.h"
#include "transfer_events.h"
#include "playlists.h"
#include "transcode_record.h"
#include "transfers.h"

namespace qmx560::cli {

namespace {

std::string Join(const std::string &strTop, const std::string &strPath) {
    if (strPath.empty()) return strTop;
    return strTop.empty() || strTop.back() == '/' ? strTop + strPath : strTop + "/" + strPath;
}

std::string DirectoryOf(const std::string &strPath) {
    size_t nSlash = strPath.rfind('/');
    return nSlash == std::string::npos ? "" : strPath.substr(0, nSlash);
}

std::string LeafOf(const std::string &strPath) {
    size_t nSlash = strPath.rfind('/');
    return nSlash == std::string::npos ? strPath : strPath.substr(nSlash + 1);
}

// The player's side: a directory given by its absolute path.
class PlayerTree {
public:
    PlayerTree(Session &session, std::string strTop) : m_session(session), m_strTop(std::move(strTop)) {}

    // Walks into the directory strDir below the top.
    void Enter(const std::string &strDir) { m_session.EnterParent(Join(m_strTop, strDir) + "/"); }

    std::vector<SyncEntry> List(const std::string &strDir) {
        Enter(strDir);
        Listing listing = m_session.CachedList();
        if (!listing.Complete()) throw Failure{kExitTransfer, Text(msg::kListingIncomplete, {Join(m_strTop, strDir)})};
        std::vector<SyncEntry> entries;
        for (const QMX560_ENTRY &entry : listing.files) {
            entries.push_back(SyncEntry{DisplayName(entry), false, entry.dwFileSize});
            entries.back().wFatDate = entry.wWrtDate;
            entries.back().wFatTime = entry.wWrtTime;
        }
        for (const QMX560_ENTRY &entry : listing.directories) {
            std::string strName = DisplayName(entry);
            if (strName != "." && strName != "..") entries.push_back(SyncEntry{strName, true, 0});
        }
        return entries;
    }

    // Enters the directory of strPath and looks its leaf up.
    Found Lookup(const std::string &strPath) {
        Enter(DirectoryOf(strPath));
        Found found;
        m_session.Lookup(LeafOf(strPath), &found);
        return found;
    }

    void MakeDirectory(const std::string &strPath) {
        Enter(DirectoryOf(strPath));
        m_session.MakeDirectory(LeafOf(strPath), Join(m_strTop, strPath));
    }

    void DeleteFile(const std::string &strPath) {
        Found found = Lookup(strPath);
        if (found.bDirectory) throw Failure{kExitNotFound, Join(m_strTop, strPath) + ": is a directory"};
        m_session.DeleteFile(found, Join(m_strTop, strPath));
    }

    void DeleteDirectory(const std::string &strPath) {
        Found found = Lookup(strPath);
        if (!found.bDirectory) throw Failure{kExitNotFound, Join(m_strTop, strPath) + ": not a directory"};
        m_session.RemoveDirectory(found, Join(m_strTop, strPath));
    }

    // Reads file strPath into strLocal (a new file).
    void Read(const std::string &strPath, const std::string &strLocal) {
        Enter(DirectoryOf(strPath));
        GetFile(m_session, LeafOf(strPath), strLocal, GetOptions{false, true});
    }

    // strShown: what the progress line and a failure name (strLocal when empty; a
    // file made from a source names the source, not its private copy).
    void Write(const std::string &strLocal, const std::string &strPath, bool bReplace,
               const std::string &strShown = "") {
        Enter(DirectoryOf(strPath));
        PutFile(m_session, strLocal, LeafOf(strPath), bReplace, strShown.empty() ? strLocal : strShown, true, nullptr,
                "", true);
    }

    const std::string &Top() const { return m_strTop; }

private:
    Session &m_session;
    std::string m_strTop;
};

// What both directions hold: the session, the folder here, the tree on the player,
// the batch's progress, and a file compared by reading the player's copy.
class BetweenHereAndPlayer : public SyncTrees {
public:
    BetweenHereAndPlayer(Session &session, const std::string &strLocal, const std::string &strPlayer)
        : m_session(session), m_strLocal(strLocal), m_player(session, strPlayer) {}

    bool SameContents(const std::string &strPath) override {
        TempDir temp;
        std::string strCopy = temp.Path() + "/copy";
        m_player.Read(strPath, strCopy);
        return SameLocalContents(Join(m_strLocal, strPath), strCopy);
    }
    void BeginCopies(int nFiles, unsigned long long qwBytes) override { BeginBatch(nFiles, qwBytes); }
    void NotCopied(unsigned long long qwBytes) override { BatchSkip(qwBytes); }
    void Encoded(int nEnded, int nEncodes, unsigned long long qwBytes) override {
        BatchEncoded(nEnded, nEncodes, qwBytes);
    }
    void Waiting(const std::string &strLabel) override { BatchWaiting(strLabel); }

protected:
    Session &m_session;
    std::string m_strLocal;
    PlayerTree m_player;
};

// A file made here for the player (an encoding, a playlist rewritten), in a private
// folder of its own that goes with it, from source strPath as it stood (source).
struct MadeHere : SyncPrepared {
    TempDir folder;
    std::string strFile;
    std::string strPath;
    struct stat source {};
};

// The time of the source (st) given to the file made from it.
void GiveTime(const std::string &strFile, const struct stat &st) {
#ifndef _WIN32
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    if (utimensat(AT_FDCWD, strFile.c_str(), times, 0) != 0) throw HostFailure(strFile, errno);
#else
    (void)strFile;
    (void)st;
#endif
}

class ToPlayer : public BetweenHereAndPlayer {
public:
    ToPlayer(Session &session, const std::string &strLocal, const std::string &strPlayer,
             const TranscodeProfile *lpProfile, const std::vector<std::string> &playlists)
        : BetweenHereAndPlayer(session, strLocal, strPlayer) {
        for (const std::string &strFile : playlists) m_playlists.push_back({LocalBaseName(strFile), strFile});
        if (!lpProfile) return;
        m_profile = *lpProfile;
        unsigned int dwVendor = 0, dwProduct = 0, dwUnique = 0;
        if (QMX560_GetOpenUSBInfo(session.Handle(), &dwVendor, &dwProduct, &dwUnique))
            m_record = std::make_unique<EncodeRecord>(PlayerRecordKey(dwVendor, dwProduct, dwUnique, session.Target()));
    }
    ~ToPlayer() override {
        if (m_record) m_record->Save();
    }

    bool MadeOtherwise(const std::string &strPath, const std::string &strDestPath, const SyncEntry &dest) override {
        return m_record && m_record->MadeOtherwise(Join(m_player.Top(), strDestPath), dest,
                                                   SettingsOf(*m_profile, LeafOf(strPath)));
    }

    SyncSend Sends(const std::string &strName, std::string *lpSentName) override {
        *lpSentName = strName;
        if (!m_profile) return SyncSend::AsIs;
        switch (KindOf(*m_profile, strName)) {
        case TranscodeKind::Keep: return SyncSend::AsIs;
        case TranscodeKind::Encode: *lpSentName = EncodedName(strName); return SyncSend::Encode;
        case TranscodeKind::Playlist: return SyncSend::Rewrite;
        case TranscodeKind::Skip: break;
        }
        return SyncSend::Not;
    }

    std::vector<SyncEntry> ListSource(const std::string &strDir) override {
        std::vector<SyncEntry> entries = ListLocalDirectory(Join(m_strLocal, strDir));
        // --playlist: playlists from outside the library land at the top.
        if (strDir.empty())
            for (const auto &[strName, strFile] : m_playlists) {
                struct stat st {};
                if (stat(strFile.c_str(), &st) != 0) throw HostFailure(strFile, errno);
                entries.push_back(SyncEntry{strName, false, static_cast<unsigned long long>(st.st_size)});
                ToFatDateTime(st.st_mtime, &entries.back().wFatDate, &entries.back().wFatTime);
            }
        return entries;
    }
    std::vector<SyncEntry> ListDest(const std::string &strDir) override { return m_player.List(strDir); }
    bool KeepsTimes() override { return m_session.HasLongNames(); }  // a put gives the entry the file's time
    std::string KeptName(const std::string &strName) override {
        std::string strKept = m_session.HasLongNames() ? "" : LibraryShortName(strName);
        return strKept.empty() ? strName : strKept;
    }
    std::string Unholdable(const std::string &strName) override { return CannotSend(strName); }
    void MakeDirectory(const std::string &strPath) override { m_player.MakeDirectory(strPath); }
    void Copy(const std::string &strPath, const std::string &strDestPath, const SyncEntry &, bool bReplace) override {
        std::string strSent;
        const SyncSend send = Sends(LeafOf(strPath), &strSent);
        if (send == SyncSend::AsIs) {
            m_player.Write(Join(m_strLocal, strPath), strDestPath, bReplace);
            return;
        }
        if (send == SyncSend::Encode) {
            std::unique_ptr<SyncPrepared> made = Prepare(strPath, strDestPath);
            SendPrepared(*made, strDestPath, bReplace);
            return;
        }
        // A playlist rewritten into a private file (its entries named as the player
        // keeps them, which the session tells), sent as an encoding is.
        MadeHere made;
        made.strPath = strPath;
        const std::string strSource = SourceOf(strPath);
        if (stat(strSource.c_str(), &made.source) != 0) throw HostFailure(strSource, errno);
        made.strFile = made.folder.Path() + "/" + LeafOf(strDestPath);
        std::vector<std::string> problems;
        const PlaylistTarget target{m_strLocal, DirectoryOf(strPath), KeptName(LeafOf(strDestPath))};
        RewritePlaylist(*m_profile, strSource, strSource == Join(m_strLocal, strPath) ? strPath : strSource, target,
                        made.strFile, [&](const std::string &strName) { return KeptName(strName); }, &problems);
        for (const std::string &strProblem : problems) std::fprintf(stderr, "qmx560: %s\n", strProblem.c_str());
        GiveTime(made.strFile, made.source);
        SendPrepared(made, strDestPath, bReplace);
    }
    // Encoded into a private file, sent only once it is whole, with the source's time
    // (the player's entry takes it). Touches nothing but the files here: it runs on
    // the encoders' threads.
    std::unique_ptr<SyncPrepared> Prepare(const std::string &strPath, const std::string &strDestPath) override {
        auto made = std::make_unique<MadeHere>();
        made->strPath = strPath;
        const std::string strSource = SourceOf(strPath);
        if (stat(strSource.c_str(), &made->source) != 0) throw HostFailure(strSource, errno);
        made->strFile = made->folder.Path() + "/" + LeafOf(strDestPath);
        Encode(*m_profile, strSource, made->strFile);
        GiveTime(made->strFile, made->source);
        struct stat encoded {};
        if (stat(made->strFile.c_str(), &encoded) != 0) throw HostFailure(made->strFile, errno);
        made->qwSize = static_cast<unsigned long long>(encoded.st_size);
        return made;
    }
    void SendPrepared(SyncPrepared &prepared, const std::string &strDestPath, bool bReplace) override {
        const MadeHere &made = static_cast<MadeHere &>(prepared);
        m_player.Write(made.strFile, strDestPath, bReplace, SourceOf(made.strPath));
        Record(made.strPath, strDestPath, made.strFile, made.source);
    }
    // The host file of source strPath (a --playlist from outside the library is its own).
    std::string SourceOf(const std::string &strPath) const {
        for (const auto &[strName, strFile] : m_playlists)
            if (strName == strPath) return strFile;
        return Join(m_strLocal, strPath);
    }
    // The file made here (strMade) from source strPath was sent as strDestPath:
    // recorded with the settings it was made with, and the entry the player holds
    // once it takes the source's time (st).
    void Record(const std::string &strPath, const std::string &strDestPath, const std::string &strMade,
                const struct stat &st) {
        struct stat made {};
        if (!m_record || stat(strMade.c_str(), &made) != 0) return;
        SyncEntry sent;
        sent.qwSize = static_cast<unsigned long long>(made.st_size);
        if (KeepsTimes()) ToFatDateTime(st.st_mtime, &sent.wFatDate, &sent.wFatTime);
        const std::string strKept = Join(DirectoryOf(strDestPath), KeptName(LeafOf(strDestPath)));
        m_record->Sent(Join(m_player.Top(), strKept), sent, SettingsOf(*m_profile, LeafOf(strPath)));
    }
    void DeleteFile(const std::string &strPath) override { m_player.DeleteFile(strPath); }
    void DeleteDirectory(const std::string &strPath) override { m_player.DeleteDirectory(strPath); }

private:
    std::optional<TranscodeProfile> m_profile;  // --transcode
    std::unique_ptr<EncodeRecord> m_record;      // the settings the player's encoded files were made with
    std::vector<std::pair<std::string, std::string>> m_playlists;  // --playlist: the name at the top, the host file
};

class FromPlayer : public BetweenHereAndPlayer {
public:
    FromPlayer(Session &session, const std::string &strPlayer, const std::string &strLocal)
        : BetweenHereAndPlayer(session, strLocal, strPlayer) {}

    std::vector<SyncEntry> ListSource(const std::string &strDir) override { return m_player.List(strDir); }
    std::vector<SyncEntry> ListDest(const std::string &strDir) override {
        // Links in the destination are neither written through nor deleted.
        return ListLocalDirectory(Join(m_strLocal, strDir), false);
    }
    std::string Unholdable(const std::string &strName) override {
        if (strName.empty() || strName == "." || strName == ".." || strName.find('/') != std::string::npos)
            return msg::kNotUsableHereReason;
        return "";
    }
    void MakeDirectory(const std::string &strPath) override { MakeLocalDirectory(Join(m_strLocal, strPath), false); }
    void Copy(const std::string &strPath, const std::string &strDestPath, const SyncEntry &, bool) override {
        // Written as get writes: a file replaced only once the copy is whole.
        m_player.Enter(DirectoryOf(strPath));
        GetFile(m_session, LeafOf(strPath), Join(m_strLocal, strDestPath), GetOptions{true, true});
    }
    void DeleteFile(const std::string &strPath) override { RemoveLocalFile(Join(m_strLocal, strPath)); }
    void DeleteDirectory(const std::string &strPath) override { RemoveLocalDirectory(Join(m_strLocal, strPath)); }
};

}  // namespace

std::string PlayerTop(Session &session, const std::string &strOperand) {
    std::string strPath = strOperand;
    while (strPath.size() > 1 && strPath.back() == '/') strPath.pop_back();
    if (strPath.empty() || strPath == ".") return session.CurrentDirectory();
    if (strPath[0] == '/') return strPath;
    return Join(session.CurrentDirectory(), strPath);
}

std::unique_ptr<SyncTrees> SyncToPlayer(Session &session, const std::string &strLocal, const std::string &strPlayer,
                                        const TranscodeProfile *lpProfile,
                                        const std::vector<std::string> &playlists) {
    return std::make_unique<ToPlayer>(session, strLocal, strPlayer, lpProfile, playlists);
}

std::unique_ptr<SyncTrees> SyncFromPlayer(Session &session, const std::string &strPlayer,
                                          const std::string &strLocal) {
    return std::make_unique<FromPlayer>(session, strPlayer, strLocal);
}

}  // namespace qmx560::cli
