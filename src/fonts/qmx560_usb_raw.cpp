// qmx560_usb_raw.cpp - raw medium contents into a host file: the range command
// ("A" by logical, "B" by physical address) with start and end as 16-bit numbers,
// its answer, and the bytes through the receive loop.
#include "common/bytes.h"
#include "common/qmx560_boundary.h"
#include "filesystem/qmx560_usb_transfer.h"
#include "protocol/qmx560_usb_commands.h"
#include "protocol/qmx560_usb_packet.h"
#include "qmx560_texts.h"

namespace qmx560 {
namespace {

// The range: start and end, each big-endian 16-bit.
constexpr int kRawStartOffset = 0;
constexpr int kRawEndOffset = 2;
// Both numbers fill the payload completely, so their offsets and this size must change together.
constexpr int kRawRangeSize = 4;

}  // namespace

// Shared by the three exported calls, which differ only in how they choose bSubCode. The file is
// received only after the device has accepted the range, so a refusal returns before
// ReceiveIntoFile is called. dwSize is passed on as given and is not derived from dwCount.
Status UploadRawDataWorker(QMX560_HWND hWnd, HQMX560 hQMX560, int nTarget, uint32_t dwStart, uint32_t dwCount,
                           const char *lpszPath, const char *lpszStatus, uint32_t dwSize, uint8_t bSubCode) {
    uint8_t abPayload[kRawRangeSize];
    // Only the low 16 bits of the start are sent.
    PutBE16(abPayload + kRawStartOffset, dwStart & 0xFFFF);
    // The end is the first number after the range: start 0x100 with count 0x20 sends 0x120. The
    // sum is cut to 16 bits too, so 0xFFF0 plus 0x10 goes out as 0.
    PutBE16(abPayload + kRawEndOffset, (dwStart + dwCount) & 0xFFFF);
    // A failed send is handed to AwaitAnswer as false, so both kinds of failure come back in one
    // status.
    Status status = AwaitAnswer(hQMX560, QMX560_SendCommand(hQMX560, nTarget, bSubCode, abPayload, kRawRangeSize) != 0);
    if (status.Ok())
        status = ReceiveIntoFile(hWnd, hQMX560, lpszPath, IDS_FONT_UPLOADING, lpszStatus ? lpszStatus : lpszPath, -1,
                                 dwSize);
    // Holds the command's failure if the range was not accepted, otherwise the result of the
    // receive loop.
    return status;
}

}  // namespace qmx560

using namespace qmx560;

extern "C" {

// Any nonzero bLogical selects logical addressing, and 0 selects physical.
QMX560USB_API int QMX560_UploadRawData(QMX560_HWND hWnd, HQMX560 hQMX560, int nTarget, unsigned int dwStart,
                                       unsigned int dwCount, const char *lpszPath, const char *lpszStatus,
                                       unsigned int dwSize, int bLogical) try {
    QMX560_EXPORT_ENTRY;
    return Finish(UploadRawDataWorker(hWnd, hQMX560, nTarget, dwStart, dwCount, lpszPath, lpszStatus, dwSize,
                                      bLogical ? command::kRawLogical : command::kRawPhysical));
} QMX560_BOUNDARY(0)

QMX560USB_API int QMX560_UploadRawDataLogical(QMX560_HWND hWnd, HQMX560 hQMX560, int nTarget, unsigned int dwStart,
                                              unsigned int dwCount, const char *lpszPath, const char *lpszStatus,
                                              unsigned int dwSize) try {
    QMX560_EXPORT_ENTRY;
    return Finish(UploadRawDataWorker(hWnd, hQMX560, nTarget, dwStart, dwCount, lpszPath, lpszStatus, dwSize,
                                      command::kRawLogical));
} QMX560_BOUNDARY(0)

QMX560USB_API int QMX560_UploadRawDataPhysical(QMX560_HWND hWnd, HQMX560 hQMX560, int nTarget, unsigned int dwStart,
                                               unsigned int dwCount, const char *lpszPath, const char *lpszStatus,
                                               unsigned int dwSize) try {
    QMX560_EXPORT_ENTRY;
    return Finish(UploadRawDataWorker(hWnd, hQMX560, nTarget, dwStart, dwCount, lpszPath, lpszStatus, dwSize,
                                      command::kRawPhysical));
} QMX560_BOUNDARY(0)

}  // extern "C"
