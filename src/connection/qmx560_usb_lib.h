// qmx560_usb_lib.h - the library's state and lifecycle: the probed driver version
// that chooses the backend, the old-driver warning, the transfer time-outs, the
// host's own USB id pair (the start hook is in qmx560_start_hook.h).
#pragma once

#include <cstddef>
#include <cstdint>

#include "connection/qmx560_start_hook.h"
#include "qmx560usb.h"

namespace qmx560 {

extern uint32_t g_dwDriverVersion;
extern uint32_t g_bDriverVersionWarned;
extern uint32_t g_dwReadTimeout;
extern uint32_t g_dwWriteTimeout;
extern uint32_t g_dwUserVendorId;
extern uint32_t g_dwUserProductId;

inline constexpr uint32_t kDefaultReadTimeout = 30000;
inline constexpr uint32_t kDefaultWriteTimeout = 20000;
inline constexpr uint32_t kWd6MinimumVersion = 600;

// The built-in id pairs, after the user pair.
inline constexpr uint32_t kVendorId1 = 0x11BB, kProductId1 = 0x9003;
inline constexpr uint32_t kVendorId2 = 0x04E8, kProductId2 = 0x1003;

// The text of the old-driver warning for a version, in a buffer of dwSize (256) bytes.
void BuildDriverWarningText(uint32_t dwVersion, char *lpszText, size_t dwSize);

}  // namespace qmx560
