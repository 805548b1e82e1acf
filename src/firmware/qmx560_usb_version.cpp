// qmx560_usb_version.cpp - the firmware version: the identification exchange
// ("Y") after every open, the version text and its number (each decimal digit a
// hexadecimal nibble: 1.43 is 0x14300), the defaults by answer shape and device,
// and the host's expected version that overrides the device's.
#include "firmware/qmx560_usb_version.h"

#include <cstring>

#include "common/qmx560_boundary.h"
#include "protocol/qmx560_usb_commands.h"
#include "protocol/qmx560_usb_packet.h"
#include "qmx560_texts.h"

namespace qmx560 {

// The version worked out from the device's answer alone. The host's expected version never changes
// it, and closing does not clear it.
uint32_t g_dwDeviceFirmwareVersion = 0;
// Zero means that the host expects no particular version and the device's own applies.
uint32_t g_dwExpectedFirmwareVersion = 0;
char g_szFirmwareVersion[64];
// Null until an identification answer has arrived, then it points at g_szFirmwareVersion, which
// may still be empty.
const char *g_lpszFirmwareVersion = nullptr;

namespace {

constexpr int kIdentificationLength = sizeof(QMX560_TEXT_IDENTIFICATION) - 1;  // 28

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Must run after either input changes, since the effective version is a stored copy.
void ApplyExpectedVersion() {
    g_dwFirmwareVersion = g_dwExpectedFirmwareVersion != 0 ? g_dwExpectedFirmwareVersion : g_dwDeviceFirmwareVersion;
}

}  // namespace

// A last field with no space after it still counts: the position lands on nEnd, and only the next
// call returns false. Two spaces in a row enclose an empty field.
bool SkipVersionField(const uint8_t *lpText, int nEnd, int *lpnPos) {
    int nPos = *lpnPos;
    if (nPos >= nEnd) return false;
    while (nPos < nEnd && lpText[nPos] != ' ') ++nPos;
    if (nPos < nEnd) ++nPos;  // exactly one separating space
    *lpnPos = nPos;
    return true;
}

// For "1.43" the major part is 1 and the minor part 4 * 0x1000 + 3 * 0x100, together 0x14300. Each
// part takes at most four digits, which fill its 16 bits. Without a dot only the major part
// counts, so "2" gives 0x20000. Text with no leading digit or dot gives 0.
uint32_t ParseVersionNumber(const char *lpText, int nCount) {
    if (nCount <= 0) return 0;
    uint32_t dwMajor = 0;
    int i = 0;
    while (i < nCount && i < 4 && IsDigit(lpText[i])) dwMajor = dwMajor * 16 + static_cast<uint32_t>(lpText[i++] - '0');
    if (i >= nCount || lpText[i] != '.') return dwMajor << 16;
    ++i;
    // The weight starts at the top nibble, so "1.4" and "1.40" both give 0x14000.
    uint32_t dwMinor = 0, dwWeight = 0x1000;
    for (int nDigits = 0; nDigits < 4 && i < nCount && IsDigit(lpText[i]); ++nDigits, ++i) {
        dwMinor += static_cast<uint32_t>(lpText[i] - '0') * dwWeight;
        dwWeight /= 16;
    }
    return (dwMajor << 16) | dwMinor;
}

// The old results are cleared first, so a failed exchange leaves no version of an earlier device.
// The number then rises from 0 through the defaults as more fields are found in the answer.
Status ReadDeviceFirmwareVersion(HQMX560 hQMX560) {
    g_lpszFirmwareVersion = nullptr;
    g_szFirmwareVersion[0] = '\0';
    g_dwDeviceFirmwareVersion = 0;
    if (!QMX560_SendCommandNone(hQMX560, command::kIdentify, nullptr, 0) || !RecvPacket(hQMX560))
        return Status::Error(QMX560USB_ERR_USB);
    // Set before the text is checked: an answer with another identification yields an empty
    // string, not null.
    g_lpszFirmwareVersion = g_szFirmwareVersion;

    int nLength = g_abPacket[kIdentityLengthOffset];
    int nEnd = kEndMarkBase + nLength;  // where the end mark stands
    int nTextLength = nEnd - kIdentityTextOffset;
    // The length is tested first, so bytes beyond the answer's text are not compared. A mismatch
    // is still a success, with version 0.
    if (nTextLength < kIdentificationLength ||
        std::memcmp(g_abPacket + kIdentityTextOffset, QMX560_TEXT_IDENTIFICATION, kIdentificationLength) != 0)
        return Status::Success();
    constexpr int kLongestCopy = sizeof g_szFirmwareVersion - 1;
    // At most 63 characters are kept, leaving room for the NUL. The parsing below reads the
    // packet, so the cut does not affect it.
    int nCopy = nTextLength < kLongestCopy ? nTextLength : kLongestCopy;
    std::memcpy(g_szFirmwareVersion, g_abPacket + kIdentityTextOffset, static_cast<size_t>(nCopy));
    g_szFirmwareVersion[nCopy] = '\0';

    int nPos = kIdentityTextOffset + kIdentificationLength;
    if (nTextLength == kIdentificationLength || g_abPacket[nPos] != ' ') return Status::Success();
    ++nPos;
    for (int nField = 0; nField < kIdentitySkippedFields; ++nField)
        if (!SkipVersionField(g_abPacket, nEnd, &nPos)) return Status::Success();

    unsigned int dwVendorId = 0, dwProductId = 0, dwUniqueId = 0;
    bool bKnown = QMX560_GetOpenUSBInfo(hQMX560, &dwVendorId, &dwProductId, &dwUniqueId) != 0;
    // Applies when the three skipped fields are there but no fourth follows; the USB ids then
    // decide between the two oldest defaults.
    g_dwDeviceFirmwareVersion = bKnown && dwVendorId == 0x04E8 && dwProductId == 0x1003 ? kVersion1_1 : kVersion1_2;
    if (!SkipVersionField(g_abPacket, nEnd, &nPos)) return Status::Success();

    // The fourth field is present, so this default stands unless a nonzero number follows it.
    g_dwDeviceFirmwareVersion = kVersion1_25;
    uint32_t dwParsed = ParseVersionNumber(reinterpret_cast<const char *>(g_abPacket + nPos), nEnd - nPos);
    if (dwParsed != 0) g_dwDeviceFirmwareVersion = dwParsed;
    return Status::Success();
}

// The expected version is left alone, so it takes effect again when the next identification is
// retrieved.
void ClearFirmwareVersionOnClose() {
    g_lpszFirmwareVersion = nullptr;
    g_szFirmwareVersion[0] = '\0';
    g_dwFirmwareVersion = 0;
}

}  // namespace qmx560

