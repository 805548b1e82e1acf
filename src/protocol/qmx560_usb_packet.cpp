// qmx560_usb_packet.cpp - the command packets: the one packet buffer, the target
// letters, and the six senders (plain, one-byte and two-byte sub-code, inner
// length, and the irregular streams that run over several packets).
//
// A host-composed irregular command with an empty stream or one of INT_MAX bytes,
// and any command with a target index outside -2..2, are refused without sending:
// the result is 0.
#include "protocol/qmx560_usb_packet.h"

#include <climits>
#include <cstring>

#include "common/bytes.h"
#include "common/qmx560_assert.h"
#include "common/qmx560_boundary.h"

namespace qmx560 {

uint8_t g_abPacket[kPacketSize];

namespace {

constexpr char kTargetTable[] = "GCMSU";

// The limit checks keep their established assertion texts, which spell the header
// sizes and the packet size out; these tie the texts to the layout.
static_assert(kPacketSize == 512 && kPlainHeaderSize == 5 && kSubCodeHeaderSize == 6 &&
              kWideSubCodeHeaderSize == 7 && kInnerLengthHeaderSize == 9);

// Writes the framing of a fixed packet around a payload already in place and
// sends it: "#", L, ":", ..., payload, ".".
int SendFixed(HQMX560 hQMX560, int nHeaderBytes, const void *lpData, int nLen) {
    int nLength = nHeaderBytes + nLen - kEndMarkBase;  // through the end mark
    PutBE16(g_abPacket + kLengthOffset, static_cast<uint32_t>(nLength));
    if (nLen > 0) std::memmove(g_abPacket + nHeaderBytes, lpData, static_cast<size_t>(nLen));
    g_abPacket[nHeaderBytes + nLen] = kEndMark;
    return SendPacket(hQMX560) ? 1 : 0;
}

void WriteStart(uint8_t bLetter) {
    g_abPacket[kStartOffset] = kStartMark;
    g_abPacket[kSeparatorOffset] = kSeparator;
    g_abPacket[kLetterOffset] = bLetter;
}

// The forms with a target letter, told apart by their header size: a one-byte
// sub-code, a two-byte sub-code (low byte first), or that followed by the
// payload's length.
int SendTargeted(HQMX560 hQMX560, int nTarget, int nSubCode, int nHeaderBytes, const void *lpData, int nLen) {
    if (!QMX560_ASSERT(lpData != ((void *)0) || nLen == 0)) return 0;
    uint8_t bLetter = TargetLetter(nTarget);
    if (bLetter == 0) return 0;
    WriteStart(bLetter);
    g_abPacket[kSubCodeOffset] = static_cast<uint8_t>(nSubCode);
    if (nHeaderBytes >= kWideSubCodeHeaderSize) g_abPacket[kSubCodeHighOffset] = static_cast<uint8_t>(nSubCode >> 8);
    if (nHeaderBytes == kInnerLengthHeaderSize) PutBE16(g_abPacket + kInnerLengthOffset, static_cast<uint32_t>(nLen));
    return SendFixed(hQMX560, nHeaderBytes, lpData, nLen);
}

int SendIrregular(HQMX560 hQMX560, int nTarget, int nSubCode, bool bTwoByteSubCode, int nHeaderLen,
                  const void *lpHead, int nHeadLen, const void *lpStream, int nStreamLen) {
    uint8_t bLetter = TargetLetter(nTarget);
    // The stream's length field counts the end mark: a stream of INT_MAX bytes has
    // no such count.
    if (bLetter == 0 || nStreamLen <= 0 || nStreamLen == INT_MAX || lpStream == nullptr) return 0;
    if (lpHead == nullptr || nHeadLen < 0) nHeadLen = 0;
    // A head that cannot fit stands as one packet long, which the limit refuses.
    int nSubCodeEnd = bTwoByteSubCode ? kWideSubCodeHeaderSize : kSubCodeHeaderSize;
    int nBufferPos = nHeadLen < kPacketSize ? nSubCodeEnd + nHeadLen + kStreamLengthSize : kPacketSize;
    if (!QMX560_ASSERT(nBufferPos < 512)) return 0;

    WriteStart(bLetter);
    PutBE16(g_abPacket + kLengthOffset, static_cast<uint32_t>(nHeaderLen));
    g_abPacket[kSubCodeOffset] = static_cast<uint8_t>(nSubCode);
    if (bTwoByteSubCode) g_abPacket[kSubCodeHighOffset] = static_cast<uint8_t>(nSubCode >> 8);
    if (nHeadLen > 0) std::memcpy(g_abPacket + nSubCodeEnd, lpHead, static_cast<size_t>(nHeadLen));
    PutBE16(g_abPacket + nSubCodeEnd + nHeadLen, static_cast<uint32_t>(nStreamLen + 1));  // with the end mark

    const uint8_t *lpNext = static_cast<const uint8_t *>(lpStream);
    int nRemaining = nStreamLen;
    while (nRemaining > 0) {
        int nRoom = kPacketSize - nBufferPos;
        int nConsumed;
        if (nRemaining < nRoom) {
            std::memcpy(g_abPacket + nBufferPos, lpNext, static_cast<size_t>(nRemaining));
            g_abPacket[nBufferPos + nRemaining] = kEndMark;
            nConsumed = nRemaining + 1;
        } else {
            std::memcpy(g_abPacket + nBufferPos, lpNext, static_cast<size_t>(nRoom));
            nConsumed = nRoom;
        }
        if (!SendPacket(hQMX560)) return 0;
        nBufferPos = 0;
        nRemaining -= nConsumed;
        lpNext += nConsumed;
    }
    if (nRemaining == 0) {
        // The stream filled its last packet exactly: the end mark goes alone.
        g_abPacket[kStartOffset] = kEndMark;
        return SendPacket(hQMX560) ? 1 : 0;
    }
    return 1;
}

}  // namespace

uint8_t TargetLetter(int nTarget) {
    if (nTarget < -2 || nTarget > 2) return 0;
    return static_cast<uint8_t>(kTargetTable[nTarget + 2]);
}

bool SendPacket(HQMX560 hQMX560) { return QMX560_SendUSB(hQMX560, g_abPacket, kPacketSize) == kPacketSize; }

bool RecvPacket(HQMX560 hQMX560) { return QMX560_RecvUSB(hQMX560, g_abPacket, kPacketSize) != 0; }

}  // namespace qmx560

