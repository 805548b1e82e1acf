// code_page_win32.cpp - the host code page on Windows: the OEM code page
// (CP_OEMCP) for long names in both directions, and IsDBCSLeadByte for the
// lead bytes of double-byte characters.
#include "platform/code_page.h"
#include "platform/seam.h"
#include "platform/win32/win32_api.h"

namespace qmx560::platform {
namespace {

static_assert(sizeof(wchar_t) == sizeof(uint16_t));

class OemCodePage final : public CodePage {
public:
    bool IsLeadByte(uint8_t bByte) override { return ::IsDBCSLeadByte(bByte) != FALSE; }

    int ToUtf16(const char *lpszText, int nLength, uint16_t *lpwOut, int nCapacity) override {
        if (lpszText == nullptr || lpwOut == nullptr || nCapacity <= 0) return 0;
        return ::MultiByteToWideChar(CP_OEMCP, 0, lpszText, nLength, reinterpret_cast<wchar_t *>(lpwOut), nCapacity);
    }

    int FromUtf16(const uint16_t *lpwText, int nLength, char *lpszOut, int nCapacity) override {
        if (lpwText == nullptr || lpszOut == nullptr || nCapacity <= 0) return 0;
        return ::WideCharToMultiByte(CP_OEMCP, 0, reinterpret_cast<const wchar_t *>(lpwText), nLength, lpszOut,
                                     nCapacity, nullptr, nullptr);
    }
};

OemCodePage g_oemCodePage;
Seam<CodePage> g_codePage(g_oemCodePage);

}  // namespace

CodePage &HostCodePage() { return g_codePage.Current(); }
CodePage *ReplaceCodePage(CodePage *lpCodePage) { return g_codePage.Replace(lpCodePage); }

}  // namespace qmx560::platform
