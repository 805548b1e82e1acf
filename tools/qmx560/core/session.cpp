// session.cpp - opening the player, listings, path walks, error reports and
// Ctrl-C, for the qmx560 client (the progress line is progress.cpp's).
#include "session.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "messages.h"
#include "progress.h"
#include "qmx560sim.h"

namespace qmx560::cli {

// ---- Ctrl-C ------------------------------------------------------------------

namespace {

volatile std::sig_atomic_t g_nInterrupts = 0;
char g_szPartialFile[4096];

void OnInterrupt(int) {
    g_nInterrupts = g_nInterrupts + 1;
    if (g_nInterrupts >= 2) {
        if (g_szPartialFile[0] != '\0') unlink(g_szPartialFile);
        static const char kNewline[] = "\n";
        (void)!write(STDERR_FILENO, kNewline, 1);
        _exit(kExitInterrupted);
    }
}

}  // namespace

void InstallInterruptHandler() {
    struct sigaction action {};
    action.sa_handler = OnInterrupt;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
}

bool Interrupted() { return g_nInterrupts > 0; }

void SetPartialFile(const std::string &strPath) {
    // Filled with the handler blocked, so it never sees half a name.
    sigset_t block, old;
    sigemptyset(&block);
    sigaddset(&block, SIGINT);
    sigprocmask(SIG_BLOCK, &block, &old);
    std::snprintf(g_szPartialFile, sizeof g_szPartialFile, "%s", strPath.c_str());
    sigprocmask(SIG_SETMASK, &old, nullptr);
}

void CheckInterrupt() {
    if (Interrupted()) {
        QMX560_SetError(QMS560USB_ERR_USERBREAK);
        throw Failure{kExitInterrupted, msg::kCancelled};
    }
}

void Session::BeginTransfer(const std::string &strLabel, unsigned long long qwBytes) {
    BeginProgress(strLabel, qwBytes);
}

int Session::TransferIndex() { return ProgressTransferIndex(); }

void Session::EndTransfer() { EndProgress(); }

void StartLibrary(bool bQuiet) {
    // The library's own warning box names a driver by its maker: the client says it in its words.
    BeginCapture();
    QMX560_StartDLL();
    bool bWarned = !EndCapture().empty();
    unsigned int dwDriver = DriverVersion();
    if (dwDriver != 0 && dwDriver != kDriverUnknown && bWarned && !bQuiet) {
        char szVersion[32];
        std::snprintf(szVersion, sizeof szVersion, "%u.%02u", dwDriver / 100, dwDriver % 100);
        std::fprintf(stderr, "qmx560: %s\n", Text(msg::kOldDriver, {szVersion}).c_str());
    }
}

bool CheckSimulatedPlayer(const std::string &strSim) {
#ifdef _WIN32
    // The DLL does not export the simulation interface: the open reports what it finds.
    (void)strSim;
    return false;
#else
    switch (QMX560SIM_GetAttachStatus()) {
    case QMX560SIM_ATTACH_CREATED:
        std::fprintf(stderr, "qmx560: %s\n", Text(msg::kSimCreated, {strSim}).c_str());
        return false;
    case QMX560SIM_ATTACH_READ_ONLY:
        return true;
    case QMX560SIM_ATTACH_IN_USE:
        throw Failure{kExitNoPlayer, Text(msg::kSimInUse, {strSim})};
    case QMX560SIM_ATTACH_NOT_FOLDER:
        throw Failure{kExitNoPlayer, Text(msg::kSimNotFolder, {strSim})};
    case QMX560SIM_ATTACH_NO_PARENT:
        throw Failure{kExitNoPlayer, Text(msg::kSimNoParent, {strSim})};
    default:
        return false;  // attached, or a failure that the open reports
    }
#endif
}

unsigned int DriverVersion() {
#ifdef QMX560USB_EXTENSIONS
    return QMX560_GetDriverVersion();
#else
    return kDriverUnknown;  // the Windows DLL does not tell
#endif
}

std::string NoPlayerText(const std::string &strLibraryText) {
    if (DriverVersion() != 0) return strLibraryText;
    // The hint belongs to the sentence, before the codes -v adds on the next line.
    size_t nLineEnd = strLibraryText.find('\n');
    if (nLineEnd == std::string::npos) return Text(msg::kNoUsbAccess, {strLibraryText});
    return Text(msg::kNoUsbAccess, {strLibraryText.substr(0, nLineEnd)}) + strLibraryText.substr(nLineEnd);
}

// ---- the session ---------------------------------------------------------------

Session::Session(const Options &options) : m_options(options) {}

Session::~Session() {
    if (m_h != nullptr) {
        QMX560_Close(m_h);
        QMX560_Free(m_h);
    }
}

void Session::ClearError() {
    // Setting the player's or the system's code sets error 5 or 6 too: the library
    // code is cleared after them. A player's code of 0 afterwards tells that the
    // player sent none.
    QMX560_SetInternalError(0);
    QMX560_SetWindowsError(0);
    QMX560_SetError(0);
}

Failure Session::LibraryFailure(const std::string &strWhat, Op op) const {
    const LibraryError error = LibraryError::Now();
    const int nError = error.nError, nInternal = error.nInternal;
    const unsigned int dwSystem = error.dwSystem;
    unsigned int dwFirmware = QMX560_GetExpectedFirmwareVersion();
    if (dwFirmware == 0) dwFirmware = QMX560_GetFirmwareVersion();
    std::string strText;
    if (m_bReadOnly && nError == QMX560USB_ERR_INTERNAL && nInternal == QMX560INT_ERR_NOT_PERMITTED)
        strText = Text(msg::kSimReadOnly, {m_options.strSim});
    else
        strText = ErrorSentence(op, nError, nInternal, dwSystem, dwFirmware);
    if (m_options.bVerbose) strText += "\n  " + ErrorDetail(nError, nInternal, dwSystem);
    return Failure(strWhat + ": " + strText, error, op);
}

void Session::Start() {
    if (m_bStarted) return;
    m_bStarted = true;
    static const char *const kTargets[] = {"M", "S", "U"};
    m_nTarget = -1;
    for (int i = 0; i < 3; ++i)
        if (EqualNoCase(m_options.strTarget, kTargets[i])) m_nTarget = i;
    if (m_nTarget < 0) throw Failure{kExitUsage, msg::kBadTarget};

    if (!m_options.strSim.empty()) setenv("QMX560_SIM", m_options.strSim.c_str(), 1);
    if (!m_options.strTimeout.empty()) {
        unsigned int dwRead = 0, dwWrite = 0;
        char cEnd = 0;
        if (std::sscanf(m_options.strTimeout.c_str(), "%u,%u%c", &dwRead, &dwWrite, &cEnd) != 2)
            throw Failure{kExitUsage, msg::kBadTimeout};
        QMX560_SetTimeout(dwRead, dwWrite);
    }
    if (!m_options.strId.empty()) {
        unsigned int dwVendor = 0, dwProduct = 0;
        char cEnd = 0;
        if (std::sscanf(m_options.strId.c_str(), "%x:%x%c", &dwVendor, &dwProduct, &cEnd) != 2 || dwVendor == 0 ||
            dwProduct == 0 || dwVendor > 0xFFFF || dwProduct > 0xFFFF)
            throw Failure{kExitUsage, msg::kBadId};
        QMX560_SetUserUSBID(dwVendor, dwProduct);
    }
    unsigned int dwExpected = 0;
    if (!m_options.strFirmware.empty() && !ParseVersion(m_options.strFirmware, &dwExpected))
        throw Failure{kExitUsage, msg::kBadFirmware};

    StartLibrary(m_options.bQuiet);
    if (!m_options.strSim.empty()) m_bReadOnly = CheckSimulatedPlayer(m_options.strSim);
    if (dwExpected != 0) QMX560_SetExpectedFirmwareVersion(dwExpected);
}

namespace {
std::vector<std::string> SplitPath(const std::string &strPath);
}  // namespace

void Session::Open() {
    Start();
    ClearError();
    if (!QMX560_Open(&m_h)) {
        Failure failure = LibraryFailure(msg::kNoPlayerFound, Op::Open);
        throw Failure(Fault::kNoPlayer, NoPlayerText(failure.Message()), *failure.Library());
    }
    // Where a walk returns to; a player that cannot tell starts at the root.
    try {
        m_strHome = CurrentDirectory();
        for (const std::string &strPart : SplitPath(m_strHome)) m_strAt += "/" + strPart;
        if (m_strAt.empty()) m_strAt = "/";
    } catch (const Failure &) {
        m_strHome = "/";
    }
    m_strHere = m_strHome;
    // A player that forgot the directory `cd` chose (a new run of the simulated
    // player does) is taken back there.
    std::string strKept = KeptDirectory();
    if (strKept.empty()) strKept = "/";
    if (HasDirectories() && strKept != m_strHome) {
        try {
            m_strHome = strKept;
            m_bMoved = true;
            Restore();
        } catch (const Failure &) {
            m_strHome = "/";
            m_bMoved = true;
            Restore();
            KeepHere();
        }
    }
}

namespace {

std::string StateFile() {
    const char *lpszState = std::getenv("XDG_STATE_HOME");
    const char *lpszHome = std::getenv("HOME");
    std::string strBase;
#ifdef _WIN32
    // Windows keeps a user's state in the local application data folder.
    lpszState = std::getenv("LOCALAPPDATA");
    if (lpszState != nullptr && *lpszState != '\0') return std::string(lpszState) + "/qmx560/cwd";
    return "";
#endif
    if (lpszState != nullptr && *lpszState == '/')
        strBase = lpszState;
    else if (lpszHome != nullptr && *lpszHome == '/')
        strBase = std::string(lpszHome) + "/.local/state";
    else
        return "";
    return strBase + "/qmx560/cwd";
}

}  // namespace

std::string Session::PlayerKey() const {
    std::string strKey;
    if (!m_options.strSim.empty()) {
        char szReal[4096];
        strKey = "sim:" + std::string(realpath(m_options.strSim.c_str(), szReal) ? szReal : m_options.strSim.c_str());
    } else {
        unsigned int dwVendor = 0, dwProduct = 0, dwUnique = 0;
        QMX560_GetOpenUSBInfo(m_h, &dwVendor, &dwProduct, &dwUnique);
        char szKey[64];
        std::snprintf(szKey, sizeof szKey, "usb:%04x:%04x:%u", dwVendor, dwProduct, dwUnique);
        strKey = szKey;
    }
    return std::to_string(m_nTarget) + "\t" + strKey + "\t";
}

std::string Session::KeptDirectory() const {
    std::string strFile = StateFile();
    if (strFile.empty()) return "";
    std::FILE *lpFile = std::fopen(strFile.c_str(), "r");
    if (lpFile == nullptr) return "";
    std::string strKey = PlayerKey(), strFound;
    char szLine[8192];
    while (std::fgets(szLine, sizeof szLine, lpFile) != nullptr) {
        std::string strLine = szLine;
        if (!strLine.empty() && strLine.back() == '\n') strLine.pop_back();
        if (strLine.compare(0, strKey.size(), strKey) == 0) strFound = strLine.substr(strKey.size());
    }
    std::fclose(lpFile);
    return strFound;
}

void Session::KeepDirectory(const std::string &strPath) const {
    std::string strFile = StateFile();
    if (strFile.empty()) return;
    std::string strKey = PlayerKey();
    std::string strText;
    if (std::FILE *lpFile = std::fopen(strFile.c_str(), "r")) {
        char szLine[8192];
        while (std::fgets(szLine, sizeof szLine, lpFile) != nullptr)
            if (std::string(szLine).compare(0, strKey.size(), strKey) != 0) strText += szLine;
        std::fclose(lpFile);
    }
    if (strPath != "/") strText += strKey + strPath + "\n";
    // The folders on the way are made as needed; a state that cannot be kept is no error.
    for (size_t n = strFile.find('/', 1); n != std::string::npos; n = strFile.find('/', n + 1))
        mkdir(strFile.substr(0, n).c_str(), 0700);
    std::string strTemp = strFile + ".new";
    if (std::FILE *lpFile = std::fopen(strTemp.c_str(), "w")) {
        std::fputs(strText.c_str(), lpFile);
        if (std::fclose(lpFile) == 0) rename(strTemp.c_str(), strFile.c_str());
    }
}

bool Session::HasDirectories() const {
    unsigned int dwVersion = QMX560_GetExpectedFirmwareVersion();
    if (dwVersion == 0) dwVersion = QMX560_GetFirmwareVersion();
    return dwVersion >= 0x14300;
}

bool Session::HasLongNames() const {
    unsigned int dwVersion = QMX560_GetExpectedFirmwareVersion();
    if (dwVersion == 0) dwVersion = QMX560_GetFirmwareVersion();
    return dwVersion >= 0x13000;
}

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
        m_cache.Forget(m_nKey);
        throw LibraryFailure("rm " + strShown, Op::Rm);
    }
    m_cache.FileDeleted(m_nKey, found.nIndex);
}

