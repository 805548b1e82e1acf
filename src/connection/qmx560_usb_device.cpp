// qmx560_usb_device.cpp - the device handle and the raw transfers: free and
// inspect a device, move 512-byte blocks, and the dispatch of every device call to
// the backend the probed driver version chooses. Opening and closing, with the
// identification that follows an open, are the session's (src/session/).
#include "common/qmx560_assert.h"
#include "connection/qmx560_usb_lib.h"
#include "connection/transport.h"
#include "common/qmx560_boundary.h"

namespace qmx560 {
namespace {

// Neither pointer is ever null: both start at the built-in backends, and ReplaceTransports puts
// those back for a null argument, so CurrentTransport dereferences them unchecked.
const Transport *g_lpWd6 = &g_Wd6Transport;
const Transport *g_lpLegacy = &g_LegacyTransport;

}  // namespace

// The choice is made afresh at each call, so a later start of the library can switch backends
// between two calls. 600 selects the first table; 599, and also 0 (no version probed), select the
// legacy one.
const Transport &CurrentTransport() { return g_dwDriverVersion >= kWd6MinimumVersion ? *g_lpWd6 : *g_lpLegacy; }

// Keeps the pointers, not copies, so a replacement table must outlive its use.
void ReplaceTransports(const Transport *lpWd6, const Transport *lpLegacy) {
    g_lpWd6 = lpWd6 ? lpWd6 : &g_Wd6Transport;
    g_lpLegacy = lpLegacy ? lpLegacy : &g_LegacyTransport;
}

}  // namespace qmx560

using namespace qmx560;

extern "C" {

QMX560USB_API void QMX560_Free(HQMX560 hQMX560) try {
    QMX560_EXPORT_ENTRY;
    CurrentTransport().Free(hQMX560);
} QMX560_BOUNDARY_QUIET_VOID

QMX560USB_API int QMX560_IsValidHandle(HQMX560 hQMX560) try {
    QMX560_EXPORT_ENTRY;
    // Version 0 means the last probe got no answer, so no handle counts as valid then, whatever
    // its record holds.
    if (g_dwDriverVersion == 0) return 0;
    return CurrentTransport().IsOpen(hQMX560);
} QMX560_BOUNDARY_QUIET(0)

QMX560USB_API int QMX560_GetOpenUSBInfo(HQMX560 hQMX560, unsigned int *lpdwVendorId, unsigned int *lpdwProductId,
                                        unsigned int *lpdwUniqueId) try {
    QMX560_EXPORT_ENTRY;
    // ReportIdentity writes through all three pointers unchecked. A null handle may pass: it
    // yields 0, 0 and 0xFFFFFFFF with result 0.
    if (!QMX560_ASSERT(lpdwVendorId != ((void *)0) && lpdwProductId != ((void *)0) && lpdwUniqueId != ((void *)0)))
        return 0;
    return CurrentTransport().GetIdentity(hQMX560, lpdwVendorId, lpdwProductId, lpdwUniqueId);
} QMX560_BOUNDARY_QUIET(0)

QMX560USB_API unsigned int QMX560_GetUniqueID(unsigned int dwVendorId, unsigned int dwProductId,
                                              unsigned int *lpdwUniqueIds, unsigned int dwCapacity) try {
    QMX560_EXPORT_ENTRY;
    // Capacity 0 stops the copying but not the scan, so a host without an array still gets the
    // count.
    if (lpdwUniqueIds == nullptr) dwCapacity = 0;
    return CurrentTransport().ScanUniqueIds(dwVendorId, dwProductId, lpdwUniqueIds, dwCapacity);
} QMX560_BOUNDARY_QUIET(0)

QMX560USB_API int QMX560_SendUSB(HQMX560 hQMX560, const void *lpBuffer, unsigned int dwLength) try {
    QMX560_EXPORT_ENTRY;
    if (!QMX560_ASSERT(hQMX560 != ((void *)0))) return 0;
    int nSent = CurrentTransport().BulkWrite(hQMX560, kPipeOut, lpBuffer, dwLength);
    // The backend's -1 (failed) and 0 (nothing moved) become the same 0 for the host; a partial
    // count passes through.
    return nSent == -1 ? 0 : nSent;
} QMX560_BOUNDARY_QUIET(0)

QMX560USB_API int QMX560_RecvUSB(HQMX560 hQMX560, void *lpBuffer, unsigned int dwLength) try {
    QMX560_EXPORT_ENTRY;
    if (!QMX560_ASSERT(hQMX560 != ((void *)0))) return 0;
    int nReceived = CurrentTransport().BulkRead(hQMX560, kPipeIn, lpBuffer, dwLength);
    return nReceived == -1 ? 0 : nReceived;
} QMX560_BOUNDARY_QUIET(0)

}  // extern "C"
