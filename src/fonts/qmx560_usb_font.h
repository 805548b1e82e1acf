// qmx560_usb_font.h - the layouts of the font's records: the announcement that
// precedes a font's bytes and the font description answer. In both the font's
// name comes first and its size, big-endian 32-bit, follows it.
#pragma once

#include "protocol/qmx560_usb_packet.h"

namespace qmx560 {

inline constexpr int kFontSizeFieldSize = 4;

// The announcement: the name, then the size, in one one-byte sub-code command.
inline constexpr int kLargestFontAnnouncement = kPacketSize - kSubCodeHeaderSize - 1;  // and the end mark

// The description answer: the name (cut at its first NUL) from the answer's data
// on, the size right before the end mark. Its length places both.
inline constexpr int kFontNameOffset = kAnswerDataOffset;
inline constexpr int kShortestFontInfo = kFontNameOffset + kFontSizeFieldSize - kEndMarkBase;  // no name
inline constexpr int kLongestFontInfo = kPacketSize - 1 - kEndMarkBase;  // the end mark in the last byte

// Where the size stands in a description answer of length nLength.
constexpr int FontSizeOffset(int nLength) { return kEndMarkBase + nLength - kFontSizeFieldSize; }

}  // namespace qmx560
