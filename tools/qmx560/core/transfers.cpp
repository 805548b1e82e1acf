// transfers.cpp - put and get of one file for the qmx560 client: the name sent, the
// interim name of a replacement, the clean-up of a put that did not finish, and the
// host destination of a get (see transfers.h).
#include "transfers.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "fat_time.h"
#include "formats.h"
#include "host.h"
#include "host_output.h"
#include "host_tree.h"
#include "interrupts.h"
#include "messages.h"
#include "transfer_events.h"

namespace qmx560::cli {

namespace {

// A new file whose entry is still to take the host file's time.
struct SentTime {
    std::string strDir;   // the player's directory, as the session's walks spell it
    std::string strName;  // the name it was sent under
    unsigned short wDate, wTime;
};
std::vector<SentTime> g_sentTimes;

void Report(const Session &session, const std::string &strText) {
    if (!session.Quiet()) std::printf("%s\n", Printable(strText).c_str());
}

std::string JoinTimePath(const std::string &strDir, const std::string &strName) {
    return strDir.empty() || strDir.back() == '/' ? strDir + strName : strDir + "/" + strName;
}

// A name free in the current directory that the player keeps exactly as sent, so
// that the file it names can be found again by it: with long names, a lower-case
// long name at least as long as strFinal (the directory entry then has room for the
// final name, and a rename keeps the file in its place); otherwise an upper-case
// 8.3 name.
std::string InterimName(Session &session, const std::string &strFinal) {
    unsigned int dwSeed = static_cast<unsigned int>(getpid());
    for (unsigned int n = 0; n < 100; ++n) {
        char szName[32];
        std::string strName;
        if (session.HasLongNames()) {
            std::snprintf(szName, sizeof szName, "qmx560-%u", dwSeed + n);
            strName = szName;
            if (strName.size() + 4 < strFinal.size()) strName.append(strFinal.size() - strName.size() - 4, '_');
            strName += ".new";
        } else {
            std::snprintf(szName, sizeof szName, "Q%07u.NEW", (dwSeed + n) % 10000000u);
            strName = szName;
        }
        Found found;
        if (!session.Lookup(strName, &found, true)) return strName;
    }
    throw Failure{kExitNotFound, msg::kNoInterimName};
}

// After a put that did not finish: deletes the entry it made, when a fresh listing
// proves which one that is, and otherwise tells where a partial file may be.
void DropMade(Session &session, const std::string &strSent, int nMade, Failure *lpFailure) {
    if (nMade < 0) return;  // no progress window: the player took no data and made no file
    Found made;
    Made state = Made::Unsure;
    try {
        state = FindMade(session, strSent, nMade, &made);
    } catch (const Failure &) {
    }
    if (state == Made::Absent) return;
    if (state == Made::Found) {
        Session::ClearError();
        int bDeleted = QMX560_Delete(nullptr, session.Handle(), session.Target(), made.nIndex, strSent.c_str());
        session.DirectoryChanged();
        if (bDeleted) return;
    }
    lpFailure->Append("\n" + Text(msg::kMayHoldPartial, {strSent}));
}

}  // namespace

Made FindMade(Session &session, const std::string &strSent, int nIndex, Found *lpFound) {
    // A listing that came incomplete is asked for once more; then the answer is "unsure".
    for (int nTry = 0; nTry < 2; ++nTry) {
        Listing listing;
        try {
            listing = session.List();
        } catch (const Failure &) {
            continue;
        }
        if (!listing.Complete()) continue;
        std::vector<const QMX560_ENTRY *> files;
        for (const QMX560_ENTRY &entry : listing.files) files.push_back(&entry);
        std::vector<size_t> matches = MatchName(files, strSent);
        if (matches.empty()) return Made::Absent;
        if (nIndex < 0 || matches.size() != 1 || matches[0] != static_cast<size_t>(nIndex)) return Made::Unsure;
        lpFound->bDirectory = false;
        lpFound->nIndex = nIndex;
        lpFound->entry = listing.files[matches[0]];
        lpFound->nCluster = static_cast<int>(lpFound->entry.dwFirstCluster & 0xFFFF);
        return Made::Found;
    }
    return Made::Unsure;
}

void PutFile(Session &session, const std::string &strLocal, const std::string &strName, bool bForce,
             const std::string &strShown, bool bSilent, const struct stat *lpKnown, const std::string &strWhat,
             bool bKeepTime) {
    const std::string strFailed = strWhat.empty() ? "put " + strShown : strWhat;
    auto report = [&] {
        if (!bSilent) Report(session, Text(msg::kDidPut, {strShown, strName}));
    };
    struct stat st {};
    if (lpKnown != nullptr)
        st = *lpKnown;
    else if (stat(strLocal.c_str(), &st) != 0)
        throw HostFailure(strShown, errno);
    if (S_ISDIR(st.st_mode)) throw Failure{kExitHostFile, Text(msg::kIsDirectoryUseR, {strShown})};
    Found existing;
    bool bExists = session.Lookup(strName, &existing, true);
    if (bExists && existing.bDirectory) throw Failure{Fault::kExists, Text(msg::kDirectoryOfThatName, {strName})};
    if (bExists && !bForce) throw Failure{Fault::kExists, Text(msg::kExistsUseForce, {strName})};
    if (!bExists) session.CheckNewName(strName, strName);
    if (bExists) session.CheckReachable(existing, strFailed);
    session.CheckIndexFree(strFailed);
    // The time the entry is to keep (date 0: the player's own, the time it arrives).
    unsigned short wKeepDate = 0, wKeepTime = 0;
    if (bKeepTime && session.HasLongNames()) ToFatDateTime(st.st_mtime, &wKeepDate, &wKeepTime);

    // The player names the file after the host path's last component: a link of
    // that name in a private directory gives it any name. A replacement arrives
    // under an interim name first; so does every file for a firmware that keeps
    // short names only, since the short name it makes of a long one is its own
    // (the interim name is renamed to the name asked for at the end).
    bool bInterim = bExists || !session.HasLongNames();
    std::string strSendName = bInterim ? InterimName(session, strName) : strName;
    std::unique_ptr<TempDir> temp;
    std::string strSendPath = strLocal;
    if (LocalBaseName(strLocal) != strSendName) {
        std::string strAbsolute;
        if (!host::RealPath(strLocal, &strAbsolute)) throw HostFailure(strShown, errno);
        temp = std::make_unique<TempDir>();
        strSendPath = temp->Path() + "/" + strSendName;
        if (host::LinkOrCopy(strAbsolute.c_str(), strSendPath.c_str()) != 0) throw HostFailure(strSendPath, errno);
    }
    CheckInterrupt(strFailed);
    // The line shows the directory, and the name when it is not the host file's.
    std::string strWhere = session.Here();
    if (strName != LocalBaseName(strShown)) strWhere = (strWhere == "/" ? "" : strWhere) + "/" + strName;
    BeginTransfer(Text(msg::kProgressPut, {strShown == "-" ? msg::kStandardInput : strShown, strWhere}),
                          static_cast<unsigned long long>(st.st_size));
    Session::ClearError();
    const std::time_t tBegun = std::time(nullptr);
    int bDone = QMX560_Download(nullptr, session.Handle(), session.Target(), strSendPath.c_str());
    int nMade = TransferIndex();
    EndTransfer();
    if (!bDone || Interrupted()) {
        // Ctrl-C while the last block went leaves the file whole, but the user asked to stop.
        Failure failure = bDone ? CancelFailure(strFailed) : session.LibraryFailure(strFailed, Op::Put);
        session.DirectoryChanged();
        DropMade(session, strSendName, nMade, &failure);
        throw failure;
    }
    if (!bInterim) {
        // The listing this run keeps takes the new file at the index the player gave it,
        // dated now. The player dated it by this computer's clock as the send began:
        // when a two-second step of FAT's passed since, that date is not known here,
        // and the entry's record is read with the next listing that is needed whole.
        unsigned short wBegunDate = 0, wBegunTime = 0, wNowDate = 0, wNowTime = 0;
        ToFatDateTime(tBegun, &wBegunDate, &wBegunTime);
        ToFatDateTime(std::time(nullptr), &wNowDate, &wNowTime);
        session.FileSent(nMade, strName, static_cast<unsigned int>(st.st_size),
                         wBegunDate == wNowDate && wBegunTime == wNowTime);
        // The entry takes the time from a record of a fresh listing (the player's
        // place and size), one for all the files a batch sends into the directory;
        // not when the player dated it so already, which is known only when the send
        // began and ended in one two-second step (the date was read between).
        const bool bDatedSo = wKeepDate == wBegunDate && wKeepTime == wBegunTime && wBegunDate == wNowDate &&
                              wBegunTime == wNowTime;
        if (wKeepDate != 0 && !bDatedSo) g_sentTimes.push_back(SentTime{session.Here(), strName, wKeepDate, wKeepTime});
        report();
        return;
    }
    std::string strLeft = "\n" + Text(msg::kNewFileIsAt, {strSendName});
    Found fresh;
    if (FindMade(session, strSendName, nMade, &fresh) != Made::Found)
        throw Failure{kExitTransfer, Text(msg::kNewFileUncertain, {strShown}) + strLeft};
    if (bExists) {
        // The new file takes the old one's place in the directory (the player's
        // order), then the old one goes and the new one takes its name. A step that
        // fails says where both are.
        std::string strOld = Text(msg::kOldStillThere, {strName});
        try {
            Found old;
            session.Lookup(strName, &old);
            Session::ClearError();
            int bReplaced = QMX560_Replace(session.Handle(), session.Target(), old.nIndex, fresh.nIndex);
            session.DirectoryChanged();
            if (!bReplaced) throw session.LibraryFailure("replace " + strName);
            session.Lookup(strName, &old);
            Session::ClearError();
            int bDeleted = QMX560_Delete(nullptr, session.Handle(), session.Target(), old.nIndex, strName.c_str());
            session.DirectoryChanged();
            if (!bDeleted) throw session.LibraryFailure("replace " + strName);
            strOld = Text(msg::kOldDeleted, {strName});
            session.Lookup(strSendName, &fresh);
        } catch (Failure &failure) {
            failure.Append(strLeft + strOld);
            throw;
        }
    }
    if (wKeepDate != 0) {
        fresh.entry.wWrtDate = wKeepDate;  // the rename hands the entry back with the time
        fresh.entry.wWrtTime = wKeepTime;
    }
    try {
        session.Rename(fresh, strName, "rename " + strSendName + " to " + strName);
    } catch (Failure &failure) {
        // A new file that cannot take its name goes again; a replacement is the only copy now.
        Session::ClearError();
        if (bExists)
            failure.Append("\n" + Text(msg::kOldGoneNewAt, {strName, strSendName}));
        else if (!QMX560_Delete(nullptr, session.Handle(), session.Target(), fresh.nIndex, strSendName.c_str()))
            failure.Append(strLeft);
        session.DirectoryChanged();
        throw;
    }
    if (!bSilent && !session.HasLongNames()) {
        // The player keeps the short name it makes of the one asked for: the report
        // names what it keeps (the entry at the file's index, with the file's data).
        const Listing &listing = session.CachedList();
        if (fresh.nIndex >= 0 && static_cast<size_t>(fresh.nIndex) < listing.files.size() &&
            listing.files[fresh.nIndex].dwFirstCluster == fresh.entry.dwFirstCluster) {
            Report(session, Text(msg::kDidPut, {strShown, DisplayName(listing.files[fresh.nIndex])}));
            return;
        }
    }
    report();
}

void KeepSentTimes(Session &session) {
    std::vector<SentTime> sent;
    sent.swap(g_sentTimes);
    std::stable_sort(sent.begin(), sent.end(), [](const SentTime &a, const SentTime &b) { return a.strDir < b.strDir; });
    std::string strUndated;
    std::optional<Failure> first;
    for (size_t i = 0; i < sent.size();) {
        const std::string strDir = sent[i].strDir;
        size_t nEnd = i;
        while (nEnd < sent.size() && sent[nEnd].strDir == strDir) ++nEnd;
        try {
            session.EnterParent(strDir == "/" ? "/" : strDir + "/");
            Listing listing = session.List();
            // The files by the key the player finds them by (as MatchName matches), once
            // for the directory; a key two files share finds neither.
            std::unordered_map<std::string, size_t> byKey;
            constexpr size_t kTwice = static_cast<size_t>(-1);
            for (size_t n = 0; n < listing.files.size(); ++n) {
                auto [at, bNew] = byKey.try_emplace(EntryKey(listing.files[n]), n);
                if (!bNew) at->second = kTwice;
            }
            // A rename to the entry's own name keeps its place: the indexes stay as listed.
            for (; i < nEnd; ++i) {
                auto found = byKey.find(NameKey(sent[i].strName));
                if (found == byKey.end() || found->second == kTwice) continue;  // gone, or not told apart: left as it is
                const size_t nIndex = found->second;
                QMX560_ENTRY entry = listing.files[nIndex];
                if (entry.wWrtDate == sent[i].wDate && entry.wWrtTime == sent[i].wTime) continue;
                entry.wWrtDate = sent[i].wDate;
                entry.wWrtTime = sent[i].wTime;
                Session::ClearError();
                if (!QMX560_Rename(session.Handle(), session.Target(), static_cast<int>(nIndex),
                                   DisplayName(entry).c_str(), &entry)) {
                    if (!first) first = session.LibraryFailure("date " + sent[i].strName, Op::Mv);
                    strUndated += (strUndated.empty() ? "" : ", ") + JoinTimePath(strDir, sent[i].strName);
                }
            }
        } catch (const Failure &failure) {
            if (!first) first = failure;
            for (; i < nEnd; ++i) strUndated += (strUndated.empty() ? "" : ", ") + JoinTimePath(strDir, sent[i].strName);
        }
        session.DirectoryChanged();
        i = nEnd;
    }
    if (first) {
        first->Append("\n" + Text(msg::kSentNotDated, {strUndated}));
        throw *first;
    }
}

void GetFile(Session &session, const std::string &strName, const std::string &strLocal, GetOptions options,
             const std::string &strWhat) {
    Found found;
    session.Lookup(strName, &found);
    if (found.bDirectory) throw Failure{kExitNotFound, strName + ": is a directory (use -r)"};
    session.CheckReachable(found, strWhat.empty() ? "get " + strName : strWhat);
    std::optional<HostOutput> output;
    if (!options.bIntoOwnFile) output.emplace(strLocal);
    const std::string &strInto = output ? output->LibraryPath() : strLocal;
    std::string strShown = DisplayName(found.entry);
    CheckInterrupt("get " + strName);
    BeginTransfer(Text(msg::kProgressGet, {strShown, strLocal == "-" ? msg::kStandardOutput : strLocal}),
                          found.entry.dwFileSize);
    Session::ClearError();
    int bDone = QMX560_Upload(nullptr, session.Handle(), session.Target(), found.nIndex, strInto.c_str(),
                              strShown.c_str(), found.entry.dwFileSize, QMX560_UPLOAD_PLAIN);
    EndTransfer();
    // A failure or Ctrl-C: the output's destruction removes what the transfer left.
    CheckInterrupt(strWhat.empty() ? "get " + strName : strWhat);
    if (!bDone) {
        Failure failure = session.LibraryFailure(strWhat.empty() ? "get " + strName : strWhat, Op::Get);
        if (failure.Library()->nError == QMX560USB_ERR_INTERNAL &&
            failure.Library()->nInternal == QMX560INT_ERR_INVALID_FAT)
            failure.Append("\n  " + Text(msg::kDamagedOnPlayer, {strName}));
        throw failure;
    }
    if (!output) return;
    output->Finish();
    // The copy carries the time of the player's entry, as cp -p keeps a time.
    if (options.bSetTime && !output->WrittenFile().empty())
        SetModificationTime(output->WrittenFile(), found.entry.wWrtDate, found.entry.wWrtTime);
    if (!output->ToStandardOutput() && !options.bSilent) Report(session, Text(msg::kDidGet, {strName, strLocal}));
}

}  // namespace qmx560::cli
