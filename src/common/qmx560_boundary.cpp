// qmx560_boundary.cpp - the recording of a status at the C boundary, through the
// error state's exported setters, and what the handler there does with the
// exception it caught (see qmx560_boundary.h).
#include "common/qmx560_boundary.h"

#include <new>

#include "qmx560usb.h"

namespace qmx560 {

int g_nExportDepth = 0;

void Record(const Status &status) {
    if (!status.Recorded()) return;
    if (status.HasDeviceCode()) QMX560_SetInternalError(status.DeviceCode());
    if (status.HasSystemCode()) QMX560_SetWindowsError(status.SystemCode());
    QMX560_SetError(status.LibraryError());
}

void NoteExceptionAtBoundary(bool bRecordsErrors) noexcept {
    try {
        throw;
    } catch (const std::bad_alloc &) {
        if (bRecordsErrors) QMX560_SetError(QMX560USB_ERR_MEMORY_ALLOC);
    } catch (...) {
    }
}

}  // namespace qmx560
