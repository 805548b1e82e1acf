// session.cpp - the session's listings, look-ups, changes and path walks (see
// session.h; opening the player is session_open.cpp's).
#include "session.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "messages.h"

namespace qmx560::cli {

Listing Session::List() {
    // One listing: room for every entry a listing can hold (its header counts slots
    // in 16 bits, and every slot of its last packet is read), of which only the part
    // the library fills is ever touched.
    constexpr size_t kMostEntries = 65536 + 16;
    struct Freed {
        void operator()(QMX560_ENTRY *lp) const { std::free(lp); }
    };
    std::unique_ptr<QMX560_ENTRY, Freed> lpFiles(static_cast<QMX560_ENTRY *>(std::calloc(kMostEntries, sizeof(QMX560_ENTRY))));
    std::unique_ptr<QMX560_ENTRY, Freed> lpDirs(static_cast<QMX560_ENTRY *>(std::calloc(kMostEntries, sizeof(QMX560_ENTRY))));
    if (!lpFiles || !lpDirs) throw Failure{kExitHostFile, std::strerror(ENOMEM)};
    Listing listing;
    int nFiles = static_cast<int>(kMostEntries), nDirs = static_cast<int>(kMostEntries);
    ClearError();
    if (!QMX560_RefreshEx(m_h, m_nTarget, &listing.info, lpFiles.get(), &nFiles, lpDirs.get(), &nDirs))
        throw LibraryFailure("listing", Op::Listing);
    nFiles = std::clamp(nFiles, 0, static_cast<int>(kMostEntries));
    nDirs = std::clamp(nDirs, 0, static_cast<int>(kMostEntries));
    listing.files.assign(lpFiles.get(), lpFiles.get() + nFiles);
    listing.directories.assign(lpDirs.get(), lpDirs.get() + nDirs);
    m_cache.Store(m_nKey, listing);
    if (!listing.Complete()) {
        // An entry it did not show may be any name: a missing name proves nothing.
        throw Failure{kExitTransfer, Text(msg::kListingIncomplete, {m_strHere})};
    }
    return listing;
}

const Listing &Session::CachedList() {
    if (const Listing *lpKept = m_cache.Find(m_nKey); lpKept != nullptr && !m_cache.Vague(m_nKey)) return *lpKept;
    List();
    return *m_cache.Find(m_nKey);  // a complete listing is kept
}

const Listing &Session::KnownList() {
    if (const Listing *lpKept = m_cache.Find(m_nKey)) return *lpKept;
    List();
    return *m_cache.Find(m_nKey);
}

void Session::CheckReachable(const Found &found, const std::string &strWhat) const {
    if (found.bDirectory || HasLongNames() || found.nIndex < kOneByteIndexes) return;
    throw Failure{Fault::kRefused,
                  Text(msg::kFileOutOfReach, {strWhat, FirmwareText(Firmware()), std::to_string(found.nIndex + 1)})};
}

void Session::CheckIndexFree(const std::string &strWhat) {
    if (HasLongNames()) return;
    const size_t nFiles = CachedList().files.size();
    if (nFiles < static_cast<size_t>(kOneByteIndexes)) return;
    throw Failure{Fault::kRefused, Text(msg::kNoIndexLeft, {strWhat, FirmwareText(Firmware()), std::to_string(nFiles)})};
}

void Session::DeleteFile(const Found &found, const std::string &strShown) {
    CheckReachable(found, "rm " + strShown);
    ClearError();
    int bDone = QMX560_Delete(nullptr, m_h, m_nTarget, found.nIndex, DisplayName(found.entry).c_str());
    if (!bDone) {
        DirectoryChanged();
        throw LibraryFailure("rm " + strShown, Op::Rm);
    }
    m_cache.FileDeleted(m_nKey, found.nIndex);
}

void Session::MakeDirectory(const std::string &strName, const std::string &strShown) {
    CheckNewName(strName, strShown);
    ClearError();
    int bDone = QMX560_MakeDirectory(m_h, m_nTarget, strName.c_str());
    if (!bDone) {
        Forget(true);
        throw LibraryFailure("mkdir " + strShown, Op::Mkdir);
    }
    // Its cluster comes with the next listing; the paths walked still name what they named.
    m_cache.DirectoryAdded(m_nKey, strName);
}

void Session::RemoveDirectory(const Found &found, const std::string &strShown) {
    ClearError();
    int bDone = QMX560_RemoveDirectory(m_h, m_nTarget, found.nCluster);
    Forget(true);
    m_cache.Forget(found.nCluster);  // a directory made later may get its cluster
    if (!bDone) throw LibraryFailure("rmdir " + strShown, Op::Rmdir);
}

void Session::Rename(const Found &found, const std::string &strNewName, const std::string &strWhat) {
    CheckReachable(found, strWhat);
    ClearError();
    int bDone = found.bDirectory
                    ? QMX560_RenameDirectory(m_h, m_nTarget, strNewName.c_str(), &found.entry)
                    : QMX560_Rename(m_h, m_nTarget, found.nIndex, strNewName.c_str(), &found.entry);
    EntryRenamed(found);
    if (!bDone) throw LibraryFailure(strWhat, found.bDirectory ? Op::MvDirectory : Op::Mv);
}

void Session::FileSent(int nIndex, const std::string &strName, unsigned int dwSize, bool bExactTime) {
    m_cache.FileAdded(m_nKey, nIndex, strName, dwSize, bExactTime);
}

void Session::EntryRenamed(const Found &entry) { Forget(entry.bDirectory); }

void Session::DirectoryChanged() { Forget(false); }

void Session::Forget(bool bPaths) {
    m_cache.Forget(m_nKey);
    if (bPaths) m_strAt.clear();  // a path may name another directory now
}

void Session::Moved(int nKey, const std::string &strAt) {
    if (m_nKey == ListingCache::kStartKey) m_cache.Forget(ListingCache::kStartKey);
    m_nKey = nKey;
    m_strAt = strAt;
    m_bMoved = true;
}

std::string Session::CurrentDirectory() {
    char szPath[1024] = "/";
    ClearError();
    if (!QMX560_GetCurrentDirectory(m_h, m_nTarget, szPath, sizeof szPath)) throw LibraryFailure("current directory");
    szPath[sizeof szPath - 1] = '\0';
    return szPath[0] != '\0' ? szPath : "/";
}

namespace {

// For a name not found: the entry that differs from it only in the case of letters
// beyond ASCII, which the player tells apart, as a hint ("" for none).
std::string CaseHint(const Listing &listing, const std::string &strName) {
    const std::string strKey = LooseKey(strName);
    for (const auto *lpEntries : {&listing.files, &listing.directories})
        for (const QMX560_ENTRY &entry : *lpEntries)
            if (LooseKey(DisplayName(entry)) == strKey) return Text(msg::kCaseBeyondAscii, {DisplayName(entry)});
    return "";
}

}  // namespace

bool Session::Lookup(const std::string &strName, Found *lpFound, bool bMayBeMissing) {
    const Listing *lpListing = &KnownList();
    std::vector<EntryRef> matches = m_cache.Named(m_nKey, strName);
    for (const EntryRef &ref : matches)
        if (m_cache.Vague(m_nKey, ref)) {
            // An entry known only in part: the player's listing has its record.
            lpListing = &CachedList();
            matches = m_cache.Named(m_nKey, strName);
            break;
        }
    const Listing &listing = *lpListing;
    if (matches.empty()) {
        if (bMayBeMissing) return false;
        throw Failure{kExitNotFound, Text(msg::kNoSuchName, {strName}) + CaseHint(listing, strName)};
    }
    auto entryOf = [&](const EntryRef &ref) -> const QMX560_ENTRY & {
        return ref.bDirectory ? listing.directories[ref.n] : listing.files[ref.n];
    };
    if (matches.size() > 1) {
        std::string strText;
        for (const EntryRef &ref : matches)
            strText += " " + DisplayName(entryOf(ref)) + " (" + ShortName(entryOf(ref)) + ")";
        throw Failure{Fault::kAmbiguous, Text(msg::kAmbiguous, {strName, strText})};
    }
    const QMX560_ENTRY &entry = entryOf(matches[0]);
    lpFound->entry = entry;
    lpFound->bDirectory = matches[0].bDirectory;
    lpFound->nIndex = lpFound->bDirectory ? -1 : static_cast<int>(matches[0].n);
    lpFound->nCluster = static_cast<int>(entry.dwFirstCluster & 0xFFFF);
    return true;
}

void Session::CheckNewName(const std::string &strName, const std::string &strShown, const Found *lpRenamed) {
    CheckPlayerName(strName);
    // A file sent since the listing was read may hold the name as its short name:
    // the player's own listing tells.
    if (m_cache.MayBeUnlistedShortName(m_nKey, strName)) List();
    const Listing &listing = KnownList();
    EntryRef renamed;
    if (lpRenamed != nullptr) {
        renamed.bDirectory = lpRenamed->bDirectory;
        renamed.n = lpRenamed->bDirectory ? listing.directories.size() : static_cast<size_t>(lpRenamed->nIndex);
        if (lpRenamed->bDirectory)
            for (size_t n = 0; n < listing.directories.size(); ++n)
                if (listing.directories[n].dwFirstCluster == lpRenamed->entry.dwFirstCluster) renamed.n = n;
    }
    auto entryOf = [&](const EntryRef &ref) -> const QMX560_ENTRY & {
        return ref.bDirectory ? listing.directories[ref.n] : listing.files[ref.n];
    };
    if (!HasLongNames()) {
        // The player keeps the short name the library makes of it: another entry's
        // name there would be refused (or taken for that entry).
        std::string strKept = LibraryShortName(strName);
        if (!strKept.empty() && !EqualNoCase(strKept, strName))
            for (const EntryRef &ref : m_cache.Named(m_nKey, strKept))
                if (lpRenamed == nullptr || !(ref == renamed))
                    throw Failure{Fault::kExists, Text(msg::kKeptAsAnother, {strShown, strKept})};
        return;
    }
    std::optional<EntryRef> holder = m_cache.ShortNameHolder(m_nKey, strName, lpRenamed != nullptr ? &renamed : nullptr);
    if (!holder) return;
    const QMX560_ENTRY &entry = entryOf(*holder);
    throw Failure{Fault::kExists, Text(msg::kShortNameTaken, {strShown, DisplayName(entry), ShortName(entry)})};
}

void Session::EnterRoot() {
    ClearError();
    if (!QMX560_ChangeDirectory(m_h, m_nTarget, 0)) {
        Moved(0, "");
        throw LibraryFailure("cd /", Op::Cd);
    }
    Moved(0, "/");
    m_strHere = "/";
}

void Session::EnterDirectory(const std::string &strName) {
    if (strName.empty() || strName == ".") return;
    Found found;
    Lookup(strName, &found);
    if (!found.bDirectory) throw Failure{kExitNotFound, Text(msg::kNotADirectory, {strName})};
    ClearError();
    std::string strAt;
    if (!m_strAt.empty() && strName == "..") {
        strAt = m_strAt.substr(0, m_strAt.rfind('/'));
        if (strAt.empty()) strAt = "/";
    } else if (!m_strAt.empty()) {
        strAt = m_strAt == "/" ? "/" + strName : m_strAt + "/" + strName;
    }
    if (!QMX560_ChangeDirectory(m_h, m_nTarget, found.nCluster)) {
        Moved(found.nCluster, "");
        throw LibraryFailure("cd " + strName, Op::Cd);
    }
    Moved(found.nCluster, strAt);
    if (strName == "..") {
        size_t nSlash = m_strHere.rfind('/');
        m_strHere = nSlash == 0 || nSlash == std::string::npos ? "/" : m_strHere.substr(0, nSlash);
    } else {
        m_strHere = (m_strHere == "/" ? "" : m_strHere) + "/" + DisplayName(found.entry);
    }
}

std::vector<std::string> Session::SplitPath(const std::string &strPath) {
    std::vector<std::string> parts;
    std::string strPart;
    for (char c : strPath) {
        if (c == '/' || c == '\\') {
            if (!strPart.empty()) parts.push_back(strPart);
            strPart.clear();
        } else {
            strPart += c;
        }
    }
    if (!strPart.empty()) parts.push_back(strPart);
    return parts;
}

std::string Session::EnterParent(const std::string &strGiven) {
    bool bAbsolute = !strGiven.empty() && (strGiven[0] == '/' || strGiven[0] == '\\');
    // A path from the directory the session started in, once a walk left it, is that
    // directory's path and it: the walk then starts wherever the two meet.
    const std::string strPath = bAbsolute || !m_bMoved ? strGiven : m_strHome + "/" + strGiven;
    bAbsolute = bAbsolute || m_bMoved;
    bool bDirectoryForm = strPath.empty() || strPath.back() == '/' || strPath.back() == '\\';
    std::vector<std::string> parts = SplitPath(strPath);
    std::string strLeaf;
    if (!bDirectoryForm && !parts.empty() && parts.back() != "." && parts.back() != "..") {
        strLeaf = parts.back();
        parts.pop_back();
    }
    if (bAbsolute) {
        if (!HasDirectories() && parts.empty()) return strLeaf;  // old firmware: the root is all there is
        std::string strTarget;
        bool bPlain = true;
        for (const std::string &strPart : parts) {
            strTarget += "/" + strPart;
            bPlain = bPlain && strPart != "." && strPart != "..";
        }
        if (strTarget.empty()) strTarget = "/";
        if (bPlain && !m_strAt.empty() && m_strAt == strTarget) return strLeaf;  // there already
        // Where the session is lies on the way: the walk goes on from there.
        size_t nFrom = 0;
        if (bPlain && !m_strAt.empty() && (m_strAt == "/" || strTarget.compare(0, m_strAt.size() + 1, m_strAt + "/") == 0))
            nFrom = m_strAt == "/" ? 0 : SplitPath(m_strAt).size();
        else
            EnterRoot();
        for (size_t n = nFrom; n < parts.size(); ++n) EnterDirectory(parts[n]);
        return strLeaf;
    }
    for (const std::string &strPart : parts) EnterDirectory(strPart);
    return strLeaf;
}

void Session::Restore() {
    if (!m_bMoved) return;
    m_bMoved = false;
    std::string strHome;
    for (const std::string &strPart : SplitPath(m_strHome)) strHome += "/" + strPart;
    if (!m_strAt.empty() && m_strAt == (strHome.empty() ? "/" : strHome)) return;  // there already
    EnterRoot();
    for (const std::string &strPart : SplitPath(m_strHome)) EnterDirectory(strPart);
    m_bMoved = false;
}

}  // namespace qmx560::cli
