// qmx560_boundary.cpp - what the handler at the C boundary does with the
// exception it caught (see qmx560_boundary.h).
#include "common/qmx560_boundary.h"

#include <new>

#include "qmx560usb.h"

namespace qmx560 {

int g_nExportDepth = 0;

void NoteExceptionAtBoundary(bool bRecordsErrors) noexcept {
    try {
        throw;
    } catch (const std::bad_alloc &) {
        if (bRecordsErrors) QMX560_SetError(QMX560USB_ERR_MEMORY_ALLOC);
    } catch (...) {
    }
}

}  // namespace qmx560
