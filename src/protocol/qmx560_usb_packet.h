// qmx560_usb_packet.h - the command protocol: the one 512-byte packet buffer that
// carries every command and answer, the target letters, and the response check.
// The six command senders are exported (qmx560usb.h).
#pragma once

#include <cstdint>

#include "qmx560usb.h"

namespace qmx560 {

inline constexpr int kPacketSize = 512;
extern uint8_t g_abPacket[kPacketSize];

inline constexpr uint8_t kStartMark = '#';
inline constexpr uint8_t kSeparator = ':';
inline constexpr uint8_t kEndMark = '.';

// The setup packet of the vendor control request that stops a data phase.
inline constexpr uint8_t kAbortSetup[8] = {0x40, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};

// The letter of a target index from -2 to 2 ("GCMSU"), 0 outside.
uint8_t TargetLetter(int nTarget);

// Checks an answer (every caller passes g_abPacket): 1 when well framed with status
// 0; otherwise 0, with error 5 and the device's code (or -1 for a malformed answer).
int CheckResponse(const uint8_t *lpAnswer);

// Sends the packet buffer whole; true when the transport reports 512 bytes.
bool SendPacket(HQMX560 hQMX560);
// Receives one answer into the packet buffer; true unless the transport reports 0.
bool RecvPacket(HQMX560 hQMX560);

// How a command's answer turned out, as the library error each case records.
enum class Outcome { kAnswered = 0, kTransportFailed = QMX560USB_ERR_USB, kRefused = QMX560USB_ERR_INTERNAL };

// After a command was sent (bSent false: the send failed), receives its answer into
// the packet buffer and checks it. A refusal has recorded the device's code already.
Outcome AwaitAnswer(HQMX560 hQMX560, bool bSent);

// The common ending: 1 when answered; otherwise records error 4 or 5 (the check's
// internal code stays) and returns 0.
int FinishCommand(Outcome outcome);

}  // namespace qmx560
