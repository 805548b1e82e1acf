// code_page_posix.cpp - the host code page on POSIX: the code set named by the
// locale (LC_ALL, LC_CTYPE, LANG), UTF-8 when none is named. UTF-8, the usual one,
// is converted here, as iconv converts it (so a run does not load iconv's modules);
// any other code set through iconv. Lead bytes exist only in the double-byte code
// pages.
#include <iconv.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/code_page.h"
#include "platform/seam.h"

namespace qmx560::platform {
namespace {

std::string LocaleCodeSet() {
    for (const char *lpszVar : {"LC_ALL", "LC_CTYPE", "LANG"}) {
        const char *lpszValue = std::getenv(lpszVar);
        if (lpszValue == nullptr || *lpszValue == '\0') continue;
        const char *lpszDot = std::strchr(lpszValue, '.');
        if (lpszDot == nullptr) return "UTF-8";  // "C", "POSIX" or a language without a code set
        std::string codeSet(lpszDot + 1);
        size_t nAt = codeSet.find('@');
        if (nAt != std::string::npos) codeSet.resize(nAt);
        return codeSet.empty() ? "UTF-8" : codeSet;
    }
    return "UTF-8";
}

std::string Upper(std::string s) {
    for (char &c : s)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return s;
}

// The length of the well-formed UTF-8 sequence at lpIn (nIn bytes left) with its
// code point in *pdwPoint, or 0 when none starts there (a stray or overlong byte, a
// surrogate, a point past U+10FFFF, or a sequence cut short).
size_t Utf8Sequence(const uint8_t *lpIn, size_t nIn, uint32_t *pdwPoint) {
    const uint8_t b = lpIn[0];
    if (b < 0x80) {
        *pdwPoint = b;
        return 1;
    }
    size_t nLen;
    uint32_t dwPoint;
    uint8_t bLow = 0x80, bHigh = 0xBF;  // the second byte's range
    if (b >= 0xC2 && b <= 0xDF) nLen = 2, dwPoint = b & 0x1F;
    else if (b >= 0xE0 && b <= 0xEF) nLen = 3, dwPoint = b & 0x0F, bLow = b == 0xE0 ? 0xA0 : 0x80, bHigh = b == 0xED ? 0x9F : 0xBF;
    else if (b >= 0xF0 && b <= 0xF4) nLen = 4, dwPoint = b & 0x07, bLow = b == 0xF0 ? 0x90 : 0x80, bHigh = b == 0xF4 ? 0x8F : 0xBF;
    else return 0;
    if (nIn < nLen || lpIn[1] < bLow || lpIn[1] > bHigh) return 0;
    for (size_t i = 1; i < nLen; ++i) {
        if ((lpIn[i] & 0xC0) != 0x80) return 0;
        dwPoint = (dwPoint << 6) | (lpIn[i] & 0x3F);
    }
    *pdwPoint = dwPoint;
    return nLen;
}

// UTF-8 to UTF-16: one replacement character for each byte that begins no
// well-formed sequence; 0 when the output does not fit.
int Utf8ToUtf16(const char *lpszText, size_t nIn, uint16_t *lpwOut, int nCapacity) {
    const uint8_t *lpIn = reinterpret_cast<const uint8_t *>(lpszText);
    const size_t nRoom = static_cast<size_t>(nCapacity);
    size_t nOut = 0;
    for (size_t i = 0; i < nIn;) {
        uint32_t dwPoint = 0;
        const size_t nLen = Utf8Sequence(lpIn + i, nIn - i, &dwPoint);
        if (nLen == 0) dwPoint = 0xFFFD;
        i += nLen == 0 ? 1 : nLen;
        if (dwPoint >= 0x10000) {
            if (nRoom - nOut < 2) return 0;
            dwPoint -= 0x10000;
            lpwOut[nOut++] = static_cast<uint16_t>(0xD800 | (dwPoint >> 10));
            lpwOut[nOut++] = static_cast<uint16_t>(0xDC00 | (dwPoint & 0x3FF));
        } else {
            if (nRoom - nOut < 1) return 0;
            lpwOut[nOut++] = static_cast<uint16_t>(dwPoint);
        }
    }
    return static_cast<int>(nOut);
}

// UTF-16 to UTF-8: a question mark for each unit of a lone surrogate; 0 when the
// output does not fit.
int Utf16ToUtf8(const uint16_t *lpwText, size_t nUnits, char *lpszOut, int nCapacity) {
    const size_t nRoom = static_cast<size_t>(nCapacity);
    size_t nOut = 0;
    for (size_t i = 0; i < nUnits;) {
        uint32_t dwPoint = lpwText[i++];
        if (dwPoint >= 0xD800 && dwPoint <= 0xDFFF) {
            if (dwPoint <= 0xDBFF && i < nUnits && lpwText[i] >= 0xDC00 && lpwText[i] <= 0xDFFF)
                dwPoint = 0x10000 + ((dwPoint - 0xD800) << 10) + (lpwText[i++] - 0xDC00);
            else
                dwPoint = '?';
        }
        const size_t nLen = dwPoint < 0x80 ? 1 : dwPoint < 0x800 ? 2 : dwPoint < 0x10000 ? 3 : 4;
        if (nRoom - nOut < nLen) return 0;
        if (nLen == 1) {
            lpszOut[nOut++] = static_cast<char>(dwPoint);
            continue;
        }
        static const uint8_t abLead[5] = {0, 0, 0xC0, 0xE0, 0xF0};
        for (size_t k = nLen; k-- > 1;) {
            lpszOut[nOut + k] = static_cast<char>(0x80 | (dwPoint & 0x3F));
            dwPoint >>= 6;
        }
        lpszOut[nOut] = static_cast<char>(abLead[nLen] | dwPoint);
        nOut += nLen;
    }
    return static_cast<int>(nOut);
}

class IconvCodePage final : public CodePage {
public:
    bool IsLeadByte(uint8_t b) override {
        Init();
        switch (m_nDoubleByte) {
        case 932: return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC);
        case 936:
        case 949:
        case 950: return b >= 0x81 && b <= 0xFE;
        default: return false;
        }
    }

