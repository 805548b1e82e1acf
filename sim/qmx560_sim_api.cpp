// qmx560_sim_api.cpp - the simulation interface: installing the driver stand-in
// over a simulated bus in place of the driver port and the present-device list,
// attaching and detaching device models and players (each player claiming its
// folder, read-only where the folder may not be written), faults injected into a
// device's numbered transfers, the bus's pace, and the installation the
// environment asks for at library start (with the listings it cuts, counted over
// the whole process), the players' sockets (a player unplugged through its folder's
// mark leaves the bus and comes back when plugged), and who holds a folder.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <system_error>

#include "common/qmx560_boundary.h"
#include "platform/device_list.h"
#include "platform/driver_port.h"
#include "platform/standin/driver_standin.h"
#include "qmx560sim.h"
#include "sim/player/player.h"
#include "sim/player/player_media.h"
#include "sim/qmx560_sim_env.h"
#include "sim/sim_bus.h"
#include "sim/sim_folder_lock.h"
#include "sim/sim_install.h"
#include "sim/sim_player_folder.h"

#ifndef W_OK
#define W_OK 2
#endif

namespace qmx560::sim {
namespace {

// An attached player and its claim on its folder: the player goes first, then the
// claim (members are destroyed in reverse order).
struct AttachedPlayer {
    SimFolderLock lock;
    std::unique_ptr<Player> lpPlayer;
};

// A player a host or the environment asked for, by its folder: it stays in its
// socket while its folder is marked unplugged (then it is off the bus), and is
// attached again once the mark goes. A socket is also what the simulation tells
// of a folder it could not attach (in use, not a folder).
struct Socket {
    std::string dir;
    uint32_t dwVendorId = 0, dwProductId = 0, dwUniqueId = 0;
    std::string firmware;
    std::function<bool()> cutListing;
    bool bFolderId = false;  // the unique id is the one the folder keeps
    int nStatus = QMX560SIM_ATTACH_FAILED;
    FolderHolder holder;  // nStatus is QMX560SIM_ATTACH_IN_USE
};

struct Simulation {
    SimBus bus;
    platform::DriverStandIn driver;
    platform::BusDeviceList devices;
    std::map<uint32_t, AttachedPlayer> players;
    std::vector<Socket> sockets;  // in the order asked for
    Simulation(uint32_t dwVersion, bool bLegacy) : driver(bus, dwVersion, bLegacy), devices(bus) {}
};

std::unique_ptr<Simulation> g_lpSimulation;
int g_nAttachStatus = QMX560SIM_ATTACH_FAILED;

std::string PlayerInstanceId(uint32_t dwVendorId, uint32_t dwProductId, uint32_t dwUniqueId) {
    char szId[64];
    std::snprintf(szId, sizeof szId, "USB\\VID_%04X&PID_%04X\\SIM%04u", dwVendorId & 0xFFFFu, dwProductId & 0xFFFFu,
                  dwUniqueId);
    return szId;
}

// The player's folder, made when missing (one level: its parent must exist).
// Returns the attach status so far: OK (it was there), CREATED, or why not.
int MakeFolder(const std::string &sDir) {
    namespace fs = std::filesystem;
    std::error_code error;
    fs::path dir = fs::path(sDir).lexically_normal();
    if (dir.filename().empty() && dir.has_parent_path()) dir = dir.parent_path();  // "DIR/"
    fs::file_status status = fs::status(dir, error);
    if (fs::is_directory(status)) return QMX560SIM_ATTACH_OK;
    if (fs::exists(status)) return QMX560SIM_ATTACH_NOT_FOLDER;
    if (status.type() != fs::file_type::not_found) return QMX560SIM_ATTACH_FAILED;
    fs::path parent = dir.has_parent_path() ? dir.parent_path() : fs::path(".");
    if (!fs::is_directory(parent, error)) return QMX560SIM_ATTACH_NO_PARENT;
    if (!fs::create_directory(dir, error) && !fs::is_directory(dir, error)) return QMX560SIM_ATTACH_FAILED;
    return QMX560SIM_ATTACH_CREATED;
}

// Whether the player may change its media: the folder and the images it holds
// must be writable.
bool FolderWritable(const std::string &sDir) {
    if (access(sDir.c_str(), W_OK) != 0) return false;
    for (const char *lpszImage : {"/M.img", "/S.img"}) {
        std::string path = sDir + lpszImage;
        if (access(path.c_str(), 0) == 0 && access(path.c_str(), W_OK) != 0) return false;
    }
    return true;
}

bool FolderHoldsPlayer(const std::string &sDir) {
    return access((sDir + "/M.img").c_str(), 0) == 0 || access((sDir + "/S.img").c_str(), 0) == 0;
}

// The socket of a player on the bus (bAny: or waiting to be plugged in).
Socket *FindSocket(uint32_t dwUniqueId, bool bAny = false) {
    for (Socket &socket : g_lpSimulation->sockets)
        if (socket.dwUniqueId == dwUniqueId &&
            (socket.nStatus <= QMX560SIM_ATTACH_READ_ONLY || (bAny && socket.nStatus == QMX560SIM_ATTACH_UNPLUGGED)))
            return &socket;
    return nullptr;
}

// Destroys the players an injected disconnect or their folder's unplug mark took
// off the bus (the bus cannot: that happens inside a transfer to the player),
// releasing their folders. A player unplugged through its mark stays in its socket.
void ReapUnplugged() {
    if (!g_lpSimulation) return;
    for (auto it = g_lpSimulation->players.begin(); it != g_lpSimulation->players.end();) {
        if (g_lpSimulation->bus.Attached(it->first)) {
            ++it;
            continue;
        }
        if (Socket *lpSocket = FindSocket(it->first)) {
            if (MarkedUnplugged(lpSocket->dir)) lpSocket->nStatus = QMX560SIM_ATTACH_UNPLUGGED;
            else std::erase_if(g_lpSimulation->sockets, [&](const Socket &s) { return &s == lpSocket; });
        }
        it = g_lpSimulation->players.erase(it);
    }
}

// The listings QMX560_SIM_CUT_LISTINGS names, and the listings the player the
// environment attached has answered in this process (a second installation goes on
// counting).
struct ListingCuts {
    bool bAll = false;
    std::set<unsigned long> numbers;
    unsigned long nListings = 0;
};
ListingCuts g_cuts;

// "all", or listing numbers from 1 separated by commas; false for anything else.
bool ParseListingCuts(const char *lpszList, ListingCuts *lpCuts) {
    lpCuts->bAll = false;
    lpCuts->numbers.clear();
    if (std::strcmp(lpszList, "all") == 0) {
        lpCuts->bAll = true;
        return true;
    }
    const char *p = lpszList;
    for (;;) {
        if (*p < '0' || *p > '9') return false;
        unsigned long nNumber = 0;
        for (; *p >= '0' && *p <= '9'; ++p) {
            if (nNumber > 100000000ul) return false;
            nNumber = nNumber * 10 + static_cast<unsigned long>(*p - '0');
        }
        if (nNumber == 0) return false;
        lpCuts->numbers.insert(nNumber);
        if (*p == '\0') return true;
        if (*p++ != ',') return false;
    }
}

bool CutNextListing() {
    ++g_cuts.nListings;
    return g_cuts.bAll || g_cuts.numbers.count(g_cuts.nListings) != 0;
}

// QMX560_SIM_TRANSFERS: the file that the process's count of transfers to its player
// (the first folder's, where QMX560_SIM names several) and of listings is appended
// to, once, when the player is detached or the process ends.
std::string g_strTransfersFile;
bool g_bTransfersWritten = false;

void WriteTransferCount() {
    if (g_strTransfersFile.empty() || g_bTransfersWritten || !g_lpSimulation) return;
    g_bTransfersWritten = true;
    if (std::FILE *lpFile = std::fopen(g_strTransfersFile.c_str(), "a")) {
        std::fprintf(lpFile, "transfers %llu listings %lu\n",
                     static_cast<unsigned long long>(g_lpSimulation->bus.TransferCount(
                         g_lpSimulation->sockets.empty() ? 0 : g_lpSimulation->sockets.front().dwUniqueId)),
                     g_cuts.nListings);
        std::fclose(lpFile);
    }
}

// Claims the folder and attaches the player; the attach status. cutListing: see
// PlayerOptions.
// dwUniqueId kFolderUniqueId: the one the folder keeps (FolderUniqueId);
// *lpdwUniqueId: the id attached under.
constexpr uint32_t kFolderUniqueId = 0xFFFFFFFFu;
int AttachPlayer(unsigned int dwVendorId, unsigned int dwProductId, unsigned int dwUniqueId, const char *lpszDir,
                 const char *lpszFirmware, std::function<bool()> cutListing = nullptr,
                 uint32_t *lpdwUniqueId = nullptr) {
    if (!g_lpSimulation || lpszDir == nullptr || *lpszDir == '\0') return QMX560SIM_ATTACH_FAILED;
    ReapUnplugged();
    if (dwUniqueId == 0 || g_lpSimulation->bus.Attached(dwUniqueId)) return QMX560SIM_ATTACH_FAILED;
    std::string dir = lpszDir;
    int nStatus = MakeFolder(dir);
    if (nStatus != QMX560SIM_ATTACH_OK && nStatus != QMX560SIM_ATTACH_CREATED) return nStatus;
    // A player out of its socket is not on the bus until it is plugged in.
    if (MarkedUnplugged(dir)) return QMX560SIM_ATTACH_UNPLUGGED;
    // The claim comes before anything opens the images.
    AttachedPlayer attached;
    switch (attached.lock.Take(dir)) {
    case SimFolderLock::Taken: break;
    case SimFolderLock::InUse: return QMX560SIM_ATTACH_IN_USE;
    case SimFolderLock::Failed: return QMX560SIM_ATTACH_FAILED;
    }
    if (dwUniqueId == kFolderUniqueId) {
        dwUniqueId = FolderUniqueId(dir, [](uint32_t dwId) { return g_lpSimulation->bus.Attached(dwId); });
        if (dwUniqueId == 0) return QMX560SIM_ATTACH_FAILED;
    }
    PlayerOptions options;
    options.dir = dir;
    options.firmware = lpszFirmware != nullptr ? lpszFirmware : kPlayerDefaultFirmware;
    options.dwVendorId = dwVendorId;
    options.dwProductId = dwProductId;
    options.bReadOnly = !FolderWritable(dir);
    options.cutListing = std::move(cutListing);
    if (options.bReadOnly) nStatus = QMX560SIM_ATTACH_READ_ONLY;
    else if (!FolderHoldsPlayer(dir)) nStatus = QMX560SIM_ATTACH_CREATED;
    attached.lpPlayer = std::make_unique<Player>(options);
    PlayerPowerOn(*attached.lpPlayer);
    // A new player is made now, so that the next attach finds it.
    if (nStatus == QMX560SIM_ATTACH_CREATED &&
        (PlayerVolume(*attached.lpPlayer, 'M') == nullptr || PlayerVolume(*attached.lpPlayer, 'S') == nullptr))
        return QMX560SIM_ATTACH_FAILED;
    std::string instanceId = PlayerInstanceId(dwVendorId, dwProductId, dwUniqueId);
    if (!QMX560SIM_AttachDevice(dwVendorId, dwProductId, dwUniqueId, "USB", instanceId.c_str(), &Player::Ops(),
                                attached.lpPlayer.get()))
        return QMX560SIM_ATTACH_FAILED;
    g_lpSimulation->bus.SetUnplugMark(dwUniqueId, UnplugMarkPath(dir));
    g_lpSimulation->players[dwUniqueId] = std::move(attached);
    if (lpdwUniqueId != nullptr) *lpdwUniqueId = dwUniqueId;
    return nStatus;
}

// Attaches the player of a socket, recording what was found; the status.
int PlugIn(Socket &socket) {
    uint32_t dwAttached = 0;
    int nStatus = AttachPlayer(socket.dwVendorId, socket.dwProductId, socket.bFolderId ? kFolderUniqueId : socket.dwUniqueId,
                               socket.dir.c_str(), socket.firmware.c_str(), socket.cutListing, &dwAttached);
    if (dwAttached != 0) socket.dwUniqueId = dwAttached;
    else if (socket.bFolderId) socket.dwUniqueId = KeptUniqueId(socket.dir);  // a folder in use or unplugged
    socket.nStatus = nStatus;
    socket.holder = FolderHolder{};
    if (nStatus == QMX560SIM_ATTACH_IN_USE) SimFolderLock::ReadHolder(socket.dir, &socket.holder);
    return nStatus;
}

// A new socket for a folder, its player attached when it can be; the status.
int AddSocket(uint32_t dwVendorId, uint32_t dwProductId, uint32_t dwUniqueId, const char *lpszDir,
              const char *lpszFirmware, std::function<bool()> cutListing = nullptr) {
    if (!g_lpSimulation || lpszDir == nullptr || *lpszDir == '\0') return QMX560SIM_ATTACH_FAILED;
    Socket socket;
    socket.dir = lpszDir;
    socket.dwVendorId = dwVendorId;
    socket.dwProductId = dwProductId;
    socket.bFolderId = dwUniqueId == kFolderUniqueId;
    socket.dwUniqueId = socket.bFolderId ? 0 : dwUniqueId;
    socket.firmware = lpszFirmware != nullptr ? lpszFirmware : kPlayerDefaultFirmware;
    socket.cutListing = std::move(cutListing);
    int nStatus = PlugIn(socket);
    // A folder in use or unplugged keeps its place too, for what the simulation tells
    // of it; what an earlier attach of the folder found and did not attach is replaced.
    std::erase_if(g_lpSimulation->sockets, [&](const Socket &other) {
        return other.dir == socket.dir && other.nStatus > QMX560SIM_ATTACH_READ_ONLY &&
               other.nStatus != QMX560SIM_ATTACH_UNPLUGGED;
    });
    if (nStatus != QMX560SIM_ATTACH_FAILED) g_lpSimulation->sockets.push_back(std::move(socket));
    return nStatus;
}

// Before every scan: the players whose mark went are plugged in again, and those
// another program held are tried again (it may have let go, as a program lets go
// of a device's interface).
void PlugBackIn() {
    if (!g_lpSimulation) return;
    ReapUnplugged();
    for (Socket &socket : g_lpSimulation->sockets)
        if ((socket.nStatus == QMX560SIM_ATTACH_UNPLUGGED || socket.nStatus == QMX560SIM_ATTACH_IN_USE) &&
            !MarkedUnplugged(socket.dir))
            PlugIn(socket);
}

}  // namespace

SimBus *InstalledBus() { return g_lpSimulation ? &g_lpSimulation->bus : nullptr; }
platform::DriverStandIn *InstalledDriver() { return g_lpSimulation ? &g_lpSimulation->driver : nullptr; }
Player *InstalledPlayer(uint32_t dwUniqueId) {
    if (!g_lpSimulation) return nullptr;
    auto it = g_lpSimulation->players.find(dwUniqueId);
    return it == g_lpSimulation->players.end() ? nullptr : it->second.lpPlayer.get();
}

void InstallSimulationFromEnvironment() {
    const char *lpszDir = std::getenv(kSimEnvironment);
    if (lpszDir == nullptr || *lpszDir == '\0' || g_lpSimulation) return;
    const char *lpszFirmware = std::getenv(kSimFirmwareEnvironment);
    g_nAttachStatus = QMX560SIM_ATTACH_FAILED;
    if (!QMX560SIM_Install(kSimDriverVersion, 0)) return;
    const char *lpszPace = std::getenv(kSimBusEnvironment);
    if (lpszPace != nullptr && *lpszPace != '\0') {
        BusPaceSetting pace;
        static bool s_bSaid = false;
        if (ParseBusPace(lpszPace, &pace)) {
            QMX560SIM_SetBusPace(pace.dwBytesPerSecond, pace.dwLatencyUs);
        } else if (!s_bSaid) {
            s_bSaid = true;
            std::fprintf(stderr,
                         "%s=%s is not a bus pace (high, full, RATE or RATE:LATENCY_US, in bytes per second and "
                         "microseconds): the simulated bus runs unpaced\n",
                         kSimBusEnvironment, lpszPace);
        }
    }
    std::function<bool()> cutListing;
    const char *lpszTransfers = std::getenv(kSimTransfersEnvironment);
    if (lpszTransfers != nullptr && *lpszTransfers != '\0') {
        g_strTransfersFile = lpszTransfers;
        cutListing = CutNextListing;  // counts the listings, and cuts those QMX560_SIM_CUT_LISTINGS names
        static bool s_bRegistered = false;
        if (!s_bRegistered) s_bRegistered = std::atexit(WriteTransferCount) == 0;
    }
    const char *lpszCuts = std::getenv(kSimCutListingsEnvironment);
    if (lpszCuts != nullptr && *lpszCuts != '\0') {
        static bool s_bSaid = false;
        if (ParseListingCuts(lpszCuts, &g_cuts)) {
            cutListing = CutNextListing;
        } else if (!s_bSaid) {
            s_bSaid = true;
            std::fprintf(stderr,
                         "%s=%s is not a list of listings (all, or listing numbers from 1 separated by commas, as "
                         "in 2 or 1,3): no listing is cut\n",
                         kSimCutListingsEnvironment, lpszCuts);
        }
    }
    // Several folders are separated as the system's search path separates folders.
#if defined(_WIN32)
    const char cSeparator = ';';
#else
    const char cSeparator = ':';
#endif
    std::string list = lpszDir;
    bool bFirst = true;
    std::set<std::string> named;  // a folder named twice is one player
    for (size_t nStart = 0; nStart <= list.size();) {
        size_t nEnd = list.find(cSeparator, nStart);
        if (nEnd == std::string::npos) nEnd = list.size();
        std::string dir = list.substr(nStart, nEnd - nStart);
        nStart = nEnd + 1;
        if (dir.empty()) continue;
        std::error_code error;
        std::filesystem::path same = std::filesystem::weakly_canonical(dir, error);
        if (error) same = std::filesystem::path(dir).lexically_normal();
        if (!same.has_filename() && same.has_parent_path()) same = same.parent_path();
        if (!named.insert(same.string()).second) continue;
        // The listings counted are the first player's.
        int nStatus = AddSocket(0x11BB, 0x9003, kFolderUniqueId, dir.c_str(), lpszFirmware,
                                bFirst ? std::move(cutListing) : nullptr);
        if (bFirst) g_nAttachStatus = nStatus;
        bFirst = false;
    }
}

}  // namespace qmx560::sim

