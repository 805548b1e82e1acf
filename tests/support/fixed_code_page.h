// fixed_code_page.h - a host code page for tests that does not depend on the
// machine's locale. Single bytes map to the unit of the same value (as Latin-1);
// when double-byte mode is on, the bytes 0x81 to 0x9F and 0xE0 to 0xFC are lead
// bytes (as in Shift-JIS) and a lead byte with the byte after it maps to the unit
// lead * 256 + trail. Conversions stop at the first NUL when the length is -1;
// an incomplete pair at the end fails the conversion.
//
//     qmx560::test::FixedCodePage codePage;          // single-byte, installed
//     qmx560::test::FixedCodePage dbcs(true);        // double-byte
#pragma once

#include <cstdint>

#include "platform/code_page.h"

namespace qmx560::test {

class FixedCodePage final : public platform::CodePage {
public:
    explicit FixedCodePage(bool bDoubleByte = false);
    ~FixedCodePage() override;
    FixedCodePage(const FixedCodePage &) = delete;
    FixedCodePage &operator=(const FixedCodePage &) = delete;

    bool bDoubleByte;
    bool bFail = false;  // every conversion fails (returns 0)

    bool IsLeadByte(uint8_t bByte) override;
    int ToUtf16(const char *lpszText, int nLength, uint16_t *lpwOut, int nCapacity) override;
    int FromUtf16(const uint16_t *lpwText, int nLength, char *lpszOut, int nCapacity) override;

private:
    platform::CodePage *m_lpOld;
};

}  // namespace qmx560::test
