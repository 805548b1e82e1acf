// qmx560_usb_packet.h - the command protocol: the one 512-byte packet buffer that
// carries every command and answer, the target letters, and the response check.
// The six command senders are exported (qmx560usb.h).
#pragma once

#include <cstdint>

#include "common/qmx560_status.h"
#include "qmx560usb.h"

namespace qmx560 {

inline constexpr int kPacketSize = 512;
extern uint8_t g_abPacket[kPacketSize];

inline constexpr uint8_t kStartMark = '#';
inline constexpr uint8_t kSeparator = ':';
inline constexpr uint8_t kEndMark = '.';

// The framing every command and answer shares: "#", a big-endian length, ":",
// a letter, then the body. The length counts from the separator through the end
// mark, so the end mark stands at kEndMarkBase + length.
inline constexpr int kStartOffset = 0;
inline constexpr int kLengthOffset = 1;
inline constexpr int kLengthLowOffset = 2;   // the one length byte firmware before 1.3 answers with
inline constexpr int kSeparatorOffset = 3;
inline constexpr int kLetterOffset = 4;      // a command's letter (target or command), an answer's status
inline constexpr int kBodyOffset = 5;        // what follows the letter
inline constexpr int kEndMarkBase = kSeparatorOffset - 1;
inline constexpr int kShortestLength = 3;    // separator, letter, end mark

// A command's body: its sub-code (a two-byte one low byte first), then on the
// inner-length form the payload's big-endian length.
inline constexpr int kSubCodeOffset = kBodyOffset;
inline constexpr int kSubCodeHighOffset = kBodyOffset + 1;
inline constexpr int kInnerLengthOffset = kBodyOffset + 2;
inline constexpr int kStreamLengthSize = 2;  // the length field ahead of an irregular command's stream
inline constexpr int kPlainHeaderSize = kBodyOffset;                  // through the command letter
inline constexpr int kSubCodeHeaderSize = kSubCodeOffset + 1;         // through a one-byte sub-code
inline constexpr int kWideSubCodeHeaderSize = kSubCodeHighOffset + 1; // through a two-byte sub-code
inline constexpr int kInnerLengthHeaderSize = kInnerLengthOffset + 2; // through the inner length

// An answer's body: the status letter is 0 (done) or 1 (refused, with the
// device's code first in the body). Data follows the status; a file's index
// (one byte before firmware 1.3, two after) follows one byte further.
inline constexpr uint8_t kStatusDone = 0;
inline constexpr uint8_t kStatusRefused = 1;
inline constexpr int kDeviceCodeOffset = kBodyOffset;
inline constexpr int kAnswerDataOffset = kBodyOffset;
inline constexpr int kAnswerIndexOffset = kBodyOffset + 1;

// The setup packet of the vendor control request that stops a data phase.
inline constexpr uint8_t kAbortSetup[8] = {0x40, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};

// The letter of a target index from -2 to 2 ("GCMSU"), 0 outside.
uint8_t TargetLetter(int nTarget);

// Checks an answer (every caller passes g_abPacket): success when well framed with
// status 0; otherwise error 5 with the device's code (or -1 for a malformed answer).
Status CheckResponse(const uint8_t *lpAnswer);

// Sends the packet buffer whole; true when the transport reports 512 bytes.
bool SendPacket(HQMX560 hQMX560);
// Receives one answer into the packet buffer; true unless the transport reports 0.
bool RecvPacket(HQMX560 hQMX560);

// After a command was sent (bSent false: the send failed), receives its answer into
// the packet buffer and checks it: success, error 4 when nothing came, or the
// check's refusal (error 5 with the device's code).
Status AwaitAnswer(HQMX560 hQMX560, bool bSent);

}  // namespace qmx560
