// fixed_code_page.cpp - the test code page (see the header).
#include "support/fixed_code_page.h"

namespace qmx560::test {

// Converts between bytes and 16-bit units by arithmetic alone, with a flag choosing whether lead
// bytes exist. Both directions write into the caller's buffer and return the count written, 0
// meaning failure, which may come after part of the output is filled.
FixedCodePage::FixedCodePage(bool bDoubleByteMode) : bDoubleByte(bDoubleByteMode) {
    m_lpOld = platform::ReplaceCodePage(this);
}
FixedCodePage::~FixedCodePage() { platform::ReplaceCodePage(m_lpOld); }

bool FixedCodePage::IsLeadByte(uint8_t b) { return bDoubleByte && ((b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC)); }

int FixedCodePage::ToUtf16(const char *lpszText, int nLength, uint16_t *lpwOut, int nCapacity) {
    if (bFail || !lpszText || nCapacity <= 0) return 0;
    int nOut = 0;
    for (int i = 0; nLength < 0 || i < nLength;) {
        const uint8_t b = static_cast<uint8_t>(lpszText[i]);
        uint16_t w = b;
        int nTake = 1;
        if (IsLeadByte(b)) {
            // The length is tested first, so a lead byte ending a counted text never causes a read
            // past it.
            if ((nLength >= 0 && i + 1 >= nLength) || lpszText[i + 1] == '\0') return 0;
            w = static_cast<uint16_t>(b << 8 | static_cast<uint8_t>(lpszText[i + 1]));
            nTake = 2;
        }
        if (nOut >= nCapacity) return 0;
        lpwOut[nOut++] = w;
        i += nTake;
        // The NUL is stored and counted before stopping: "AB" with length -1 returns 3.
        if (nLength < 0 && b == 0) break;
    }
    return nOut;
}

int FixedCodePage::FromUtf16(const uint16_t *lpwText, int nLength, char *lpszOut, int nCapacity) {
    if (bFail || !lpwText || nCapacity <= 0) return 0;
    int nOut = 0;
    for (int i = 0; nLength < 0 || i < nLength; ++i) {
        const uint16_t w = lpwText[i];
        const bool bPair = w > 0xFF;
        // In double-byte mode 0x82A0 passes and gives bytes 82 A0; 0x4E00 fails, as 0x4E is no
        // lead byte.
        if (bPair && !(bDoubleByte && IsLeadByte(static_cast<uint8_t>(w >> 8)))) return 0;
        if (nOut + (bPair ? 2 : 1) > nCapacity) return 0;
        if (bPair) lpszOut[nOut++] = static_cast<char>(w >> 8);
        lpszOut[nOut++] = static_cast<char>(w & 0xFF);
        if (nLength < 0 && w == 0) break;
    }
    return nOut;
}

}  // namespace qmx560::test
