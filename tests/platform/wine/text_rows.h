// text_rows.h - the Windows test programs' list of the text table's rows (each
// string's id and text), against which a module's string table is checked.
#pragma once

#include "qmx560_texts.h"

namespace qmx560::wine {

struct TextRow {
    unsigned int nId;
    const char *lpszText;
};
#define QMX560_TEST_ROW(id, text) {id, text},
inline constexpr TextRow kTexts[] = {QMX560_STRING_TABLE(QMX560_TEST_ROW)};
#undef QMX560_TEST_ROW

}  // namespace qmx560::wine