    int ToUtf16(const char *lpszText, int nLength, uint16_t *lpwOut, int nCapacity) override {
        Init();
        if (lpszText == nullptr || nCapacity <= 0) return 0;
        size_t nIn = nLength < 0 ? std::strlen(lpszText) + 1 : static_cast<size_t>(nLength);
        if (m_bUtf8) return Utf8ToUtf16(lpszText, nIn, lpwOut, nCapacity);
        if (m_toWide == reinterpret_cast<iconv_t>(-1)) return 0;
        ::iconv(m_toWide, nullptr, nullptr, nullptr, nullptr);
        char *lpIn = const_cast<char *>(lpszText);
        char *lpOut = reinterpret_cast<char *>(lpwOut);
        size_t nOutLeft = static_cast<size_t>(nCapacity) * 2;
        while (nIn > 0) {
            if (::iconv(m_toWide, &lpIn, &nIn, &lpOut, &nOutLeft) != static_cast<size_t>(-1)) break;
            if (errno == E2BIG) return 0;
            // an invalid or incomplete sequence: one replacement character per byte
            if (nOutLeft < 2) return 0;
            lpOut[0] = static_cast<char>(0xFD);
            lpOut[1] = static_cast<char>(0xFF);
            lpOut += 2;
            nOutLeft -= 2;
            ++lpIn;
            --nIn;
            ::iconv(m_toWide, nullptr, nullptr, nullptr, nullptr);
        }
        return static_cast<int>((static_cast<size_t>(nCapacity) * 2 - nOutLeft) / 2);
    }

    int FromUtf16(const uint16_t *lpwText, int nLength, char *lpszOut, int nCapacity) override {
        Init();
        if (lpwText == nullptr || nCapacity <= 0) return 0;
        size_t nUnits = 0;
        if (nLength < 0) {
            while (lpwText[nUnits] != 0) ++nUnits;
            ++nUnits;
        } else {
            nUnits = static_cast<size_t>(nLength);
        }
        if (m_bUtf8) return Utf16ToUtf8(lpwText, nUnits, lpszOut, nCapacity);
        if (m_fromWide == reinterpret_cast<iconv_t>(-1)) return 0;
        ::iconv(m_fromWide, nullptr, nullptr, nullptr, nullptr);
        char *lpIn = reinterpret_cast<char *>(const_cast<uint16_t *>(lpwText));
        size_t nIn = nUnits * 2;
        char *lpOut = lpszOut;
        size_t nOutLeft = static_cast<size_t>(nCapacity);
        while (nIn > 0) {
            if (::iconv(m_fromWide, &lpIn, &nIn, &lpOut, &nOutLeft) != static_cast<size_t>(-1)) break;
            if (errno == E2BIG) return 0;
            // a unit the code page cannot show (or a lone surrogate): a question mark
            if (nOutLeft < 1) return 0;
            *lpOut++ = '?';
            --nOutLeft;
            lpIn += 2;
            nIn = nIn >= 2 ? nIn - 2 : 0;
            ::iconv(m_fromWide, nullptr, nullptr, nullptr, nullptr);
        }
        return static_cast<int>(static_cast<size_t>(nCapacity) - nOutLeft);
    }

private:
    void Init() {
        if (m_bReady) return;
        m_bReady = true;
        std::string codeSet = Upper(LocaleCodeSet());
        if (codeSet == "SJIS" || codeSet == "SHIFT_JIS" || codeSet == "CP932") m_nDoubleByte = 932;
        else if (codeSet == "GBK" || codeSet == "GB2312" || codeSet == "CP936" || codeSet == "EUC-CN") m_nDoubleByte = 936;
        else if (codeSet == "EUC-KR" || codeSet == "CP949" || codeSet == "UHC") m_nDoubleByte = 949;
        else if (codeSet == "BIG5" || codeSet == "CP950" || codeSet == "BIG5-HKSCS") m_nDoubleByte = 950;
        if (codeSet == "UTF-8" || codeSet == "UTF8") {
            m_bUtf8 = true;
            return;
        }
        m_toWide = ::iconv_open("UTF-16LE", codeSet.c_str());
        m_fromWide = ::iconv_open(codeSet.c_str(), "UTF-16LE");
        if (m_toWide == reinterpret_cast<iconv_t>(-1) || m_fromWide == reinterpret_cast<iconv_t>(-1)) {
            m_nDoubleByte = 0;
            m_bUtf8 = true;
        }
    }

    bool m_bReady = false;
    bool m_bUtf8 = false;  // converted here, without iconv
    int m_nDoubleByte = 0;
    iconv_t m_toWide = reinterpret_cast<iconv_t>(-1);
    iconv_t m_fromWide = reinterpret_cast<iconv_t>(-1);
};

IconvCodePage g_iconvCodePage;
Seam<CodePage> g_codePage(g_iconvCodePage);

}  // namespace

CodePage &HostCodePage() { return g_codePage.Current(); }
CodePage *ReplaceCodePage(CodePage *lpCodePage) { return g_codePage.Replace(lpCodePage); }

}  // namespace qmx560::platform
