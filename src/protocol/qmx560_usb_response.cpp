// qmx560_usb_response.cpp - the response check: is an answer well framed, and did
// the device report success? A refusal records the device's own code, a malformed
// answer the code -1, both under library error 5.
#include "common/bytes.h"
#include "protocol/qmx560_usb_dialect.h"
#include "protocol/qmx560_usb_packet.h"

namespace qmx560 {

int CheckResponse(const uint8_t *lpAnswer) {
    // Firmware before 1.3 sends only the low byte of the length.
    int nLength = g_dwFirmwareVersion < kVersion1_3 ? lpAnswer[kLengthLowOffset] : GetBE16(lpAnswer + kLengthOffset);
    bool bFramed = nLength >= kShortestLength && lpAnswer[kStartOffset] == kStartMark &&
                   lpAnswer[kSeparatorOffset] == kSeparator &&
                   (kEndMarkBase + nLength >= kPacketSize || lpAnswer[kEndMarkBase + nLength] == kEndMark);
    if (!bFramed) {
        QMX560_SetInternalError(QMX560INT_ERR_MALFORMED);
        return 0;
    }
    switch (lpAnswer[kLetterOffset]) {
    case kStatusDone:
        return 1;
    case kStatusRefused:
        QMX560_SetInternalError(nLength > kShortestLength ? lpAnswer[kDeviceCodeOffset] : 0);
        return 0;
    default:
        QMX560_SetInternalError(QMX560INT_ERR_MALFORMED);
        return 0;
    }
}

Outcome AwaitAnswer(HQMX560 hQMX560, bool bSent) {
    if (!bSent || !RecvPacket(hQMX560)) return Outcome::kTransportFailed;
    return CheckResponse(g_abPacket) ? Outcome::kAnswered : Outcome::kRefused;
}

int FinishCommand(Outcome outcome) {
    if (outcome == Outcome::kAnswered) return 1;
    QMX560_SetError(static_cast<int>(outcome));
    return 0;
}

}  // namespace qmx560
