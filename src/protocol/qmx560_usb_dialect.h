// qmx560_usb_dialect.h - the protocol dialect: the effective firmware version
// every command form and answer check tests, its thresholds, and the file-index
// encoding that depends on it. The version exchange that sets it at open is the
// firmware subsystem's (firmware/qmx560_usb_version.h).
#pragma once

#include <cstdint>

namespace qmx560 {

// The version the dialect follows: the host's expected version when set, else the
// device's (0 while no player is open).
extern uint32_t g_dwFirmwareVersion;

// Version numbers: each decimal digit of the text as one hexadecimal nibble.
inline constexpr uint32_t kVersion1_1 = 0x11000;   // default, 0x04E8/0x1003 with three fields
inline constexpr uint32_t kVersion1_2 = 0x12000;   // default with three fields; two-letter format
inline constexpr uint32_t kVersion1_25 = 0x12500;  // default with four fields
inline constexpr uint32_t kVersion1_3 = 0x13000;   // two-byte lengths and indexes, long names, fonts
inline constexpr uint32_t kVersion1_42 = 0x14200;  // medium information; listing with directories above
inline constexpr uint32_t kVersion1_43 = 0x14300;  // directories

// Writes a file index as the effective firmware reads it: its low byte below 1.3,
// its low 16 bits most significant first from 1.3. Returns the bytes written.
int PutFileIndex(uint8_t *lpOut, int nIndex);
inline constexpr int kLargestFileIndexSize = 2;

}  // namespace qmx560
