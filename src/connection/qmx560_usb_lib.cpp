// qmx560_usb_lib.cpp - the library's global state and lifecycle: the load entry
// point, the driver probe of QMX560_StartDLL that chooses the backend, the
// old-driver warning (once per process), and the three settings calls.
#include "connection/qmx560_usb_lib.h"

#include <cstdio>
#include <cstring>

#include "errors/qmx560_usb_boundary.h"
#include "platform/driver_port.h"
#include "platform/driver_records.h"
#include "platform/window_layer.h"
#include "qmx560_texts.h"
#include "sim/qmx560_sim_env.h"

namespace qmx560 {

QMX560_HMODULE g_hModule = nullptr;
uint32_t g_dwDriverVersion = 0;
uint32_t g_bDriverVersionWarned = 0;
uint32_t g_dwReadTimeout = kDefaultReadTimeout;
uint32_t g_dwWriteTimeout = kDefaultWriteTimeout;
uint32_t g_dwUserVendorId = 0;
uint32_t g_dwUserProductId = 0;

namespace {

constexpr uint32_t kProcessAttach = 1;
constexpr size_t kWarningSize = 256;

uint32_t ProbeDriverVersion() {
    platform::Wd6VersionRecord version;
    std::memset(&version, 0, sizeof version);
    platform::DriverHandleGuard driver = platform::DriverHandleGuard::Open(platform::kWd6DeviceFile);
    if (!driver.Valid()) return 0;
    uint32_t dwStatus = 0xFFFFFFFF;
    platform::Driver().Control(driver.Get(), platform::kWd6Version, &version, sizeof version, &dwStatus,
                               sizeof dwStatus);
    return dwStatus == 0 ? version.dwVersion : 0;
}

}  // namespace

void BuildDriverWarningText(uint32_t dwVersion, char *lpszText, size_t dwSize) {
    std::snprintf(lpszText, dwSize, "%s" QMX560_TEXT_WARN_VERSION "%s", QMX560_TEXT_WARN_PREFIX,
                  static_cast<unsigned>(dwVersion / 100), static_cast<unsigned>(dwVersion % 100),
                  QMX560_TEXT_WARN_ADVICE);
}

int OnLibraryLoad(QMX560_HMODULE hModule, uint32_t dwReason) {
    if (dwReason == kProcessAttach) g_hModule = hModule;
    return 1;
}

}  // namespace qmx560

#if !defined(_WIN32)
// Where there are no module handles, the library's handle is the address of its
// own state, which is all the compiled-in string table needs.
__attribute__((constructor)) static void LoadLibraryState() {
    qmx560::OnLibraryLoad(reinterpret_cast<QMX560_HMODULE>(&qmx560::g_hModule), 1);
}
#endif

using namespace qmx560;

extern "C" {

QMX560USB_API void QMX560_StartDLL(void) try {
    QMX560_EXPORT_ENTRY;
    sim::InstallSimulationFromEnvironment();
    g_dwDriverVersion = ProbeDriverVersion();
    if (g_bDriverVersionWarned == 0 && g_dwDriverVersion < kWd6MinimumVersion) {
        g_bDriverVersionWarned = 1;
        char szText[kWarningSize];
        BuildDriverWarningText(g_dwDriverVersion, szText, sizeof szText);
        platform::Windows().MessageBox(nullptr, szText, QMX560_TEXT_WARN_CAPTION, platform::kMbIconWarning);
    }
} QMX560_BOUNDARY_VOID

QMX560USB_API void QMX560_ExitDLL(void) try {} QMX560_BOUNDARY_VOID

QMX560USB_API unsigned int QMX560_GetDriverVersion(void) try {
    QMX560_EXPORT_ENTRY;
    return g_dwDriverVersion;
} QMX560_BOUNDARY(0)

QMX560USB_API QMX560_HMODULE QMX560_GetModuleHandle(void) try {
    QMX560_EXPORT_ENTRY;
    return g_hModule;
} QMX560_BOUNDARY(nullptr)

QMX560USB_API void QMX560_SetTimeout(unsigned int dwReadTimeout, unsigned int dwWriteTimeout) try {
    QMX560_EXPORT_ENTRY;
    g_dwReadTimeout = dwReadTimeout;
    g_dwWriteTimeout = dwWriteTimeout;
} QMX560_BOUNDARY_VOID

QMX560USB_API void QMX560_SetUserUSBID(unsigned int dwVendorId, unsigned int dwProductId) try {
    QMX560_EXPORT_ENTRY;
    g_dwUserVendorId = dwVendorId;
    g_dwUserProductId = dwProductId;
} QMX560_BOUNDARY_VOID

}  // extern "C"
