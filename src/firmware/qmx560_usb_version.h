// qmx560_usb_version.h - the firmware version exchange: the identification after
// every open, the version text and number, and the host's expected version. What
// they set, the effective version with its thresholds, is the protocol dialect
// (protocol/qmx560_usb_dialect.h).
#pragma once

#include <cstdint>

#include "protocol/qmx560_usb_dialect.h"
#include "protocol/qmx560_usb_packet.h"
#include "qmx560usb.h"

namespace qmx560 {

// The identification answer carries no status: its text starts where an answer's
// status would stand and runs up to the end mark, placed by the low length byte
// alone (so the text always ends within the packet). The text is the
// identification, then space-separated fields: three the version ignores, one
// whose presence tells the newer devices, then the version number.
inline constexpr int kIdentityLengthOffset = kLengthLowOffset;
inline constexpr int kIdentityTextOffset = kLetterOffset;
inline constexpr int kIdentitySkippedFields = 3;

extern uint32_t g_dwDeviceFirmwareVersion;
extern uint32_t g_dwExpectedFirmwareVersion;
extern char g_szFirmwareVersion[64];
extern const char *g_lpszFirmwareVersion;

// The identification exchange: the device's version text and number (error 4 when
// no answer came; an answer of another shape gives the defaults).
Status ReadDeviceFirmwareVersion(HQMX560 hQMX560);
// Moves *lpnPos over one space-separated field of lpText[..nEnd); false when at the end.
bool SkipVersionField(const uint8_t *lpText, int nEnd, int *lpnPos);
uint32_t ParseVersionNumber(const char *lpText, int nCount);

// Clears the text, its pointer and the effective version (on close).
void ClearFirmwareVersionOnClose();

}  // namespace qmx560
