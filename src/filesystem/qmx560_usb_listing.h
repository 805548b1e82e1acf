// qmx560_usb_listing.h - the layouts of the device's directory answers: the
// listing header with its counts (the slots follow in unframed packets) and the
// path answer of the current-directory call, whose entry data starts in its
// first packet and runs on in unframed packets. The slots and entries themselves
// are FAT directory entries (filesystem/qmx560_usb_fat_entry.h).
#pragma once

#include "filesystem/qmx560_usb_fat_entry.h"
#include "protocol/qmx560_usb_packet.h"

namespace qmx560 {

// The listing header answer; its counts and values are big-endian 16-bit.
inline constexpr int kListingFileCountOffset = kAnswerDataOffset + 1;  // F, the file count
inline constexpr int kListingSlotCountOffset = kListingFileCountOffset + 2;  // S, the slots that follow
inline constexpr int kListingValue1Offset = kListingSlotCountOffset + 2;     // passed to the host unchanged
inline constexpr int kListingValue2Offset = kListingValue1Offset + 2;

// The slot packets: whole slots, no framing.
inline constexpr int kSlotsPerPacket = kPacketSize / kSlotSize;

// The path answer: the entry data's length n (big-endian 16-bit), then the data.
inline constexpr int kPathLengthOffset = kAnswerDataOffset;
inline constexpr int kPathEntriesOffset = kPathLengthOffset + 2;
inline constexpr int kPathFirstBytes = kPacketSize - kPathEntriesOffset;  // entry data in the first packet

}  // namespace qmx560
