// qmx560_usb_response.cpp - the response check: is an answer well framed, and did
// the device report success? A refusal gives the device's own code, a malformed
// answer the code -1, both under library error 5.
#include "common/bytes.h"
#include "protocol/qmx560_usb_dialect.h"
#include "protocol/qmx560_usb_packet.h"

namespace qmx560 {

Status CheckResponse(const uint8_t *lpAnswer) {
    // Firmware before 1.3 sends only the low byte of the length.
    int nLength = g_dwFirmwareVersion < kVersion1_3 ? lpAnswer[kLengthLowOffset] : GetBE16(lpAnswer + kLengthOffset);
    bool bFramed = nLength >= kShortestLength && lpAnswer[kStartOffset] == kStartMark &&
                   lpAnswer[kSeparatorOffset] == kSeparator &&
                   (kEndMarkBase + nLength >= kPacketSize || lpAnswer[kEndMarkBase + nLength] == kEndMark);
    if (!bFramed) return Status::Device(QMX560INT_ERR_MALFORMED);
    switch (lpAnswer[kLetterOffset]) {
    case kStatusDone: return Status::Success();
    case kStatusRefused: return Status::Device(nLength > kShortestLength ? lpAnswer[kDeviceCodeOffset] : 0);
    default: return Status::Device(QMX560INT_ERR_MALFORMED);
    }
}

Status AwaitAnswer(HQMX560 hQMX560, bool bSent) {
    if (!bSent || !RecvPacket(hQMX560)) return Status::Error(QMX560USB_ERR_USB);
    return CheckResponse(g_abPacket);
}

}  // namespace qmx560
