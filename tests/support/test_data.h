// test_data.h - the data tests move and check: bytes of a given length that differ
// from file to file, host files written and read whole, and the name a listing
// entry shows (its long name, else its short name as NAME.EXT).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "qmx560usb.h"

namespace qmx560::test {

// The same length and seed give the same bytes (a xorshift stream).
std::vector<uint8_t> Pattern(size_t nLength, uint32_t nSeed);
bool WriteBytes(const std::string &sPath, const std::vector<uint8_t> &data);  // false when it was not written whole
std::vector<uint8_t> ReadBytes(const std::string &sPath);                    // empty when it cannot be read
bool Exists(const std::string &sPath);
std::string ShownName(const QMX560_ENTRY &entry);

}  // namespace qmx560::test
