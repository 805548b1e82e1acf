// code_page.h - the code-page seam: host texts (the OEM code page on Windows, the
// locale's code page elsewhere, UTF-8 normally) to and from the UTF-16 of long names.
#pragma once

#include <cstdint>

namespace qmx560::platform {

class CodePage {
public:
    virtual ~CodePage() = default;
    // True when the byte begins a double-byte character of the host code page.
    virtual bool IsLeadByte(uint8_t bByte) = 0;
    // Converts nLength bytes (-1: up to and including the NUL) into at most nCapacity
    // units; returns the units written (the NUL included when it was converted), 0 on
    // failure or when the output does not fit.
    virtual int ToUtf16(const char *lpszText, int nLength, uint16_t *lpwOut, int nCapacity) = 0;
    // Converts nLength units (-1: up to and including the 0 unit) into at most
    // nCapacity bytes; returns the bytes written, 0 on failure or when they do not fit.
    virtual int FromUtf16(const uint16_t *lpwText, int nLength, char *lpszOut, int nCapacity) = 0;
};

CodePage &HostCodePage();
CodePage *ReplaceCodePage(CodePage *lpCodePage);

}  // namespace qmx560::platform
