// qmx560_usb_lib.cpp - the library's global state and lifecycle: the start hook,
// the driver probe of QMX560_StartDLL that chooses the backend, the old-driver
// warning (once per process), and the settings calls.
#include "connection/qmx560_usb_lib.h"

#include <cstdio>
#include <cstring>

#include "common/qmx560_boundary.h"
#include "platform/driver_port.h"
#include "platform/driver_records.h"
#include "platform/module.h"
#include "platform/window_layer.h"
#include "qmx560_texts.h"

namespace qmx560 {

// Holds major * 100 + minor, so 600 is 6.00; 0 until a probe succeeds, and again after one that
// fails.
uint32_t g_dwDriverVersion = 0;
uint32_t g_bDriverVersionWarned = 0;
// Both time-outs are read at each transfer, so a new value also applies to a device already open.
uint32_t g_dwReadTimeout = kDefaultReadTimeout;
uint32_t g_dwWriteTimeout = kDefaultWriteTimeout;
// CandidatePairs takes this pair only while both halves are nonzero; setting either to 0 leaves
// just the built-in pairs.
uint32_t g_dwUserVendorId = 0;
uint32_t g_dwUserProductId = 0;

namespace {

constexpr size_t kWarningSize = 256;
// Constant-initialised, so that a hook registered by another file's static
// initialiser is never overwritten by this one's.
constinit StartHook g_lpfnStartHook = nullptr;

// Uses a handle of its own, closed by the guard on return. A driver that can't be opened and one
// that refuses the request both give 0.
uint32_t ProbeDriverVersion() {
    platform::Wd6VersionRecord version;
    std::memset(&version, 0, sizeof version);
    platform::DriverHandleGuard driver = platform::DriverHandleGuard::Open(platform::kWd6DeviceFile);
    if (!driver.Valid()) return 0;
    // Starts as a failure, so a request that never writes the status word is not taken for a
    // success.
    uint32_t dwStatus = 0xFFFFFFFF;
    platform::Driver().Control(driver.Get(), platform::kWd6Version, &version, sizeof version, &dwStatus,
                               sizeof dwStatus);
    return dwStatus == 0 ? version.dwVersion : 0;
}

}  // namespace

// There is one slot, so the last registration wins. This may run during static initialisation,
// before main.
void RegisterStartHook(StartHook lpfnHook) { g_lpfnStartHook = lpfnHook; }

// 599 is split into 5 and 99. The version text is part of the format and consumes the two numbers,
// while prefix and advice are passed as arguments, so a percent sign in them is harmless. Text
// beyond dwSize is cut, still terminated.
void BuildDriverWarningText(uint32_t dwVersion, char *lpszText, size_t dwSize) {
    std::snprintf(lpszText, dwSize, "%s" QMX560_TEXT_WARN_VERSION "%s", QMX560_TEXT_WARN_PREFIX,
                  static_cast<unsigned>(dwVersion / 100), static_cast<unsigned>(dwVersion % 100),
                  QMX560_TEXT_WARN_ADVICE);
}

}  // namespace qmx560

using namespace qmx560;

extern "C" {

QMX560USB_API void QMX560_StartDLL(void) try {
    QMX560_EXPORT_ENTRY;
    // The hook must come before the probe, so that the probe already asks whatever driver the hook
    // installed.
    if (g_lpfnStartHook != nullptr) g_lpfnStartHook();
    g_dwDriverVersion = ProbeDriverVersion();
    // Version 0 is below the minimum too, so a missing driver gives the same warning as an old
    // one.
    if (g_bDriverVersionWarned == 0 && g_dwDriverVersion < kWd6MinimumVersion) {
        // Set before the box is shown: MessageBox runs its own message loop, and a start made from
        // there must not open a second box.
        g_bDriverVersionWarned = 1;
        char szText[kWarningSize];
        BuildDriverWarningText(g_dwDriverVersion, szText, sizeof szText);
        platform::Windows().MessageBox(nullptr, szText, QMX560_TEXT_WARN_CAPTION, platform::kMbIconWarning);
    }
} QMX560_BOUNDARY_QUIET_VOID

QMX560USB_API void QMX560_ExitDLL(void) try {} QMX560_BOUNDARY_QUIET_VOID

QMX560USB_API unsigned int QMX560_GetDriverVersion(void) try {
    QMX560_EXPORT_ENTRY;
    return g_dwDriverVersion;
} QMX560_BOUNDARY_QUIET(0)

QMX560USB_API QMX560_HMODULE QMX560_GetModuleHandle(void) try {
    QMX560_EXPORT_ENTRY;
    return platform::g_hModule;
} QMX560_BOUNDARY_QUIET(nullptr)

QMX560USB_API void QMX560_SetTimeout(unsigned int dwReadTimeout, unsigned int dwWriteTimeout) try {
    QMX560_EXPORT_ENTRY;
    g_dwReadTimeout = dwReadTimeout;
    g_dwWriteTimeout = dwWriteTimeout;
} QMX560_BOUNDARY_QUIET_VOID

QMX560USB_API void QMX560_SetUserUSBID(unsigned int dwVendorId, unsigned int dwProductId) try {
    QMX560_EXPORT_ENTRY;
    g_dwUserVendorId = dwVendorId;
    g_dwUserProductId = dwProductId;
} QMX560_BOUNDARY_QUIET_VOID

}  // extern "C"
