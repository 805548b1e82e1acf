// session.cpp - the session's listings, look-ups, changes and path walks (see
// session.h; opening the player is session_open.cpp's).
#include "session.h"

#include "messages.h"

namespace qmx560::cli {

Listing Session::List() {
    Listing listing;
    int nFiles = 0, nDirs = 0;
    QMX560_ENTRY none{};
    ClearError();
    if (!QMX560_RefreshEx(m_h, m_nTarget, &listing.info, &none, &nFiles, &none, &nDirs))
        throw LibraryFailure("listing", Op::Listing);
    // The first call counted the records; the second stores them.
    int nFileRoom = listing.info.nFilesMet > 0 ? listing.info.nFilesMet : 0;
    int nDirRoom = listing.info.nDirsMet > 0 ? listing.info.nDirsMet : 0;
    listing.files.resize(static_cast<size_t>(nFileRoom) + 1);
    listing.directories.resize(static_cast<size_t>(nDirRoom) + 1);
    nFiles = nFileRoom;
    nDirs = nDirRoom;
    if (!QMX560_RefreshEx(m_h, m_nTarget, &listing.info, listing.files.data(), &nFiles, listing.directories.data(),
                          &nDirs))
        throw LibraryFailure("listing", Op::Listing);
    listing.files.resize(static_cast<size_t>(nFiles < 0 ? 0 : nFiles));
    listing.directories.resize(static_cast<size_t>(nDirs < 0 ? 0 : nDirs));
    m_cache.Store(m_nKey, listing);
    if (!listing.Complete()) {
        // An entry it did not show may be any name: a missing name proves nothing.
        throw Failure{kExitTransfer, Text(msg::kListingIncomplete, {m_strHere})};
    }
    return listing;
}

const Listing &Session::CachedList() {
    if (const Listing *lpKept = m_cache.Find(m_nKey)) return *lpKept;
    List();
    return *m_cache.Find(m_nKey);  // a complete listing is kept
}

void Session::DeleteFile(const Found &found, const std::string &strShown) {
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
    Forget(true);  // the new directory's cluster comes with the next listing
    if (!bDone) throw LibraryFailure("mkdir " + strShown, Op::Mkdir);
}

void Session::RemoveDirectory(const Found &found, const std::string &strShown) {
    ClearError();
    int bDone = QMX560_RemoveDirectory(m_h, m_nTarget, found.nCluster);
    Forget(true);
    m_cache.Forget(found.nCluster);  // a directory made later may get its cluster
    if (!bDone) throw LibraryFailure("rmdir " + strShown, Op::Rmdir);
}

void Session::Rename(const Found &found, const std::string &strNewName, const std::string &strWhat) {
    ClearError();
    int bDone = found.bDirectory
                    ? QMX560_RenameDirectory(m_h, m_nTarget, strNewName.c_str(), &found.entry)
                    : QMX560_Rename(m_h, m_nTarget, found.nIndex, strNewName.c_str(), &found.entry);
    EntryRenamed(found);
    if (!bDone) throw LibraryFailure(strWhat, found.bDirectory ? Op::MvDirectory : Op::Mv);
}

void Session::FileSent(int nIndex, const std::string &strName, unsigned int dwSize) {
    m_cache.FileAdded(m_nKey, nIndex, strName, dwSize);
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
    const Listing &listing = CachedList();
    const std::vector<EntryRef> matches = m_cache.Named(m_nKey, strName);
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
    const Listing &listing = CachedList();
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

std::string Session::EnterParent(const std::string &strPath) {
    bool bAbsolute = !strPath.empty() && (strPath[0] == '/' || strPath[0] == '\\');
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
        EnterRoot();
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
