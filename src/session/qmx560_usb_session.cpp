// qmx560_usb_session.cpp - a session with the player: opening the device (the
// first one found, or one by its ids) through the backend the driver version
// chooses, then at once the identification exchange that sets the protocol
// dialect, and closing, which forgets the firmware version with the device.
#include "common/qmx560_assert.h"
#include "common/qmx560_boundary.h"
#include "connection/transport.h"
#include "firmware/qmx560_usb_version.h"
#include "qmx560usb.h"

using namespace qmx560;

extern "C" {

QMX560USB_API int QMX560_Open(HQMX560 *lphQMX560) try {
    QMX560_EXPORT_ENTRY;
    if (!QMX560_ASSERT(lphQMX560 != ((void *)0))) return 0;
    Status status = CurrentTransport().OpenFirst(lphQMX560);
    if (!status.Ok()) return Finish(status);
    QMX560_RetrieveFirmwareVersion(*lphQMX560);
    return 1;
} QMX560_BOUNDARY(0)

QMX560USB_API int QMX560_OpenEx(HQMX560 *lphQMX560, unsigned int dwVendorId, unsigned int dwProductId,
                                unsigned int dwUniqueId) try {
    QMX560_EXPORT_ENTRY;
    if (!QMX560_ASSERT(lphQMX560 != ((void *)0))) return 0;
    Status status = CurrentTransport().OpenById(lphQMX560, dwVendorId, dwProductId, dwUniqueId);
    if (!status.Ok()) return Finish(status);
    QMX560_RetrieveFirmwareVersion(*lphQMX560);
    return 1;
} QMX560_BOUNDARY(0)

QMX560USB_API void QMX560_Close(HQMX560 hQMX560) try {
    QMX560_EXPORT_ENTRY;
    ClearFirmwareVersionOnClose();
    CurrentTransport().Close(hQMX560);
} QMX560_BOUNDARY_QUIET_VOID

}  // extern "C"
