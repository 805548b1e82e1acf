// image_check.h - the qmx560 client's check of a firmware image before anything
// reaches the player: an Intel HEX file read strictly (every line a well-formed
// record with its checksum right, an end record, no overlapping data), the size it
// converts to or a binary image's size against the limits of its kind, and the
// figures shown before an upgrade (size, address range, CRC-32).
#pragma once

#include <cstdint>
#include <string>

namespace qmx560::cli {

// The limits of an image: boot code holds at most 8192 bytes, codec firmware at
// most 65535 blocks of 512 bytes; neither may be empty.
inline constexpr unsigned long long kBootImageLimit = 8192;
inline constexpr unsigned long long kCodecImageLimit = 65535ull * 512;

struct HexImage {
    unsigned long long qwSize = 0;  // what the conversion from dwStart writes
    uint32_t dwLow = 0, dwHigh = 0;  // the lowest and one past the highest data address at or above dwStart
    bool bHasData = false;
};

// Reads strPath as Intel HEX strictly. On the first fault returns false with
// *lpstrFault saying where and what ("line 12: the checksum is 0x3F, the record
// sums to 0x40"); a file that cannot be read gives the system's text.
bool CheckHexFile(const std::string &strPath, uint32_t dwStart, HexImage *lpImage, std::string *lpstrFault);

// The CRC-32 (the one of zip and PNG) of a file's bytes; false when it cannot be read.
bool FileCrc32(const std::string &strPath, uint32_t *lpdwCrc, unsigned long long *lpqwSize);
uint32_t Crc32(const unsigned char *lpData, size_t nSize, uint32_t dwCrc = 0);

// The free bytes of the file system that holds strFolder (0 when unknown): the
// room for a temporary image.
unsigned long long FreeBytes(const std::string &strFolder);

}  // namespace qmx560::cli
