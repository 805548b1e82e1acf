// texts.h - the texts seam: the library's string table, loaded by id the way
// LoadStringA does (Windows: the module's resources; elsewhere the same table
// compiled in from resources/qmx560_texts.h).
#pragma once

namespace qmx560::platform {

class Texts {
public:
    virtual ~Texts() = default;
    // Copies string nId, cut to nSize - 1 characters and NUL-terminated; returns the
    // characters copied, 0 when there is no such string (or nSize is below 1).
    virtual int Load(unsigned int nId, char *lpszBuffer, int nSize) = 0;
};

Texts &StringTable();
Texts *ReplaceStringTable(Texts *lpTexts);

// The compiled-in table itself: the text of an id, or null.
const char *FindText(unsigned int nId);

}  // namespace qmx560::platform
