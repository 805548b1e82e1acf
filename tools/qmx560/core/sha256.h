// sha256.h - SHA-256, which the encode cache keys its files by (the source's bytes,
// the cover's and the settings): the portable compression, and on x86-64 processors
// that have them the SHA instructions (several times faster: the key is read beside
// every encode), chosen once at the first use.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace qmx560::cli {

class Sha256 {
public:
    void Add(const unsigned char *lpData, size_t nSize);
    void Add(const std::string &strText) { Add(reinterpret_cast<const unsigned char *>(strText.data()), strText.size()); }
    // The digest in lower-case hex; the object is used up.
    std::string Hex();

    // The compression of nBlocks 64-byte blocks into state, by the processor's SHA
    // instructions where bFast and there are some, else portably (for the tests).
    static void Compress(uint32_t state[8], const unsigned char *lpBlocks, size_t nBlocks, bool bFast = true);
    // Whether this processor has the SHA instructions the fast compression uses.
    static bool HasShaInstructions();

private:
    uint32_t m_state[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                           0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
    unsigned char m_block[64] = {};
    size_t m_nUsed = 0;
    unsigned long long m_qwBits = 0;
};

}  // namespace qmx560::cli