void Session::MakeDirectory(const std::string &strName, const std::string &strShown) {
    CheckNewName(strName, strShown);
    ClearError();
    int bDone = QMX560_MakeDirectory(m_h, m_nTarget, strName.c_str());
    m_cache.Forget(m_nKey);  // the new directory's cluster comes with the next listing
    m_strAt.clear();         // a path may name another directory now
    if (!bDone) throw LibraryFailure("mkdir " + strShown, Op::Mkdir);
}

void Session::RemoveDirectory(const Found &found, const std::string &strShown) {
    ClearError();
    int bDone = QMX560_RemoveDirectory(m_h, m_nTarget, found.nCluster);
    m_cache.Forget(m_nKey);
    m_cache.Forget(found.nCluster);  // a directory made later may get its cluster
    m_strAt.clear();
    if (!bDone) throw LibraryFailure("rmdir " + strShown, Op::Rmdir);
}

void Session::FileSent(int nIndex, const std::string &strName, unsigned int dwSize) {
    m_cache.FileAdded(m_nKey, nIndex, strName, dwSize);
}

void Session::ListingChanged() { m_cache.Forget(m_nKey); }

void Session::DirectoryRenamed() {
    m_cache.Forget(m_nKey);
    m_strAt.clear();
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

bool Session::Lookup(const std::string &strName, Found *lpFound, bool bMayBeMissing) {
    const Listing &listing = CachedList();
    const std::vector<EntryRef> matches = m_cache.Named(m_nKey, strName);
    if (matches.empty()) {
        if (bMayBeMissing) return false;
        throw Failure{kExitNotFound, Text(msg::kNoSuchName, {strName})};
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

namespace {

std::vector<std::string> SplitPath(const std::string &strPath) {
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

}  // namespace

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

void Session::KeepHere() {
    m_strHome = CurrentDirectory();
    m_strHere = m_strHome;
    m_bMoved = false;
    KeepDirectory(m_strHome);
}

}  // namespace qmx560::cli
