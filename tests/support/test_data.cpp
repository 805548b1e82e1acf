// test_data.cpp - the data tests move and check (see test_data.h).
#include "support/test_data.h"

#include <unistd.h>

#include <cstring>
#include <fstream>
#include <iterator>

namespace qmx560::test {

std::vector<uint8_t> Pattern(size_t nLength, uint32_t nSeed) {
    std::vector<uint8_t> v(nLength);
    // Seed 0 starts the stream at 1. From a state of 0 the shifts and xors below would give only
    // zero bytes. The multiplier is odd, so two different seeds never start from the same state.
    // With seed 0 the first round makes x 0x42021, so the first byte is 0x21.
    uint32_t x = nSeed * 2654435761u + 1;
    for (auto &b : v) {
        x ^= x << 13, x ^= x >> 17, x ^= x << 5;
        b = static_cast<uint8_t>(x);
    }
    return v;
}

bool WriteBytes(const std::string &sPath, const std::vector<uint8_t> &data) {
    std::ofstream out(sPath, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(data.data()), static_cast<std::streamsize>(data.size()));
    return static_cast<bool>(out);
}

std::vector<uint8_t> ReadBytes(const std::string &sPath) {
    std::ifstream in(sPath, std::ios::binary);
    // The {} is the end-of-stream iterator. A failed open ends the range at once, so a missing
    // file and an empty one both give an empty vector.
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

bool Exists(const std::string &sPath) { return ::access(sPath.c_str(), F_OK) == 0; }

std::string ShownName(const QMX560_ENTRY &entry) {
    if (entry.szLongFileName[0] != '\0') return entry.szLongFileName;
    // Both lengths are bounded, so a field filled to its last character needs no terminator.
    std::string base(entry.szName, strnlen(entry.szName, 8)), ext(entry.szExt, strnlen(entry.szExt, 3));
    // With only blanks the search gives npos, and npos + 1 wraps to 0, which erases the whole
    // string.
    base.erase(base.find_last_not_of(' ') + 1);
    ext.erase(ext.find_last_not_of(' ') + 1);
    return ext.empty() ? base : base + "." + ext;
}

}  // namespace qmx560::test
