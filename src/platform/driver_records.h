// driver_records.h - the request records of the USB driver's device-control
// interface, shared by the two driver backends and the driver stand-in: the
// current driver's version, scan, interface selection and transfer records, and
// the legacy driver's scan, configuration, registration and transfer records.
// On 32-bit Windows they have the driver's exact sizes; elsewhere the buffer
// pointer is pointer-wide.
#pragma once

#include <cstdint>

namespace qmx560::platform {

// ---- current driver (version 6 and later): "\\.\WINDRVR6" ----
inline constexpr uint32_t kWd6Version = 0x95382443;
inline constexpr uint32_t kWd6Scan = 0x953825a7;
inline constexpr uint32_t kWd6Select = 0x95382607;
inline constexpr uint32_t kWd6Transfer = 0x9538260f;

struct Wd6VersionRecord {
    uint32_t dwVersion;  // major * 100 + minor
    uint8_t abRest[128];
};

inline constexpr int kWd6ScanIds = (2056 - 12) / 4;
struct Wd6ScanRecord {
    uint32_t dwVendorId;
    uint32_t dwProductId;
    uint32_t dwCount;  // devices found
    uint32_t adwUniqueId[kWd6ScanIds];
};

struct Wd6SelectRecord {
    uint32_t dwUniqueId;
    uint32_t adwZero[3];
};

struct Wd6TransferRecord {
    uint32_t dwUniqueId;
    uint32_t dwPipe;      // endpoint address
    uint32_t dwRead;      // 1 from the device
    uint32_t dwOptions;   // 1: halt the pipe
    void *lpBuffer;
    uint32_t dwLength;
    uint32_t dwTransferred;
    uint8_t abSetup[8];
    uint32_t dwTimeout;   // milliseconds
};

// ---- legacy driver (before version 6): "\\.\WINDRVR" ----
inline constexpr uint32_t kLegacyScan = 0x9538256b;
inline constexpr uint32_t kLegacyConfig = 0x9538251b;
inline constexpr uint32_t kLegacyRegister = 0x95382527;
inline constexpr uint32_t kLegacyUnregister = 0x95382567;
inline constexpr uint32_t kLegacyTransfer = 0x9538250b;

inline constexpr int kLegacyScanIds = (7124 - 12) / 4;
struct LegacyScanRecord {
    uint32_t dwVendorId;
    uint32_t dwProductId;
    uint32_t dwCount;
    uint32_t adwUniqueId[kLegacyScanIds];
};

struct LegacyConfigRecord {
    uint32_t dwUniqueId;
    uint32_t dwZero;
    uint8_t abRest[16228 - 8];
};

struct LegacyRegisterRecord {
    uint32_t dwUniqueId;
    uint32_t adwZero[3];
    uint32_t hDevice;  // the driver's handle of the registered device; 0 when none
    uint8_t abRest[800 - 20];
};

struct LegacyTransferRecord {
    uint32_t hDevice;
    uint32_t dwPipe;
    uint32_t dwRead;
    uint32_t dwOptions;
    void *lpBuffer;
    uint32_t dwLength;
    uint32_t dwTimeout;
    uint32_t dwTransferred;
    uint8_t abSetup[8];
    uint32_t dwSuccess;  // nonzero when the transfer succeeded
};

static_assert(sizeof(Wd6VersionRecord) == 132);
static_assert(sizeof(Wd6ScanRecord) == 2056);
static_assert(sizeof(Wd6SelectRecord) == 16);
static_assert(sizeof(LegacyScanRecord) == 7124);
static_assert(sizeof(LegacyConfigRecord) == 16228);
static_assert(sizeof(LegacyRegisterRecord) == 800);
#if defined(_WIN32) && !defined(_WIN64)
static_assert(sizeof(Wd6TransferRecord) == 40);
static_assert(sizeof(LegacyTransferRecord) == 44);
#endif

}  // namespace qmx560::platform