using namespace qmx560;

extern "C" {

QMX560USB_API int QMX560_SendCommandNone(HQMX560 hQMX560, int bCommand, const void *lpData, int nLen) try {
    QMX560_EXPORT_ENTRY;
    if (!QMX560_ASSERT(nLen >= 0 && nLen+5 < 512)) return 0;
    if (!QMX560_ASSERT(lpData != ((void *)0) || nLen == 0)) return 0;
    WriteStart(static_cast<uint8_t>(bCommand));
    return SendFixed(hQMX560, kPlainHeaderSize, lpData, nLen);
} QMX560_BOUNDARY_QUIET(0)

QMX560USB_API int QMX560_SendCommand(HQMX560 hQMX560, int nTarget, int bSubCode, const void *lpData, int nLen) try {
    QMX560_EXPORT_ENTRY;
    if (!QMX560_ASSERT(nLen >= 0 && nLen+6 < 512)) return 0;
    return SendTargeted(hQMX560, nTarget, bSubCode, kSubCodeHeaderSize, lpData, nLen);
} QMX560_BOUNDARY_QUIET(0)

QMX560USB_API int QMX560_SendCommandEx(HQMX560 hQMX560, int nTarget, int wSubCode, const void *lpData, int nLen) try {
    QMX560_EXPORT_ENTRY;
    if (!QMX560_ASSERT(nLen >= 0 && nLen+7 < 512)) return 0;
    return SendTargeted(hQMX560, nTarget, wSubCode, kWideSubCodeHeaderSize, lpData, nLen);
} QMX560_BOUNDARY_QUIET(0)

QMX560USB_API int QMX560USB_STDCALL QMX560_SendCommandEx2(HQMX560 hQMX560, int nTarget, int wSubCode,
                                                           const void *lpData, int nLen) try {
    QMX560_EXPORT_ENTRY;
    if (!QMX560_ASSERT(nLen >= 0 && nLen+9 < 512)) return 0;
    return SendTargeted(hQMX560, nTarget, wSubCode, kInnerLengthHeaderSize, lpData, nLen);
} QMX560_BOUNDARY_QUIET(0)

QMX560USB_API int QMX560_SendCommandIrregular(HQMX560 hQMX560, int nTarget, int bSubCode, int nHeaderLen,
                                              const void *lpHead, int nHeadLen, const void *lpStream,
                                              int nStreamLen) try {
    QMX560_EXPORT_ENTRY;
    return SendIrregular(hQMX560, nTarget, bSubCode, false, nHeaderLen, lpHead, nHeadLen, lpStream, nStreamLen);
} QMX560_BOUNDARY_QUIET(0)

QMX560USB_API int QMX560USB_STDCALL QMX560_SendCommandExIrregular(HQMX560 hQMX560, int nTarget, int wSubCode,
                                                                  int nHeaderLen, const void *lpHead, int nHeadLen,
                                                                  const void *lpStream, int nStreamLen) try {
    QMX560_EXPORT_ENTRY;
    return SendIrregular(hQMX560, nTarget, wSubCode, true, nHeaderLen, lpHead, nHeadLen, lpStream, nStreamLen);
} QMX560_BOUNDARY_QUIET(0)

}  // extern "C"
