// transport.h - the transport interface that each driver backend implements, and
// the dispatch rule: every device call takes the current driver's backend while the
// probed driver version is 600 or more, the legacy backend otherwise (0 included).
#pragma once

#include <cstdint>

#include "common/qmx560_status.h"
#include "qmx560usb.h"

namespace qmx560 {

struct Transport {
    // Opening: success, the driver's error (2, 1), or a failure that records none.
    Status (*OpenFirst)(HQMX560 *lphQMX560);
    Status (*OpenById)(HQMX560 *lphQMX560, uint32_t dwVendorId, uint32_t dwProductId, uint32_t dwUniqueId);
    void (*Close)(HQMX560 hQMX560);
    void (*Free)(HQMX560 hQMX560);
    int (*IsOpen)(HQMX560 hQMX560);
    int (*GetIdentity)(HQMX560 hQMX560, uint32_t *lpdwVendorId, uint32_t *lpdwProductId, uint32_t *lpdwUniqueId);
    uint32_t (*ScanUniqueIds)(uint32_t dwVendorId, uint32_t dwProductId, uint32_t *lpdwIds, uint32_t dwCapacity);
    // Each transfer returns the bytes moved, or -1 on failure (a time-out included).
    int (*BulkWrite)(HQMX560 hQMX560, uint32_t dwEndpoint, const void *lpBuffer, uint32_t dwLength);
    int (*BulkRead)(HQMX560 hQMX560, uint32_t dwEndpoint, void *lpBuffer, uint32_t dwLength);
    int (*ControlWrite)(HQMX560 hQMX560, const void *lpBuffer, uint32_t dwLength, const uint8_t abSetup[8]);
};

extern const Transport g_Wd6Transport;     // qmx560_usb_libs_wd.cpp
extern const Transport g_LegacyTransport;  // qmx560_usb_libs_wd_obsolete.cpp

// The backend of a call made now.
const Transport &CurrentTransport();

// Tests stand their own tables in for the two backends (null gives a backend back).
void ReplaceTransports(const Transport *lpWd6, const Transport *lpLegacy);

inline constexpr uint32_t kPipeOut = 2;  // bulk-out data pipe
inline constexpr uint32_t kPipeIn = 3;   // bulk-in data pipe (endpoint address 0x83)

}  // namespace qmx560
