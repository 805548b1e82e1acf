// qmx560_sim_api.cpp - the simulation interface: installing the driver stand-in
// over a simulated bus in place of the driver port and the present-device list,
// attaching and detaching device models and players, and the installation the
// environment asks for at library start.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <system_error>

#include "platform/device_list.h"
#include "platform/driver_port.h"
#include "platform/standin/driver_standin.h"
#include "qmx560sim.h"
#include "sim/player/player.h"
#include "sim/qmx560_sim_env.h"
#include "sim/sim_bus.h"
#include "sim/sim_install.h"

namespace qmx560::sim {
namespace {

struct Simulation {
    SimBus bus;
    platform::DriverStandIn driver;
    platform::BusDeviceList devices;
    std::map<uint32_t, std::unique_ptr<Player>> players;
    Simulation(uint32_t dwVersion, bool bLegacy) : driver(bus, dwVersion, bLegacy), devices(bus) {}
};

std::unique_ptr<Simulation> g_lpSimulation;

std::string PlayerInstanceId(uint32_t dwVendorId, uint32_t dwProductId, uint32_t dwUniqueId) {
    char szId[64];
    std::snprintf(szId, sizeof szId, "USB\\VID_%04X&PID_%04X\\SIM%04u", dwVendorId & 0xFFFFu, dwProductId & 0xFFFFu,
                  dwUniqueId);
    return szId;
}

bool MakeFolder(const char *lpszDir) {
    std::error_code error;
    std::filesystem::path dir(lpszDir);
    if (std::filesystem::is_directory(dir, error)) return true;
    std::filesystem::create_directories(dir, error);
    return std::filesystem::is_directory(dir, error);
}

}  // namespace

SimBus *InstalledBus() { return g_lpSimulation ? &g_lpSimulation->bus : nullptr; }
platform::DriverStandIn *InstalledDriver() { return g_lpSimulation ? &g_lpSimulation->driver : nullptr; }
Player *InstalledPlayer(uint32_t dwUniqueId) {
    if (!g_lpSimulation) return nullptr;
    auto it = g_lpSimulation->players.find(dwUniqueId);
    return it == g_lpSimulation->players.end() ? nullptr : it->second.get();
}

void InstallSimulationFromEnvironment() {
    const char *lpszDir = std::getenv(kSimEnvironment);
    if (lpszDir == nullptr || *lpszDir == '\0' || g_lpSimulation) return;
    const char *lpszFirmware = std::getenv(kSimFirmwareEnvironment);
    if (!QMX560SIM_Install(kSimDriverVersion, 0)) return;
    QMX560SIM_AttachPlayer(0x11BB, 0x9003, kSimUniqueId, lpszDir, lpszFirmware);
}

}  // namespace qmx560::sim

using namespace qmx560;
using qmx560::sim::g_lpSimulation;

extern "C" {

QMX560USB_API int QMX560SIM_Install(unsigned int dwWd6Version, int bLegacyDriver) {
    QMX560SIM_Uninstall();
    g_lpSimulation = std::make_unique<sim::Simulation>(dwWd6Version, bLegacyDriver != 0);
    platform::ReplaceDriver(&g_lpSimulation->driver);
    platform::ReplaceDevices(&g_lpSimulation->devices);
    return 1;
}

QMX560USB_API void QMX560SIM_Uninstall(void) {
    if (!g_lpSimulation) return;
    platform::ReplaceDriver(nullptr);
    platform::ReplaceDevices(nullptr);
    g_lpSimulation->bus.DetachAll();
    g_lpSimulation.reset();
}

QMX560USB_API int QMX560SIM_AttachDevice(unsigned int dwVendorId, unsigned int dwProductId, unsigned int dwUniqueId,
                                         const char *lpszSetupClass, const char *lpszInstanceId,
                                         const QMX560SIM_DEVICE_OPS *lpOps, void *lpContext) {
    if (!g_lpSimulation || lpszSetupClass == nullptr || lpszInstanceId == nullptr || lpOps == nullptr) return 0;
    platform::UsbDeviceInfo info;
    info.dwVendorId = dwVendorId;
    info.dwProductId = dwProductId;
    info.dwUniqueId = dwUniqueId;
    info.setupClass = lpszSetupClass;
    info.instanceId = lpszInstanceId;
    return g_lpSimulation->bus.Attach(info, *lpOps, lpContext) ? 1 : 0;
}

QMX560USB_API int QMX560SIM_AttachPlayer(unsigned int dwVendorId, unsigned int dwProductId, unsigned int dwUniqueId,
                                         const char *lpszDir, const char *lpszFirmware) {
    if (!g_lpSimulation || lpszDir == nullptr || *lpszDir == '\0') return 0;
    if (dwUniqueId == 0 || g_lpSimulation->bus.Attached(dwUniqueId)) return 0;
    if (!sim::MakeFolder(lpszDir)) return 0;
    sim::PlayerOptions options;
    options.dir = lpszDir;
    options.firmware = lpszFirmware != nullptr ? lpszFirmware : sim::kPlayerDefaultFirmware;
    options.dwVendorId = dwVendorId;
    options.dwProductId = dwProductId;
    auto lpPlayer = std::make_unique<sim::Player>(options);
    std::string instanceId = sim::PlayerInstanceId(dwVendorId, dwProductId, dwUniqueId);
    if (!QMX560SIM_AttachDevice(dwVendorId, dwProductId, dwUniqueId, "USB", instanceId.c_str(), &sim::Player::Ops(),
                                lpPlayer.get()))
        return 0;
    g_lpSimulation->players[dwUniqueId] = std::move(lpPlayer);
    return 1;
}

QMX560USB_API int QMX560SIM_Detach(unsigned int dwUniqueId) {
    if (!g_lpSimulation || !g_lpSimulation->bus.Detach(dwUniqueId)) return 0;
    g_lpSimulation->players.erase(dwUniqueId);
    return 1;
}

}  // extern "C"