using namespace qmx560;

extern "C" {

// The expected version is applied even after a failed exchange. The effective version is then the
// host's value, or 0 if none was set.
QMX560USB_API int QMX560_RetrieveFirmwareVersion(HQMX560 hQMX560) try {
    QMX560_EXPORT_ENTRY;
    Status status = ReadDeviceFirmwareVersion(hQMX560);
    ApplyExpectedVersion();
    return Finish(status);
} QMX560_BOUNDARY(0)

QMX560USB_API unsigned int QMX560_GetFirmwareVersion(void) try {
    QMX560_EXPORT_ENTRY;
    return g_dwDeviceFirmwareVersion;
} QMX560_BOUNDARY_QUIET(0)

QMX560USB_API const char *QMX560_GetFirmwareVersionString(void) try {
    QMX560_EXPORT_ENTRY;
    return g_lpszFirmwareVersion;
} QMX560_BOUNDARY_QUIET("")

QMX560USB_API unsigned int QMX560_GetExpectedFirmwareVersion(void) try {
    QMX560_EXPORT_ENTRY;
    return g_dwExpectedFirmwareVersion;
} QMX560_BOUNDARY_QUIET(0)

QMX560USB_API void QMX560_SetExpectedFirmwareVersion(unsigned int dwVersion) try {
    QMX560_EXPORT_ENTRY;
    g_dwExpectedFirmwareVersion = dwVersion;
    ApplyExpectedVersion();
} QMX560_BOUNDARY_QUIET_VOID

}  // extern "C"
