// qmx560_usb_upgrade.h - the layouts of the firmware upgrade's records: the
// erase answers (counted, plain, refused), the preparation payload, the area
// write's announcement and the image blocks that follow it.
#pragma once

#include <cstdint>

#include "protocol/qmx560_usb_packet.h"

namespace qmx560 {

// A counted erase answers a 0 in its first data byte, the big-endian step count
// N, then its end mark; each step answers its number from 0 in the same place.
inline constexpr int kEraseKindOffset = kAnswerDataOffset;
inline constexpr uint8_t kEraseCounted = 0;
inline constexpr int kEraseStepsOffset = kEraseKindOffset + 1;
inline constexpr int kEraseCountedEndOffset = kEraseStepsOffset + 2;

// A refused erase answers exactly "#", 0, 4, ":", "N", reason, ".".
inline constexpr int kEraseRefusedLength = 4;
inline constexpr uint8_t kEraseRefusedStatus = 'N';
inline constexpr int kEraseReasonOffset = kAnswerDataOffset;
inline constexpr int kEraseRefusedEndOffset = kEraseReasonOffset + 1;
inline constexpr uint8_t kEraseReasonDenied = 'D';
inline constexpr uint8_t kEraseReasonVerifyX = 'X';
inline constexpr uint8_t kEraseReasonVerifyY = 'Y';

// The preparation payload: its fixed first byte, then the caller's parameter.
inline constexpr uint8_t kPrepareFirstByte = 0x10;
inline constexpr int kPrepareSize = 2;

// The area write: the area letter and the big-endian block count, then the image
// in blocks of one packet each, the last padded with zeros.
inline constexpr int kAreaWriteSize = 3;
inline constexpr int kImageBlockSize = kPacketSize;

}  // namespace qmx560
