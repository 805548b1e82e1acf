// texts_win32.cpp - the texts seam on Windows: strings are loaded with LoadStringA
// from the string table of the library's own module (the resource script builds
// it from resources/qmx560_texts.h, the same table the other builds compile in).
#include "platform/module.h"
#include "platform/seam.h"
#include "platform/texts.h"
#include "platform/win32/win32_api.h"

namespace qmx560::platform {
namespace {

class ModuleTexts final : public Texts {
public:
    int Load(unsigned int nId, char *lpszBuffer, int nSize) override {
        if (lpszBuffer == nullptr || nSize < 1) return 0;
        lpszBuffer[0] = '\0';
        int nCopied = ::LoadStringA(g_hModule, nId, lpszBuffer, nSize);
        if (nCopied <= 0) {
            lpszBuffer[0] = '\0';
            return 0;
        }
        return nCopied;
    }
};

ModuleTexts g_moduleTexts;
Seam<Texts> g_texts(g_moduleTexts);

}  // namespace

Texts &StringTable() { return g_texts.Current(); }
Texts *ReplaceStringTable(Texts *lpTexts) { return g_texts.Replace(lpTexts); }

}  // namespace qmx560::platform