using namespace qmx560;
using qmx560::sim::g_lpSimulation;

extern "C" {

QMX560USB_API int QMX560SIM_Install(unsigned int dwWd6Version, int bLegacyDriver) try {
    QMX560_EXPORT_ENTRY;
    QMX560SIM_Uninstall();
    g_lpSimulation = std::make_unique<sim::Simulation>(dwWd6Version, bLegacyDriver != 0);
    g_lpSimulation->bus.SetScanHook(sim::PlugBackIn);
    platform::ReplaceDriver(&g_lpSimulation->driver);
    platform::ReplaceDevices(&g_lpSimulation->devices);
    return 1;
} QMX560_BOUNDARY_QUIET(0)

QMX560USB_API void QMX560SIM_Uninstall(void) try {
    QMX560_EXPORT_ENTRY;
    if (!g_lpSimulation) return;
    sim::WriteTransferCount();
    platform::ReplaceDriver(nullptr);
    platform::ReplaceDevices(nullptr);
    g_lpSimulation->bus.DetachAll();
    g_lpSimulation.reset();
} QMX560_BOUNDARY_QUIET_VOID

QMX560USB_API int QMX560SIM_AttachDevice(unsigned int dwVendorId, unsigned int dwProductId, unsigned int dwUniqueId,
                                         const char *lpszSetupClass, const char *lpszInstanceId,
                                         const QMX560SIM_DEVICE_OPS *lpOps, void *lpContext) try {
    QMX560_EXPORT_ENTRY;
    if (!g_lpSimulation || lpszSetupClass == nullptr || lpszInstanceId == nullptr || lpOps == nullptr) return 0;
    sim::ReapUnplugged();
    platform::UsbDeviceInfo info;
    info.dwVendorId = dwVendorId;
    info.dwProductId = dwProductId;
    info.dwUniqueId = dwUniqueId;
    info.setupClass = lpszSetupClass;
    info.instanceId = lpszInstanceId;
    return g_lpSimulation->bus.Attach(info, *lpOps, lpContext) ? 1 : 0;
} QMX560_BOUNDARY_QUIET(0)

QMX560USB_API int QMX560SIM_AttachPlayer(unsigned int dwVendorId, unsigned int dwProductId, unsigned int dwUniqueId,
                                         const char *lpszDir, const char *lpszFirmware) try {
    QMX560_EXPORT_ENTRY;
    if (g_lpSimulation && (dwUniqueId == 0 || dwUniqueId == sim::kFolderUniqueId)) {
        sim::g_nAttachStatus = QMX560SIM_ATTACH_FAILED;
        return 0;
    }
    if (g_lpSimulation) sim::ReapUnplugged();
    if (g_lpSimulation && (g_lpSimulation->bus.Attached(dwUniqueId) || sim::FindSocket(dwUniqueId, true) != nullptr)) {
        sim::g_nAttachStatus = QMX560SIM_ATTACH_FAILED;
        return 0;
    }
    sim::g_nAttachStatus = sim::AddSocket(dwVendorId, dwProductId, dwUniqueId, lpszDir, lpszFirmware);
    return sim::g_nAttachStatus <= QMX560SIM_ATTACH_READ_ONLY ? 1 : 0;
} QMX560_BOUNDARY_QUIET(0)

QMX560USB_API int QMX560SIM_GetAttachStatus(void) try {
    QMX560_EXPORT_ENTRY;
    return sim::g_nAttachStatus;
} QMX560_BOUNDARY_QUIET(0)

QMX560USB_API unsigned int QMX560SIM_GetPlayerCount(void) try {
    QMX560_EXPORT_ENTRY;
    if (!g_lpSimulation) return 0;
    sim::ReapUnplugged();
    return static_cast<unsigned int>(g_lpSimulation->sockets.size());
} QMX560_BOUNDARY_QUIET(0)

QMX560USB_API int QMX560SIM_GetPlayer(unsigned int nIndex, QMX560SIM_PLAYER *lpPlayer) try {
    QMX560_EXPORT_ENTRY;
    if (!g_lpSimulation || lpPlayer == nullptr) return 0;
    sim::ReapUnplugged();
    if (nIndex >= g_lpSimulation->sockets.size()) return 0;
    const sim::Socket &socket = g_lpSimulation->sockets[nIndex];
    *lpPlayer = QMX560SIM_PLAYER{};
    auto Copy = [](char *lpszTo, size_t nSize, const std::string &from) {
        std::snprintf(lpszTo, nSize, "%s", from.c_str());
    };
    Copy(lpPlayer->szFolder, sizeof lpPlayer->szFolder, socket.dir);
    lpPlayer->dwUniqueId = socket.dwUniqueId;
    if (socket.dwUniqueId != 0)
        Copy(lpPlayer->szInstanceId, sizeof lpPlayer->szInstanceId,
             sim::PlayerInstanceId(socket.dwVendorId, socket.dwProductId, socket.dwUniqueId));
    lpPlayer->nStatus = socket.nStatus;
    lpPlayer->holder.dwProcessId = socket.holder.dwProcessId;
    Copy(lpPlayer->holder.szProgram, sizeof lpPlayer->holder.szProgram, socket.holder.program);
    Copy(lpPlayer->holder.szMountPoint, sizeof lpPlayer->holder.szMountPoint, socket.holder.mountPoint);
    return 1;
} QMX560_BOUNDARY_QUIET(0)

QMX560USB_API int QMX560SIM_SetHolder(const char *lpszProgram, const char *lpszMountPoint) try {
    QMX560_EXPORT_ENTRY;
    sim::SimFolderLock::Describe(lpszProgram != nullptr ? lpszProgram : "",
                                 lpszMountPoint != nullptr ? lpszMountPoint : "");
    if (g_lpSimulation)
        for (const auto &entry : g_lpSimulation->players) entry.second.lock.Record();
    return 1;
} QMX560_BOUNDARY_QUIET(0)

QMX560USB_API int QMX560SIM_Unplug(const char *lpszDir) try {
    QMX560_EXPORT_ENTRY;
    return lpszDir != nullptr && *lpszDir != '\0' && sim::MarkUnplugged(lpszDir, true) ? 1 : 0;
} QMX560_BOUNDARY_QUIET(0)

QMX560USB_API int QMX560SIM_Plug(const char *lpszDir) try {
    QMX560_EXPORT_ENTRY;
    return lpszDir != nullptr && *lpszDir != '\0' && sim::MarkUnplugged(lpszDir, false) ? 1 : 0;
} QMX560_BOUNDARY_QUIET(0)

QMX560USB_API int QMX560SIM_Detach(unsigned int dwUniqueId) try {
    QMX560_EXPORT_ENTRY;
    if (!g_lpSimulation) return 0;
    // The counted player's transfers are written while it is still on the bus.
    if (!g_lpSimulation->sockets.empty() && g_lpSimulation->sockets.front().dwUniqueId == dwUniqueId)
        sim::WriteTransferCount();
    bool bDetached = g_lpSimulation->bus.Detach(dwUniqueId);
    // Detached for good: out of its socket too.
    std::erase_if(g_lpSimulation->sockets, [&](const sim::Socket &socket) {
        bool bThis = socket.dwUniqueId == dwUniqueId;
        bDetached = bDetached || (bThis && socket.nStatus == QMX560SIM_ATTACH_UNPLUGGED);
        return bThis;
    });
    sim::ReapUnplugged();
    return bDetached ? 1 : 0;
} QMX560_BOUNDARY_QUIET(0)

QMX560USB_API int QMX560SIM_InjectFault(unsigned int dwUniqueId, unsigned int nTransfer, int nKind) try {
    QMX560_EXPORT_ENTRY;
    if (!g_lpSimulation || !g_lpSimulation->bus.Attached(dwUniqueId)) return 0;
    if (nKind == QMX560SIM_FAULT_NONE) {
        g_lpSimulation->bus.ClearFaults(dwUniqueId);
        return 1;
    }
    sim::SimFault fault;
    switch (nKind) {
    case QMX560SIM_FAULT_FAIL: fault.kind = sim::SimFault::Fail; break;
    case QMX560SIM_FAULT_SHORT: fault.kind = sim::SimFault::Short, fault.dwCount = sim::SimFault::kHalf; break;
    case QMX560SIM_FAULT_EMPTY: fault.kind = sim::SimFault::Empty; break;
    case QMX560SIM_FAULT_TIMEOUT: fault.kind = sim::SimFault::Timeout; break;
    case QMX560SIM_FAULT_CORRUPT: fault.kind = sim::SimFault::Corrupt; break;
    case QMX560SIM_FAULT_DISCONNECT: fault.kind = sim::SimFault::Disconnect; break;
    default: return 0;
    }
    if (nTransfer == 0) return 0;
    fault.bAt = true;
    fault.nAt = g_lpSimulation->bus.TransferCount(dwUniqueId) + nTransfer - 1;
    g_lpSimulation->bus.InjectFault(dwUniqueId, fault);
    return 1;
} QMX560_BOUNDARY_QUIET(0)

QMX560USB_API int QMX560SIM_SetBusPace(unsigned int dwBytesPerSecond, unsigned int dwLatencyUs) try {
    QMX560_EXPORT_ENTRY;
    if (!g_lpSimulation) return 0;
    g_lpSimulation->bus.SetPace(sim::BusPaceSetting{dwBytesPerSecond, dwLatencyUs});
    return 1;
} QMX560_BOUNDARY_QUIET(0)

QMX560USB_API unsigned int QMX560SIM_GetTransferCount(unsigned int dwUniqueId) try {
    QMX560_EXPORT_ENTRY;
    if (!g_lpSimulation) return 0;
    return static_cast<unsigned int>(g_lpSimulation->bus.TransferCount(dwUniqueId));
} QMX560_BOUNDARY_QUIET(0)

}  // extern "C"
