// qmx560_usb_disperror.cpp - the error display: the text of an error (its name,
// the device-internal name, or the system's text for a host-file error), built
// apart from the message box that shows it, and the same text handed to hosts
// without windows (QMX560_GetErrorText).
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "common/qmx560_boundary.h"
#include "errors/qmx560_usb_error.h"
#include "platform/host_files.h"
#include "platform/texts.h"
#include "platform/window_layer.h"
#include "qmx560_texts.h"

namespace qmx560 {
namespace {

constexpr size_t kTextSize = 512;
constexpr int kNameSize = 64;
constexpr int kString5Limit = 500;

// Appends lpszMore to the text, cut so that the whole stays within dwSize.
void Append(char *lpszText, size_t dwSize, const char *lpszMore) {
    size_t nUsed = std::strlen(lpszText);
    if (nUsed + 1 >= dwSize) return;
    size_t nCopy = std::strlen(lpszMore);
    if (nCopy > dwSize - 1 - nUsed) nCopy = dwSize - 1 - nUsed;
    std::memcpy(lpszText + nUsed, lpszMore, nCopy);
    lpszText[nUsed + nCopy] = '\0';
}

int LoadString(unsigned int nId, char *lpszBuffer, int nSize) {
    return platform::StringTable().Load(nId, lpszBuffer, nSize);
}

}  // namespace

void FormatWindowsErrorText(uint32_t dwWindowsError, char *lpszText, size_t dwSize) {
    if (lpszText == nullptr || dwSize == 0) return;
    platform::HostFiles &files = platform::Files();
    if (dwWindowsError == 0) dwWindowsError = files.LastError();
    if (!files.ErrorText(dwWindowsError, lpszText, dwSize)) std::snprintf(lpszText, dwSize, "%s", QMX560_TEXT_NO_SYSTEM_TEXT);
}

void BuildErrorText(int nError, uint32_t dwWindowsError, char *lpszText, size_t dwSize) {
    if (lpszText == nullptr || dwSize == 0) return;
    lpszText[0] = '\0';
    if (nError == 0) nError = QMX560_GetError();
    int nSize = dwSize > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(dwSize);

    switch (nError) {
    case QMX560USB_ERR_NONE:
        std::snprintf(lpszText, dwSize, "%s", QMX560_TEXT_NO_ERROR);
        return;
    case QMX560USB_ERR_INTERNAL: {
        int nInternal = QMX560_GetInternalError();
        std::unique_ptr<char[]> name(new (std::nothrow) char[kNameSize]);
        LoadString(QMX560USB_ERR_INTERNAL, lpszText, nSize);
        if (name && LoadString(IDS_INTERNAL_BASE + static_cast<unsigned int>(nInternal), name.get(), kNameSize) > 0) {
            Append(lpszText, dwSize, QMX560_TEXT_NAME_SEPARATOR);
            Append(lpszText, dwSize, name.get());
        } else {
            LoadString(QMX560USB_ERR_INTERNAL, lpszText, nSize < kString5Limit ? nSize : kString5Limit);
            char szCode[32];
            std::snprintf(szCode, sizeof szCode, QMX560_TEXT_INTERNAL_CODE, nInternal);
            Append(lpszText, dwSize, szCode);
        }
        return;
    }
    case QMX560USB_ERR_WINDOWS:
        FormatWindowsErrorText(dwWindowsError, lpszText, dwSize);
        return;
    default:
        if (nError < 0 || LoadString(static_cast<unsigned int>(nError), lpszText, nSize) == 0)
            std::snprintf(lpszText, dwSize, QMX560_TEXT_UNKNOWN_ERROR, nError);
        return;
    }
}

}  // namespace qmx560

extern "C" QMX560USB_API void QMX560_DispError(QMX560_HWND hWnd, int nError, unsigned int dwWindowsError) try {
    QMX560_EXPORT_ENTRY;
    using namespace qmx560;
    // The system's last error is read before anything else can change it.
    if (dwWindowsError == 0) dwWindowsError = platform::Files().LastError();
    std::unique_ptr<char[]> text(new (std::nothrow) char[kTextSize]);
    if (!text) return;
    BuildErrorText(nError, dwWindowsError, text.get(), kTextSize);
    platform::Windows().MessageBox(hWnd, text.get(), nullptr,
                                   platform::kMbOk | platform::kMbIconError | platform::kMbTaskModal);
} QMX560_BOUNDARY_QUIET_VOID

extern "C" QMX560USB_API int QMX560_GetErrorText(char *lpszBuffer, int nSize) try {
    QMX560_EXPORT_ENTRY;
    using namespace qmx560;
    // The text the display shows for the recorded state, at the display's own size.
    char szText[kTextSize];
    BuildErrorText(0, QMX560_GetWindowsError(), szText, sizeof szText);
    size_t dwLength = std::strlen(szText);
    if (lpszBuffer != nullptr && nSize > 0) {
        size_t dwCopy = dwLength < static_cast<size_t>(nSize) ? dwLength : static_cast<size_t>(nSize) - 1;
        std::memcpy(lpszBuffer, szText, dwCopy);
        lpszBuffer[dwCopy] = '\0';
    }
    return static_cast<int>(dwLength);
} QMX560_BOUNDARY_QUIET(0)
