// texts.cpp - the string table compiled in from resources/qmx560_texts.h, and the
// texts seam that loads from it on every platform without resource loading.
#include "platform/texts.h"

#include <cstring>

#include "platform/seam.h"
#include "qmx560_texts.h"

namespace qmx560::platform {
namespace {

// Answers string lookups from a constant table built at compile time, searched by id from front to
// back. Load copies the text found into the caller's buffer. Outside Windows, a seam serves that
// loader as the default behind StringTable.
struct TextRow {
    unsigned int nId;
    const char *lpszText;
};

#define QMX560_TEXT_ROW(id, text) {id, text},
constexpr TextRow kTable[] = {QMX560_STRING_TABLE(QMX560_TEXT_ROW)};
#undef QMX560_TEXT_ROW

class CompiledTexts final : public Texts {
public:
    int Load(unsigned int nId, char *lpszBuffer, int nSize) override {
        if (lpszBuffer == nullptr || nSize < 1) return 0;
        const char *lpszText = FindText(nId);
        // An unknown id still leaves a terminated empty string, so the buffer can be read even if
        // the 0 is ignored.
        if (lpszText == nullptr) {
            lpszBuffer[0] = '\0';
            return 0;
        }
        size_t nCopy = std::strlen(lpszText);
        // One byte is kept for the terminator: with nSize 4, "Hello" is cut to "Hel" and 3 is
        // returned.
        if (nCopy > static_cast<size_t>(nSize - 1)) nCopy = static_cast<size_t>(nSize - 1);
        std::memcpy(lpszBuffer, lpszText, nCopy);
        lpszBuffer[nCopy] = '\0';
        return static_cast<int>(nCopy);
    }
};

#if !defined(_WIN32)
CompiledTexts g_compiledTexts;
Seam<Texts> g_texts(g_compiledTexts);
#endif

}  // namespace

const char *FindText(unsigned int nId) {
    for (const TextRow &row : kTable)
        if (row.nId == nId) return row.lpszText;
    return nullptr;
}

#if !defined(_WIN32)
Texts &StringTable() { return g_texts.Current(); }
Texts *ReplaceStringTable(Texts *lpTexts) { return g_texts.Replace(lpTexts); }
#endif

}  // namespace qmx560::platform
