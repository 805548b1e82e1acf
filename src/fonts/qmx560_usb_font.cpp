// qmx560_usb_font.cpp - the player's one font (target "U"): send a font file,
// read the font's name and size, erase it, and read it back into a host file.
// The library never looks inside a font: its bytes travel as they are.
#include "fonts/qmx560_usb_font.h"

#include <cstring>
#include <memory>
#include <new>

#include "common/bytes.h"
#include "common/qmx560_boundary.h"
#include "filesystem/qmx560_usb_fname.h"
#include "filesystem/qmx560_usb_transfer.h"
#include "platform/host_files.h"
#include "protocol/qmx560_usb_commands.h"
#include "protocol/qmx560_usb_dialect.h"
#include "protocol/qmx560_usb_packet.h"
#include "qmx560_texts.h"

namespace qmx560 {
namespace {

constexpr int kFontTarget = QMX560_TARGET_U;
constexpr int kLongestFontName = sizeof QMX560_FONTINFO{}.szFontName - 1;

int DownloadFont(QMX560_HWND hWnd, HQMX560 hQMX560, const char *lpszPath, uint32_t *lpdwFileError) {
    size_t nPathLen = lpszPath != nullptr ? std::strlen(lpszPath) : 0;
    std::unique_ptr<uint8_t[]> payload(new (std::nothrow) uint8_t[2 * nPathLen + 5]);
    if (!payload) return QMX560USB_ERR_MEMORY_ALLOC;
    SourceFile file;
    int nError = file.Open(lpszPath, lpdwFileError);
    if (nError != 0) return nError;
    if (g_dwFirmwareVersion < kVersion1_3) return QMX560USB_ERR_UNSUPPORTED;
    const char *lpszName = FileNamePart(lpszPath);
    int nNameLen = static_cast<int>(std::strlen(lpszName));
    int nAnnouncement = nNameLen + kFontSizeFieldSize;
    if (nAnnouncement > kLargestFontAnnouncement) return QMS560USB_ERR_INVALID_FILENAME;  // must fit one packet
    std::memcpy(payload.get(), lpszName, static_cast<size_t>(nNameLen));
    PutBE32(payload.get() + nNameLen, file.Size());
    nError = static_cast<int>(
        AwaitAnswer(hQMX560, QMX560_SendCommand(hQMX560, kFontTarget, command::kWrite, payload.get(), nAnnouncement) != 0));
    if (nError == 0)
        nError = SendFileData(hWnd, hQMX560, file.Handle(), IDS_FONT_DOWNLOADING, lpszPath, -1, file.Size(),
                              lpdwFileError);
    return nError;
}

}  // namespace
}  // namespace qmx560

using namespace qmx560;

extern "C" {

QMX560USB_API int QMX560_DownloadFont(QMX560_HWND hWnd, HQMX560 hQMX560, const char *lpszPath) try {
    QMX560_EXPORT_ENTRY;
    uint32_t dwFileError = 0;
    int nError = DownloadFont(hWnd, hQMX560, lpszPath, &dwFileError);
    RecordTransferError(nError, dwFileError);
    return nError == 0 ? 1 : 0;
} QMX560_BOUNDARY(0)

QMX560USB_API int QMX560_GetFontInfo(HQMX560 hQMX560, QMX560_FONTINFO *lpInfo) try {
    QMX560_EXPORT_ENTRY;
    if (!QMX560_SendCommand(hQMX560, kFontTarget, command::kFontInfo, nullptr, 0) || !RecvPacket(hQMX560)) {
        QMX560_SetError(QMX560USB_ERR_USB);
        return 0;
    }
    if (!CheckResponse(g_abPacket)) return 0;
    // Read as 16 bits whatever the firmware; never past the packet's end.
    int nLength = GetBE16(g_abPacket + kLengthOffset);
    if (nLength < kShortestFontInfo || nLength > kLongestFontInfo) {
        QMX560_SetError(QMX560USB_ERR_USB);
        return 0;
    }
    if (lpInfo == nullptr) return 1;
    int nName = FontSizeOffset(nLength) - kFontNameOffset;
    if (nName > kLongestFontName) nName = kLongestFontName;
    int i = 0;
    for (; i < nName && g_abPacket[kFontNameOffset + i] != 0; ++i)
        lpInfo->szFontName[i] = static_cast<char>(g_abPacket[kFontNameOffset + i]);
    for (; i < nName; ++i) lpInfo->szFontName[i] = '\0';
    lpInfo->szFontName[nName] = '\0';
    lpInfo->dwFontSize = GetBE32(g_abPacket + FontSizeOffset(nLength));
    return 1;
} QMX560_BOUNDARY(0)

QMX560USB_API int QMX560_EraseFont(HQMX560 hQMX560) try {
    QMX560_EXPORT_ENTRY;
    if (!QMX560_SendCommand(hQMX560, kFontTarget, command::kErase, nullptr, 0) || !RecvPacket(hQMX560)) {
        QMX560_SetError(QMX560USB_ERR_USB);
        return 0;
    }
    return CheckResponse(g_abPacket);
} QMX560_BOUNDARY(0)

QMX560USB_API int QMX560_UploadFont(QMX560_HWND hWnd, HQMX560 hQMX560, const char *lpszPath, const char *lpszStatus,
                                    unsigned int dwSize) try {
    QMX560_EXPORT_ENTRY;
    uint32_t dwFileError = 0;
    int nError = static_cast<int>(AwaitAnswer(hQMX560, QMX560_SendCommand(hQMX560, kFontTarget, command::kRead, nullptr, 0) != 0));
    if (nError == 0)
        nError = ReceiveIntoFile(hWnd, hQMX560, lpszPath, IDS_FONT_UPLOADING, lpszStatus ? lpszStatus : lpszPath, -1,
                                 dwSize, &dwFileError);
    RecordTransferError(nError, dwFileError);
    return nError == 0 ? 1 : 0;
} QMX560_BOUNDARY(0)

}  // extern "C"
