// messages.cpp - putting values into the client's texts, and the text and the exit
// code for each library error (see messages.h).
#include "messages.h"

#include <cstdio>
#include <cstring>

#include "qmx560usb.h"
#include "qmx560_texts.h"
#include "cli_support.h"

namespace qmx560::cli {

// Walks the pattern once and never rescans what it inserts, so a value such as "50%1.mp3" comes
// out unchanged. With the values {"a", "b"}, "%2: %1 100%%" gives "b: a 100%".
std::string Text(const char *lpszPattern, std::initializer_list<std::string> values) {
    std::string strOut;
    for (const char *p = lpszPattern; *p != '\0'; ++p) {
        // Looking at p[1] is in bounds even when '%' ends the pattern: it is then the terminating
        // null, and the '%' is copied as it stands.
        if (*p == '%' && p[1] == '%') {
            strOut += '%';
            ++p;
        } else if (*p == '%' && p[1] >= '1' && p[1] <= '9') {
            size_t n = static_cast<size_t>(p[1] - '1');
            // A placeholder with no value behind it, such as %3 with two values, puts in nothing.
            if (n < values.size()) strOut += *(values.begin() + n);
            ++p;
        } else {
            strOut += *p;
        }
    }
    return strOut;
}

int ExitCodeForError(int nError) {
    switch (nError) {
    case QMX560USB_ERR_NONE:
        return kExitTransfer;  // a failure that recorded no reason
    case QMX560USB_ERR_DEVICEDRIVER_OPEN:
    case QMX560USB_ERR_DEVICEDRIVER_VERSION:
    case QMX560USB_ERR_DEVICE_OPEN:
        return kExitNoPlayer;
    case QMX560USB_ERR_USB:
    case QMX560USB_ERR_MEMORY_ALLOC:
        return kExitTransfer;
    case QMX560USB_ERR_WINDOWS:
    case QMX560USB_ERR_FILE_TOOBIG:
        return kExitHostFile;
    case QMS560USB_ERR_USERBREAK:
        return kExitInterrupted;
    // Every code without a case of its own counts as a refusal, so a new library error lands here
    // until it is given one.
    default:
        return kExitRefused;
    }
}

// The table expands to one case per entry, so two entries with the same id do not compile. An id
// outside the table gives null, which callers test before building a string.
const char *TableText(int nId) {
    switch (nId) {
#define QMX560_CLI_TEXT(id, text) \
    case id:                      \
        return text;
        QMX560_STRING_TABLE(QMX560_CLI_TEXT)
#undef QMX560_CLI_TEXT
    default:
        return nullptr;
    }
}

namespace {

// The result is cut to 63 characters if the format and number need more.
std::string Printf(const char *lpszFormat, int nValue) {
    char szText[64];
    std::snprintf(szText, sizeof szText, lpszFormat, nValue);
    return szText;
}

}  // namespace

std::string ErrorText(int nError, int nInternalError, unsigned int dwWindowsError) {
    if (nError == QMX560USB_ERR_NONE) return QMX560_TEXT_NO_ERROR;
    if (nError == QMX560USB_ERR_INTERNAL) {
        std::string strText = TableText(QMX560USB_ERR_INTERNAL);
        const char *lpszName = TableText(IDS_INTERNAL_BASE + nInternalError);
        // The sign matters as well as the look-up: -1 would reach the id just below
        // IDS_INTERNAL_BASE, which may belong to an unrelated text.
        if (lpszName != nullptr && nInternalError >= 0)
            return strText + QMX560_TEXT_NAME_SEPARATOR + lpszName;
        return strText + Printf(QMX560_TEXT_INTERNAL_CODE, nInternalError);
    }
    if (nError == QMX560USB_ERR_WINDOWS) {
        // The code is read as an errno value; 0 means that none was recorded, and strerror is not
        // asked.
        const char *lpszSystem = dwWindowsError != 0 ? std::strerror(static_cast<int>(dwWindowsError)) : nullptr;
        return lpszSystem != nullptr ? lpszSystem : QMX560_TEXT_NO_SYSTEM_TEXT;
    }
    const char *lpszText = TableText(nError);
    if (lpszText != nullptr) return lpszText;
    return Printf(QMX560_TEXT_UNKNOWN_ERROR, nError);
}

}  // namespace qmx560::cli
