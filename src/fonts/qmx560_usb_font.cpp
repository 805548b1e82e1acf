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

Status DownloadFont(QMX560_HWND hWnd, HQMX560 hQMX560, const char *lpszPath) {
    size_t nPathLen = lpszPath != nullptr ? std::strlen(lpszPath) : 0;
    std::unique_ptr<uint8_t[]> payload(new (std::nothrow) uint8_t[2 * nPathLen + 5]);
    if (!payload) return Status::Error(QMX560USB_ERR_MEMORY_ALLOC);
    SourceFile file;
    Status status = file.Open(lpszPath);
    if (!status.Ok()) return status;
    if (g_dwFirmwareVersion < kVersion1_3) return Status::Error(QMX560USB_ERR_UNSUPPORTED);
    const char *lpszName = FileNamePart(lpszPath);
    int nNameLen = static_cast<int>(std::strlen(lpszName));
    int nAnnouncement = nNameLen + kFontSizeFieldSize;
    // The announcement must fit one packet.
    if (nAnnouncement > kLargestFontAnnouncement) return Status::Error(QMS560USB_ERR_INVALID_FILENAME);
    std::memcpy(payload.get(), lpszName, static_cast<size_t>(nNameLen));
    PutBE32(payload.get() + nNameLen, file.Size());
    status = AwaitAnswer(hQMX560, QMX560_SendCommand(hQMX560, kFontTarget, command::kWrite, payload.get(), nAnnouncement) != 0);
    if (!status.Ok()) return status;
    return SendFileData(hWnd, hQMX560, file.Handle(), IDS_FONT_DOWNLOADING, lpszPath, -1, file.Size());
}

// The font information into *lpInfo (when not null): error 4 for no answer or an
// answer of impossible length, the device's refusal otherwise.
Status GetFontInfo(HQMX560 hQMX560, QMX560_FONTINFO *lpInfo) {
    if (!QMX560_SendCommand(hQMX560, kFontTarget, command::kFontInfo, nullptr, 0) || !RecvPacket(hQMX560))
        return Status::Error(QMX560USB_ERR_USB);
    Status status = CheckResponse(g_abPacket);
    if (!status.Ok()) return status;
    // Read as 16 bits whatever the firmware; never past the packet's end.
    int nLength = GetBE16(g_abPacket + kLengthOffset);
    if (nLength < kShortestFontInfo || nLength > kLongestFontInfo) return Status::Error(QMX560USB_ERR_USB);
    if (lpInfo == nullptr) return Status::Success();
    int nName = FontSizeOffset(nLength) - kFontNameOffset;
    if (nName > kLongestFontName) nName = kLongestFontName;
    int i = 0;
    for (; i < nName && g_abPacket[kFontNameOffset + i] != 0; ++i)
        lpInfo->szFontName[i] = static_cast<char>(g_abPacket[kFontNameOffset + i]);
    for (; i < nName; ++i) lpInfo->szFontName[i] = '\0';
    lpInfo->szFontName[nName] = '\0';
    lpInfo->dwFontSize = GetBE32(g_abPacket + FontSizeOffset(nLength));
    return Status::Success();
}

}  // namespace
}  // namespace qmx560

using namespace qmx560;

extern "C" {

QMX560USB_API int QMX560_DownloadFont(QMX560_HWND hWnd, HQMX560 hQMX560, const char *lpszPath) try {
    QMX560_EXPORT_ENTRY;
    return Finish(DownloadFont(hWnd, hQMX560, lpszPath));
} QMX560_BOUNDARY(0)

QMX560USB_API int QMX560_GetFontInfo(HQMX560 hQMX560, QMX560_FONTINFO *lpInfo) try {
    QMX560_EXPORT_ENTRY;
    return Finish(GetFontInfo(hQMX560, lpInfo));
} QMX560_BOUNDARY(0)

QMX560USB_API int QMX560_EraseFont(HQMX560 hQMX560) try {
    QMX560_EXPORT_ENTRY;
    if (!QMX560_SendCommand(hQMX560, kFontTarget, command::kErase, nullptr, 0) || !RecvPacket(hQMX560))
        return Finish(Status::Error(QMX560USB_ERR_USB));
    return Finish(CheckResponse(g_abPacket));
} QMX560_BOUNDARY(0)

QMX560USB_API int QMX560_UploadFont(QMX560_HWND hWnd, HQMX560 hQMX560, const char *lpszPath, const char *lpszStatus,
                                    unsigned int dwSize) try {
    QMX560_EXPORT_ENTRY;
    Status status = AwaitAnswer(hQMX560, QMX560_SendCommand(hQMX560, kFontTarget, command::kRead, nullptr, 0) != 0);
    if (status.Ok())
        status = ReceiveIntoFile(hWnd, hQMX560, lpszPath, IDS_FONT_UPLOADING, lpszStatus ? lpszStatus : lpszPath, -1,
                                 dwSize);
    return Finish(status);
} QMX560_BOUNDARY(0)

}  // extern "C"
