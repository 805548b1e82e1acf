// qmx560_usb_dialect.cpp - the effective firmware version and the file-index
// encoding of the dialect it chooses.
#include "protocol/qmx560_usb_dialect.h"

namespace qmx560 {

uint32_t g_dwFirmwareVersion = 0;

int PutFileIndex(uint8_t *lpOut, int nIndex) {
    uint32_t dwIndex = static_cast<uint32_t>(nIndex);
    if (g_dwFirmwareVersion < kVersion1_3) {
        lpOut[0] = static_cast<uint8_t>(dwIndex);
        return 1;
    }
    lpOut[0] = static_cast<uint8_t>(dwIndex >> 8);
    lpOut[1] = static_cast<uint8_t>(dwIndex);
    return 2;
}

}  // namespace qmx560
