// sha256.cpp - SHA-256: the portable compression, the one by the SHA instructions
// of x86-64 processors (chosen at the first use by what the processor says it has),
// and the padding and digest around them.
#include "sha256.h"

#include <algorithm>
#include <cstring>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <cpuid.h>
#include <immintrin.h>
// Without this macro the instruction path is not built at all, HasShaInstructions answers false
// and Compress goes to the portable loop.
#define QMX560_SHA_INSTRUCTIONS 1
#endif

namespace qmx560::cli {

namespace {

// Both compressions read this table, one entry a round or four at a time, so the order of the
// entries matters to both.
constexpr uint32_t kRound[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

// n must stay within 1 to 31, since 0 would shift by the full 32 bits, which is undefined; the
// calls here use 2 to 25.
uint32_t Rotate(uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

void CompressPortably(uint32_t state[8], const unsigned char *lpBlock, size_t nBlocks) {
    for (; nBlocks > 0; --nBlocks, lpBlock += 64) {
        uint32_t w[64];
        // Words are big-endian whatever the host: bytes 61 62 63 80 give 0x61626380. The casts
        // come before the shifts because a byte of 0x80 or more, promoted to int, would run into
        // the sign bit at 24.
        for (int i = 0; i < 16; ++i)
            w[i] = uint32_t(lpBlock[4 * i]) << 24 | uint32_t(lpBlock[4 * i + 1]) << 16 |
                   uint32_t(lpBlock[4 * i + 2]) << 8 | uint32_t(lpBlock[4 * i + 3]);
        for (int i = 16; i < 64; ++i) {
            uint32_t s0 = Rotate(w[i - 15], 7) ^ Rotate(w[i - 15], 18) ^ (w[i - 15] >> 3);
            uint32_t s1 = Rotate(w[i - 2], 17) ^ Rotate(w[i - 2], 19) ^ (w[i - 2] >> 10);
            w[i] = w[i - 16] + s0 + w[i - 7] + s1;
        }
        uint32_t a = state[0], b = state[1], c = state[2], d = state[3], e = state[4], f = state[5], g = state[6],
                 h = state[7];
        for (int i = 0; i < 64; ++i) {
            uint32_t t1 = h + (Rotate(e, 6) ^ Rotate(e, 11) ^ Rotate(e, 25)) + ((e & f) ^ (~e & g)) + kRound[i] + w[i];
            uint32_t t2 = (Rotate(a, 2) ^ Rotate(a, 13) ^ Rotate(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
            // The order matters: each variable is copied onward before it is overwritten, and e
            // takes the old d before d becomes c.
            h = g;
            g = f;
            f = e;
            e = d + t1;
            d = c;
            c = b;
            b = a;
            a = t1 + t2;
        }
        // The block's result is added to the state it began with, which chains one block to the
        // next.
        const uint32_t add[8] = {a, b, c, d, e, f, g, h};
        for (int i = 0; i < 8; ++i) state[i] += add[i];
    }
}

#ifdef QMX560_SHA_INSTRUCTIONS
// The state goes through the instructions as two halves, ABEF and CDGH; each
// group of four rounds takes four words of the schedule, the later ones made
// from the four groups before.
__attribute__((target("sha,sse4.1"))) void CompressByInstructions(uint32_t state[8], const unsigned char *lpBlock,
                                                                    size_t nBlocks) {
    // The shuffle mask reverses the bytes within each 32-bit lane, turning the block's big-endian
    // words into the host's little-endian ones.
    const __m128i byteOrder = _mm_set_epi64x(0x0c0d0e0f08090a0bLL, 0x0405060700010203LL);
    __m128i dcba = _mm_loadu_si128(reinterpret_cast<const __m128i *>(&state[0]));
    __m128i hgfe = _mm_loadu_si128(reinterpret_cast<const __m128i *>(&state[4]));
    // Lanes are named from highest to lowest. After the two shuffles the registers hold CDAB and
    // EFGH; the align joins AB to EF, and the blend puts CD above GH.
    __m128i cdab = _mm_shuffle_epi32(dcba, 0xB1);
    hgfe = _mm_shuffle_epi32(hgfe, 0x1B);
    __m128i abef = _mm_alignr_epi8(cdab, hgfe, 8);
    __m128i cdgh = _mm_blend_epi16(hgfe, cdab, 0xF0);
    for (; nBlocks > 0; --nBlocks, lpBlock += 64) {
        const __m128i abefBefore = abef, cdghBefore = cdgh;
        __m128i words[4];
        for (int nGroup = 0; nGroup < 16; ++nGroup) {
            // A ring of the last sixteen schedule words. From group 4 on, this slot still holds
            // the words of four groups ago, which the new ones are built from before they replace
            // them.
            __m128i &now = words[nGroup & 3];
            if (nGroup < 4) {
                now = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i *>(lpBlock + 16 * nGroup)),
                                       byteOrder);
            } else {
                const __m128i &before1 = words[(nGroup - 1) & 3], &before2 = words[(nGroup - 2) & 3],
                              &before3 = words[(nGroup - 3) & 3];
                // In group 4 this adds the s0 terms of words 1 to 4 to words 0 to 3; the align
                // then supplies words 9 to 12, and the last step the s1 terms, two of which depend
                // on words it has just made.
                __m128i next = _mm_sha256msg1_epu32(now, before3);
                next = _mm_add_epi32(next, _mm_alignr_epi8(before1, before2, 4));
                now = _mm_sha256msg2_epu32(next, before1);
            }
            __m128i message =
                _mm_add_epi32(now, _mm_loadu_si128(reinterpret_cast<const __m128i *>(&kRound[4 * nGroup])));
            // Each instruction does two rounds with the low two words of message and returns the
            // new ABEF, while the old ABEF serves as the new CDGH. The variables thus swap roles
            // here and swap back in the second call, after the shuffle has brought the upper two
            // words down.
            cdgh = _mm_sha256rnds2_epu32(cdgh, abef, message);
            message = _mm_shuffle_epi32(message, 0x0E);
            abef = _mm_sha256rnds2_epu32(abef, cdgh, message);
        }
        abef = _mm_add_epi32(abef, abefBefore);
        cdgh = _mm_add_epi32(cdgh, cdghBefore);
    }
    // Undoes the packing done before the loop, so state is again a to h in memory order, as the
    // portable compression leaves it.
    const __m128i feba = _mm_shuffle_epi32(abef, 0x1B);
    const __m128i dchg = _mm_shuffle_epi32(cdgh, 0xB1);
    _mm_storeu_si128(reinterpret_cast<__m128i *>(&state[0]), _mm_blend_epi16(feba, dchg, 0xF0));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(&state[4]), _mm_alignr_epi8(dchg, feba, 8));
}
#endif

}  // namespace

bool Sha256::HasShaInstructions() {
#ifdef QMX560_SHA_INSTRUCTIONS
    static const bool s_bHas = [] {
        unsigned a = 0, b = 0, c = 0, d = 0;
        if (!__get_cpuid(1, &a, &b, &c, &d)) return false;
        // The flags of leaf 1 are kept now because the leaf 7 query overwrites c. SSSE3 is needed
        // for the byte shuffle and the align, SSE4.1 for the blend.
        const bool bSse41 = (c & bit_SSE4_1) != 0, bSsse3 = (c & bit_SSSE3) != 0;
        if (!__get_cpuid_count(7, 0, &a, &b, &c, &d)) return false;
        return bSse41 && bSsse3 && (b & bit_SHA) != 0;
    }();
    return s_bHas;
#else
    return false;
#endif
}

void Sha256::Compress(uint32_t state[8], const unsigned char *lpBlocks, size_t nBlocks, bool bFast) {
#ifdef QMX560_SHA_INSTRUCTIONS
    // The processor is asked even when bFast is set, as running an instruction it lacks would end
    // the program.
    if (bFast && HasShaInstructions()) {
        CompressByInstructions(state, lpBlocks, nBlocks);
        return;
    }
#endif
    (void)bFast;
    CompressPortably(state, lpBlocks, nBlocks);
}

// Between calls m_nUsed stays below 64. With 40 bytes held, adding 100 fills the block with 24,
// compresses one whole block from the remaining 76 and keeps 12.
void Sha256::Add(const unsigned char *lpData, size_t nSize) {
    m_qwBits += 8ull * nSize;
    if (m_nUsed > 0) {
        const size_t nTake = std::min(nSize, static_cast<size_t>(64) - m_nUsed);
        std::memcpy(m_block + m_nUsed, lpData, nTake);
        m_nUsed += nTake;
        lpData += nTake;
        nSize -= nTake;
        // Still short of a block, so all the data has been taken in; past this point the buffer is
        // empty and the rest can be copied to its start.
        if (m_nUsed < 64) return;
        Compress(m_state, m_block, 1);
        m_nUsed = 0;
    }
    // Whole blocks straight from the data, the rest kept for later.
    if (nSize >= 64) Compress(m_state, lpData, nSize / 64);
    lpData += nSize / 64 * 64;
    nSize %= 64;
    std::memcpy(m_block, lpData, nSize);
    m_nUsed = nSize;
}

std::string Sha256::Hex() {
    // Taken before the padding goes through Add, which would count it in the message's length.
    const unsigned long long qwBits = m_qwBits;
    unsigned char tail[72] = {0x80};
    // The 0x80 byte and zeros run up to 8 bytes short of a block's end: 3 bytes held need 53, 55
    // need 1. At 56 the length no longer fits, so padding runs into a second block with 64, which
    // with the length fills the 72 bytes of tail.
    const size_t nPad = (m_nUsed < 56 ? 56 : 120) - m_nUsed;
    for (int i = 0; i < 8; ++i) tail[nPad + i] = static_cast<unsigned char>(qwBits >> (56 - 8 * i));
    // The padded total is a multiple of 64, so this compresses everything held and m_state is
    // final.
    Add(tail, nPad + 8);
    static const char kHex[] = "0123456789abcdef";
    std::string strHex;
    for (uint32_t word : m_state)
        for (int i = 28; i >= 0; i -= 4) strHex += kHex[(word >> i) & 15];
    return strHex;
}

}  // namespace qmx560::cli
