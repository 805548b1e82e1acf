// hex_test_files.h - helpers of the HEX conversion tests: a scratch folder per test,
// Intel HEX records with their checksums, images laid out as HEX text, and file
// reads. Shared by the conversion table and the peer checks.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace qmx560::test {

using Bytes = std::vector<uint8_t>;

// A folder that lives as long as the test.
class ScratchDir {
public:
    ScratchDir() {
        char szTemplate[] = "/tmp/qmx560-hex-XXXXXX";
        const char *lpszDir = ::mkdtemp(szTemplate);
        if (lpszDir == nullptr) ADD_FAILURE() << "mkdtemp failed";
        m_sDir = lpszDir ? lpszDir : "/tmp";
    }
    ~ScratchDir() {
        std::error_code ec;
        std::filesystem::remove_all(m_sDir, ec);
    }
    std::string Path(const std::string &sName) const { return m_sDir + "/" + sName; }

private:
    std::string m_sDir;
};

inline void WriteFile(const std::string &sPath, const std::string &sText) {
    FILE *f = std::fopen(sPath.c_str(), "wb");
    ASSERT_NE(f, nullptr) << sPath;
    ASSERT_EQ(std::fwrite(sText.data(), 1, sText.size(), f), sText.size());
    std::fclose(f);
}
inline void WriteFile(const std::string &sPath, const Bytes &data) {
    WriteFile(sPath, std::string(data.begin(), data.end()));
}

// The file's bytes, or nothing when it does not exist.
inline std::optional<Bytes> ReadFile(const std::string &sPath) {
    FILE *f = std::fopen(sPath.c_str(), "rb");
    if (f == nullptr) return std::nullopt;
    Bytes data;
    uint8_t abBlock[65536];
    size_t n;
    while ((n = std::fread(abBlock, 1, sizeof abBlock, f)) > 0) data.insert(data.end(), abBlock, abBlock + n);
    std::fclose(f);
    return data;
}

inline bool Exists(const std::string &sPath) {
    struct stat st;
    return ::stat(sPath.c_str(), &st) == 0;
}

// One record line, ":" count address type data checksum, ending in a line feed.
inline std::string Record(uint8_t bType, uint16_t wAddress, const Bytes &data = {}) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string s = ":";
    uint8_t bSum = 0;
    auto put = [&](uint8_t b) {
        s += kHex[b >> 4];
        s += kHex[b & 0xF];
        bSum = static_cast<uint8_t>(bSum + b);
    };
    put(static_cast<uint8_t>(data.size()));
    put(static_cast<uint8_t>(wAddress >> 8));
    put(static_cast<uint8_t>(wAddress));
    put(bType);
    for (uint8_t b : data) put(b);
    put(static_cast<uint8_t>(0x100 - bSum));
    return s + "\n";
}
inline std::string Data(uint16_t wAddress, const Bytes &data) { return Record(0x00, wAddress, data); }
inline std::string Upper(uint16_t wUpper) {
    return Record(0x04, 0, {static_cast<uint8_t>(wUpper >> 8), static_cast<uint8_t>(wUpper)});
}
inline std::string End() { return Record(0x01, 0); }

// Data at a 32-bit address as HEX text: records of up to nPerRecord bytes, none
// crossing a 64 KiB boundary, each new upper address announced by a type-04 record.
inline std::string Segment(uint32_t dwAddress, const Bytes &data, size_t nPerRecord = 16) {
    std::string s;
    int64_t nUpper = -1;
    for (size_t i = 0; i < data.size();) {
        const uint32_t dwAt = dwAddress + static_cast<uint32_t>(i);
        const size_t nRoom = 0x10000 - (dwAt & 0xFFFF);
        const size_t n = std::min({nPerRecord, data.size() - i, nRoom});
        if (static_cast<int64_t>(dwAt >> 16) != nUpper) {
            nUpper = dwAt >> 16;
            s += Upper(static_cast<uint16_t>(nUpper));
        }
        s += Data(static_cast<uint16_t>(dwAt), Bytes(data.begin() + i, data.begin() + i + n));
        i += n;
    }
    return s;
}

// nLength bytes counting up from bFirst.
inline Bytes Ramp(size_t nLength, uint8_t bFirst = 1) {
    Bytes data(nLength);
    for (size_t i = 0; i < nLength; ++i) data[i] = static_cast<uint8_t>(bFirst + i);
    return data;
}
// Pseudo-random bytes, the same for the same seed.
inline Bytes Random(size_t nLength, uint32_t dwSeed) {
    Bytes data(nLength);
    uint64_t x = 0x9E3779B97F4A7C15ull ^ dwSeed;
    for (size_t i = 0; i < nLength; ++i) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        data[i] = static_cast<uint8_t>(x >> 24);
    }
    return data;
}
inline Bytes Zeros(size_t nLength) { return Bytes(nLength, 0); }
inline Bytes operator+(Bytes a, const Bytes &b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

}  // namespace qmx560::test
