// qmx560_usb_download.cpp - copying a host file to the player: the write command
// that announces its name (a short name before firmware 1.3, name records from
// 1.3), time stamp and size, the acknowledgement with the new file's index, and
// the file's bytes through the send loop.
#include <cstring>
#include <memory>

#include "common/bytes.h"
#include "common/qmx560_assert.h"
#include "common/qmx560_boundary.h"
#include "filesystem/qmx560_usb_fname.h"
#include "filesystem/qmx560_usb_transfer.h"
#include "platform/clock.h"
#include "platform/host_files.h"
#include "protocol/qmx560_usb_commands.h"
#include "protocol/qmx560_usb_dialect.h"
#include "protocol/qmx560_usb_packet.h"
#include "qmx560_texts.h"

namespace qmx560 {
namespace {

// The announcement of firmware before 1.3: the short name text, then the date and
// time (FAT packed, little-endian) and the size (big-endian) behind it.
constexpr int kAnnounceDateOffset = 0;
constexpr int kAnnounceTimeOffset = 2;
constexpr int kAnnounceSizeOffset = 4;
constexpr int kAnnounceTrailerSize = 8;

// Announces the file.
Status Announce(HQMX560 hQMX560, int nTarget, const char *lpszPath, uint32_t dwSize) {
    if (g_dwFirmwareVersion < kVersion1_3) {
        char szShortFileName[kShortNameSize];
        if (!MakeShortFileName(nTarget, lpszPath, szShortFileName, nullptr).Ok())
            return Status::Error(QMS560USB_ERR_INVALID_FILENAME);
        int nLen = static_cast<int>(std::strlen(szShortFileName));
        static_assert(kShortNameSize == 8 + 3 + 2);  // the assertion's established text spells it out
        if (!QMX560_ASSERT(nLen < (8 + 3 + 2))) return Status::Error(QMS560USB_ERR_INVALID_FILENAME);
        platform::LocalTime now = platform::Time().Now();
        uint8_t abPayload[kShortNameSize - 1 + kAnnounceTrailerSize];
        std::memcpy(abPayload, szShortFileName, static_cast<size_t>(nLen));
        uint8_t *lpTrailer = abPayload + nLen;
        PutLE16(lpTrailer + kAnnounceDateOffset,
                ((now.wYear - 1980u) & 0x7F) << 9 | (now.wMonth & 0x0Fu) << 5 | (now.wDay & 0x1Fu));
        PutLE16(lpTrailer + kAnnounceTimeOffset,
                (now.wHour & 0x1Fu) << 11 | (now.wMinute & 0x3Fu) << 5 | ((now.wSecond >> 1) & 0x1Fu));
        PutBE32(lpTrailer + kAnnounceSizeOffset, dwSize);
        return QMX560_SendCommand(hQMX560, nTarget, command::kWrite, abPayload, nLen + kAnnounceTrailerSize)
                   ? Status::Success()
                   : Status::Error(QMX560USB_ERR_USB);
    }
    int nEntryCount = 0;
    Status built = Status::Success();
    std::unique_ptr<uint8_t[]> records(BuildNameRecords(nTarget, lpszPath, &nEntryCount, 0, &built));
    if (!records) return built;  // a name refused (13), or no memory (7)
    PutLE32(records.get() + (nEntryCount - 1) * kSlotSize + kSlotFileSizeOffset, dwSize);
    return QMX560_SendCommandIrregular(hQMX560, nTarget, command::kWrite, kNameRecordsHeaderLength, nullptr, 0,
                                       records.get(), nEntryCount * kSlotSize)
               ? Status::Success()
               : Status::Error(QMX560USB_ERR_USB);
}

Status Download(QMX560_HWND hWnd, HQMX560 hQMX560, int nTarget, const char *lpszPath) {
    SourceFile file;
    Status status = file.Open(lpszPath);
    if (status.Ok()) status = Announce(hQMX560, nTarget, lpszPath, file.Size());
    if (!status.Ok()) return status;
    status = AwaitAnswer(hQMX560, true);
    // A refusal of the announcement: a full medium when the device says it is out of memory.
    if (status.HasDeviceCode())
        return status.WithError(status.DeviceCode() == QMX560INT_ERR_OUT_OF_MEMORY ? QMX560USB_ERR_DISKFULL
                                                                                  : QMX560USB_ERR_INTERNAL);
    if (!status.Ok()) return status;
    // The index is taken before the window is created: creating it overwrites the packet buffer.
    int nIndex = g_dwFirmwareVersion < kVersion1_3 ? g_abPacket[kAnswerIndexOffset]
                                                   : GetBE16(g_abPacket + kAnswerIndexOffset);
    return SendFileData(hWnd, hQMX560, file.Handle(), IDS_DOWNLOADING, lpszPath, nIndex, file.Size());
}

}  // namespace
}  // namespace qmx560

extern "C" QMX560USB_API int QMX560_Download(QMX560_HWND hWnd, HQMX560 hQMX560, int nTarget, const char *lpszPath) try {
    QMX560_EXPORT_ENTRY;
    using namespace qmx560;
    return Finish(Download(hWnd, hQMX560, nTarget, lpszPath));
} QMX560_BOUNDARY(0)
