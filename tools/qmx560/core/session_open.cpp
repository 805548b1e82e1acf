// session_open.cpp - starting the library and opening the player for the qmx560
// client: the global options applied, the simulated players' attach checked, the
// choice among several players (--device), the sentence for a player in use, the
// directory `cd` kept between runs, and the report of a library call that failed
// (see session.h).
#include "session.h"

#include <cstdio>
#include <cstdlib>

#include "formats.h"
#include "host.h"
#include "messages.h"
#include "players.h"
#include "qmx560sim.h"
#include "transfer_events.h"

namespace qmx560::cli {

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

void CheckSimulatedPlayers() {
#ifdef QMX560USB_EXTENSIONS
    unsigned int nPlayers = QMX560SIM_GetPlayerCount();
    for (unsigned int i = 0; i < nPlayers; ++i) {
        QMX560SIM_PLAYER player{};
        if (!QMX560SIM_GetPlayer(i, &player)) continue;
        switch (player.nStatus) {
        case QMX560SIM_ATTACH_CREATED:
            std::fprintf(stderr, "qmx560: %s\n", Text(msg::kSimCreated, {player.szFolder}).c_str());
            break;
        case QMX560SIM_ATTACH_NOT_FOLDER:
            throw Failure{kExitNoPlayer, Text(msg::kSimNotFolder, {player.szFolder})};
        case QMX560SIM_ATTACH_NO_PARENT:
            throw Failure{kExitNoPlayer, Text(msg::kSimNoParent, {player.szFolder})};
        default:
            break;  // attached, or told when it is chosen
        }
    }
#endif
    // The Windows DLL does not export the simulation interface: the open reports what it finds.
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

namespace {

// Folders separated by ":", those relative to the current folder made absolute.
[[maybe_unused]] std::string AbsoluteFolders(const std::string &strFolders) {
    std::string strHere;
    if (!host::RealPath(".", &strHere)) return strFolders;
    std::string strAbsolute;
    for (size_t nFrom = 0;;) {
        const size_t nEnd = strFolders.find(':', nFrom);
        std::string strFolder = strFolders.substr(nFrom, nEnd == std::string::npos ? nEnd : nEnd - nFrom);
        if (!strFolder.empty() && strFolder[0] != '/') strFolder = strHere + "/" + strFolder;
        strAbsolute += strFolder;
        if (nEnd == std::string::npos) return strAbsolute;
        strAbsolute += ':';
        nFrom = nEnd + 1;
    }
}

}  // namespace

// ---- the session ---------------------------------------------------------------

Session::Session(const Options &options) : m_options(options) {}

Session::~Session() { Release(); }

void Session::Release() {
    if (m_h == nullptr) return;
    unsigned int dwVendor = 0, dwProduct = 0, dwUnique = m_dwUniqueId;
    // A player lost is closed already; it may be back on the bus, held by this process.
    const bool bKnown = m_bLost ? m_dwUniqueId != 0 : QMX560_GetOpenUSBInfo(m_h, &dwVendor, &dwProduct, &dwUnique) != 0;
    if (!m_bLost) QMX560_Close(m_h);
    QMX560_Free(m_h);
    m_bLost = false;
    m_h = nullptr;
#ifdef QMX560USB_EXTENSIONS
    if (bKnown && !m_options.strSim.empty()) QMX560SIM_Detach(dwUnique);
#else
    (void)bKnown;
#endif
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
        strText = Text(msg::kSimReadOnly, {m_strChosenFolder.empty() ? m_options.strSim : m_strChosenFolder});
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

    if (!m_options.strSim.empty()) host::SetEnvironment("QMX560_SIM", m_options.strSim.c_str());
#ifndef _WIN32
    // A mount serves from "/" once it is in the background, where a simulated
    // player's folder named from here would be another one, or none (its unplug
    // mark unseen): the folders are made absolute first.
    if (const char *lpszSim = std::getenv("QMX560_SIM"); lpszSim != nullptr && !m_options.strMountPoint.empty())
        host::SetEnvironment("QMX560_SIM", AbsoluteFolders(lpszSim).c_str());
#endif
    if (m_options.strDevice.empty()) {
        const char *lpszDevice = std::getenv("QMX560_DEVICE");
        if (lpszDevice != nullptr) m_options.strDevice = lpszDevice;
    }
#ifdef QMX560USB_EXTENSIONS
    // A program kept from a simulated player this run holds is told who holds it.
    std::string strMountPoint;
    if (!m_options.strMountPoint.empty() && !host::RealPath(m_options.strMountPoint, &strMountPoint))
        strMountPoint = m_options.strMountPoint;
    QMX560SIM_SetHolder(m_options.strProgram.c_str(), strMountPoint.c_str());
#endif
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
        m_dwUserVendor = dwVendor;
        m_dwUserProduct = dwProduct;
    }
    unsigned int dwExpected = 0;
    if (!m_options.strFirmware.empty() && !ParseVersion(m_options.strFirmware, &dwExpected))
        throw Failure{kExitUsage, msg::kBadFirmware};

    StartLibrary(m_options.bQuiet);
    CheckSimulatedPlayers();
    if (dwExpected != 0) QMX560_SetExpectedFirmwareVersion(dwExpected);
}

std::vector<PlayerSeen> Session::Players() const { return SeePlayers(m_dwUserVendor, m_dwUserProduct); }

const PlayerSeen *Session::ChoosePlayer(const std::vector<PlayerSeen> &players) const {
    if (!m_options.strDevice.empty()) {
        const PlayerSeen *lpChosen = FindPlayer(players, m_options.strDevice);
        if (lpChosen == nullptr) {
            std::string strList;
            for (const PlayerSeen &player : players) strList += (strList.empty() ? " " : ", ") + PlayerName(player);
            throw Failure{kExitNoPlayer, Text(msg::kNoSuchDevice, {m_options.strDevice,
                                                                   strList.empty() ? std::string()
                                                                                   : Text(msg::kAttachedPlayers, {strList})})};
        }
        if (!lpChosen->bPresent) throw Failure{kExitNoPlayer, AwayText(*lpChosen)};
        return lpChosen;
    }
    std::vector<const PlayerSeen *> present;
    for (const PlayerSeen &player : players)
        if (player.bPresent) present.push_back(&player);
    // A command that changes something never guesses: a player in use or unplugged
    // counts too, so it is not the other one that is changed unasked.
    if (players.size() >= 2 && !m_options.bReadsOnly) {
        std::string strList;
        for (const PlayerSeen &player : players) {
            strList += "\n  " + PlayerName(player);
            if (player.bInUse) strList += ": in use by " + HolderText(player);
            if (player.bUnplugged) strList += std::string(": ") + msg::kUnplugged;
        }
        throw Failure{kExitNoPlayer, Text(msg::kSeveralPlayers, {std::to_string(players.size()), strList})};
    }
    if (present.empty()) {
        // A simulated player that is not on the bus says why.
        for (const PlayerSeen &player : players)
            if (player.bInUse || player.bUnplugged) throw Failure{kExitNoPlayer, AwayText(player)};
        return nullptr;  // the library's open reports what it finds
    }
    if (players.size() >= 2 && !m_options.bQuiet)
        std::fprintf(stderr, "qmx560: %s\n",
                     Text(msg::kUsingFirstPlayer, {std::to_string(players.size()), PlayerName(*present[0])}).c_str());
    return present[0];
}

void Session::Open() {
    Start();
    std::vector<PlayerSeen> players = Players();
    const PlayerSeen *lpChosen = ChoosePlayer(players);
    ClearError();
    int bOpened = 0;
    if (lpChosen != nullptr) {
        m_bReadOnly = lpChosen->bReadOnly;
        m_strChosenFolder = lpChosen->strFolder;
        bOpened = QMX560_OpenEx(&m_h, lpChosen->dwVendorId, lpChosen->dwProductId, lpChosen->dwUniqueId);
    } else {
        bOpened = QMX560_Open(&m_h);
    }
    if (!bOpened) {
        Failure failure = LibraryFailure(msg::kNoPlayerFound, Op::Open);
        // A player on USB that another program has open is named with that program.
        PlayerSeen held = lpChosen != nullptr ? *lpChosen : PlayerSeen{};
        if (lpChosen != nullptr && held.strFolder.empty() && FindUsbHolder(&held))
            throw Failure(Fault::kNoPlayer, AwayText(held), *failure.Library());
        throw Failure(Fault::kNoPlayer, NoPlayerText(failure.Message()), *failure.Library());
    }
    m_bLost = false;
    if (!QMX560_GetOpenUSBInfo(m_h, &m_dwVendorId, &m_dwProductId, &m_dwUniqueId)) m_dwUniqueId = 0;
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

void Session::Lose() {
    if (m_h == nullptr || m_bLost) return;
    QMX560_Close(m_h);
    m_bLost = true;
}

bool Session::Present() const {
    if (m_dwUniqueId == 0) return false;
    unsigned int adwIds[256];
    const unsigned int nFound = QMX560_GetUniqueID(m_dwVendorId, m_dwProductId, adwIds, 256);
    for (unsigned int n = 0; n < nFound && n < 256; ++n)
        if (adwIds[n] == m_dwUniqueId) return true;
    return false;
}

bool Session::Reopen() {
    if (!m_bLost) return true;
    if (m_dwUniqueId == 0) return false;  // not known by its id: it cannot be told from another
    const std::string strDevice = m_options.strDevice;
    m_options.strDevice = std::to_string(m_dwUniqueId);
    m_cache.ForgetAll();
    m_nKey = ListingCache::kStartKey;
    m_strAt.clear();
    m_bMoved = false;
    m_strHome = m_strHere = "/";
    bool bOpened = true;
    try {
        Open();
    } catch (const Failure &) {
        // Opened and then failed at its first steps: closed again, for the next try.
        if (!m_bLost) Lose();
        m_bLost = true;
        bOpened = false;
    }
    m_options.strDevice = strDevice;
    ClearError();
    return bOpened;
}

std::string Session::PlayerKey() const {
    std::string strKey;
    if (!m_strChosenFolder.empty()) {
        std::string strReal;
        strKey = "sim:" + (host::RealPath(m_strChosenFolder, &strReal) ? strReal : m_strChosenFolder);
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
    std::string strFile = host::StateFile();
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
    std::string strFile = host::StateFile();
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
        host::MakeDirectory(strFile.substr(0, n).c_str(), 0700);
    std::string strTemp = strFile + ".new";
    if (std::FILE *lpFile = std::fopen(strTemp.c_str(), "w")) {
        std::fputs(strText.c_str(), lpFile);
        if (std::fclose(lpFile) == 0) host::RenameReplacing(strTemp.c_str(), strFile.c_str());
    }
}

unsigned int Session::Firmware() const {
    unsigned int dwVersion = QMX560_GetExpectedFirmwareVersion();
    return dwVersion != 0 ? dwVersion : QMX560_GetFirmwareVersion();
}

bool Session::HasDirectories() const { return Firmware() >= 0x14300; }

bool Session::HasLongNames() const { return Firmware() >= 0x13000; }

void Session::KeepHere() {
    m_strHome = CurrentDirectory();
    m_strHere = m_strHome;
    m_bMoved = false;
    KeepDirectory(m_strHome);
}

}  // namespace qmx560::cli
