// code_page_posix.cpp - the host code page on POSIX, through iconv: the code set
// named by the locale (LC_ALL, LC_CTYPE, LANG), UTF-8 when none is named. Lead
// bytes exist only in the double-byte code pages.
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
        m_toWide = ::iconv_open("UTF-16LE", codeSet.c_str());
        m_fromWide = ::iconv_open(codeSet.c_str(), "UTF-16LE");
        if (m_toWide == reinterpret_cast<iconv_t>(-1) || m_fromWide == reinterpret_cast<iconv_t>(-1)) {
            m_nDoubleByte = 0;
            m_toWide = ::iconv_open("UTF-16LE", "UTF-8");
            m_fromWide = ::iconv_open("UTF-8", "UTF-16LE");
        }
    }

    bool m_bReady = false;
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
