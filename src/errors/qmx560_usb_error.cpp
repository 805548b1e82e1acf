// qmx560_usb_error.cpp - the error state: the three process-wide values and the
// six calls that read and write them. Nothing else writes the values.
#include "errors/qmx560_usb_error.h"

#include "common/qmx560_boundary.h"
#include "platform/host_files.h"

namespace qmx560 {

int g_nError = 0;
uint32_t g_dwWindowsError = 0;
int g_nInternalError = 0;

}  // namespace qmx560

using namespace qmx560;

extern "C" {

QMX560USB_API int QMX560_GetError(void) try {
    QMX560_EXPORT_ENTRY;
    return g_nError;
} QMX560_BOUNDARY(0)

QMX560USB_API void QMX560_SetError(int nError) try {
    QMX560_EXPORT_ENTRY;
    g_nError = nError;
} QMX560_BOUNDARY_VOID

QMX560USB_API unsigned int QMX560_GetWindowsError(void) try {
    QMX560_EXPORT_ENTRY;
    return g_dwWindowsError;
} QMX560_BOUNDARY(0)

QMX560USB_API void QMX560_SetWindowsError(unsigned int dwWindowsError) try {
    QMX560_EXPORT_ENTRY;
    g_nError = QMX560USB_ERR_WINDOWS;
    g_dwWindowsError = dwWindowsError != 0 ? dwWindowsError : platform::Files().LastError();
} QMX560_BOUNDARY_VOID

QMX560USB_API int QMX560_GetInternalError(void) try {
    QMX560_EXPORT_ENTRY;
    return g_nInternalError;
} QMX560_BOUNDARY(0)

QMX560USB_API void QMX560_SetInternalError(int nInternalError) try {
    QMX560_EXPORT_ENTRY;
    g_nError = QMX560USB_ERR_INTERNAL;
    g_nInternalError = nInternalError;
} QMX560_BOUNDARY_VOID

}  // extern "C"
