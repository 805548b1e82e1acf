// qmx560_usb_version.h - the firmware version that chooses the protocol dialect:
// the identification exchange, the version number encoding, the host's expected
// version, and the thresholds every operation tests.
#pragma once

#include <cstdint>

#include "qmx560usb.h"

namespace qmx560 {

extern uint32_t g_dwDeviceFirmwareVersion;
extern uint32_t g_dwExpectedFirmwareVersion;
extern uint32_t g_dwFirmwareVersion;
extern char g_szFirmwareVersion[64];
extern const char *g_lpszFirmwareVersion;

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

int ReadDeviceFirmwareVersion(HQMX560 hQMX560);
// Moves *lpnPos over one space-separated field of lpText[..nEnd); false when at the end.
bool SkipVersionField(const uint8_t *lpText, int nEnd, int *lpnPos);
uint32_t ParseVersionNumber(const char *lpText, int nCount);

// Clears the text, its pointer and the effective version (on close).
void ClearFirmwareVersionOnClose();

}  // namespace qmx560
