// qmx560_usb_error.h - the error state: the library code, the platform ("Windows")
// code saved with error 6 and the device-internal code saved with error 5. Only
// the three exported setters write it: the hosts' calls, and the boundary, which
// records through them the status an exported call ended with
// (common/qmx560_boundary.h).
#pragma once

#include <cstddef>
#include <cstdint>

#include "qmx560usb.h"

namespace qmx560 {

extern int g_nError;
extern uint32_t g_dwWindowsError;
extern int g_nInternalError;

// The text QMX560_DispError shows for a code (0: the current error) and a platform
// code (used with error 6; 0: the last platform error), NUL-terminated within dwSize.
void BuildErrorText(int nError, uint32_t dwWindowsError, char *lpszText, size_t dwSize);

// The system's message for a platform code (0: the last one), cut to dwSize bytes;
// "System Internal Errors(null)" when the system has none.
void FormatWindowsErrorText(uint32_t dwWindowsError, char *lpszText, size_t dwSize);

}  // namespace qmx560
