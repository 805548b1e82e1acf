// qmx560_usb_upload.cpp - copying a file of the player to the host: the read
// command naming the file by its index, its two acknowledgements, and the bytes
// through the receive loop into the host file. Modes 1 and 2 receive into a
// temporary "$560" file that replaces the caller's path only once it is whole.
#include <cstring>

#include "common/qmx560_boundary.h"
#include "filesystem/qmx560_usb_transfer.h"
#include "platform/host_files.h"
#include "protocol/qmx560_usb_commands.h"
#include "protocol/qmx560_usb_dialect.h"
#include "protocol/qmx560_usb_packet.h"
#include "qmx560_texts.h"

namespace qmx560 {
namespace {

constexpr size_t kTempPathSize = 261;

int Upload(QMX560_HWND hWnd, HQMX560 hQMX560, int nTarget, int nIndex, const char *lpszPath,
           const char *lpszStatus, uint32_t dwSize, int nMode, uint32_t *lpdwFileError) {
    if (nMode != QMX560_UPLOAD_PLAIN && nMode != QMX560_UPLOAD_MVF && nMode != QMX560_UPLOAD_ADPCM)
        return QMX560USB_ERR_UNSUPPORTED;
    uint8_t abIndex[kLargestFileIndexSize];
    int nLen = PutFileIndex(abIndex, nIndex);
    Outcome outcome = AwaitAnswer(hQMX560, QMX560_SendCommand(hQMX560, nTarget, command::kRead, abIndex, nLen) != 0);
    if (outcome == Outcome::kAnswered) outcome = AwaitAnswer(hQMX560, true);
    if (outcome != Outcome::kAnswered) return static_cast<int>(outcome);

    platform::HostFiles &files = platform::Files();
    char szTempFile[kTempPathSize];
    const char *lpszCreateFile = lpszPath;
    if (nMode != QMX560_UPLOAD_PLAIN && lpszPath != nullptr) {
        if (!files.CreateTempFile(QMX560_TEXT_TEMP_PREFIX, szTempFile, sizeof szTempFile)) {
            *lpdwFileError = files.LastError();
            SendTransferAbort(hQMX560);  // the device is about to send
            return QMX560USB_ERR_WINDOWS;
        }
        lpszCreateFile = szTempFile;
    }
    int nError = ReceiveIntoFile(hWnd, hQMX560, lpszCreateFile, IDS_UPLOADING, lpszStatus ? lpszStatus : lpszPath,
                                 nIndex, dwSize, lpdwFileError);
    if (nError != 0) {
        if (lpszCreateFile == szTempFile) files.Delete(szTempFile);
        return nError;
    }
    // No audio conversion exists here: the received bytes replace the caller's file whole.
    if (lpszCreateFile == szTempFile && !files.Move(szTempFile, lpszPath)) {
        *lpdwFileError = files.LastError();
        files.Delete(szTempFile);
        return QMX560USB_ERR_WINDOWS;
    }
    return 0;
}

}  // namespace
}  // namespace qmx560

extern "C" QMX560USB_API int QMX560_Upload(QMX560_HWND hWnd, HQMX560 hQMX560, int nTarget, int nIndex,
                                           const char *lpszPath, const char *lpszStatus, unsigned int dwSize,
                                           int nMode) try {
    QMX560_EXPORT_ENTRY;
    using namespace qmx560;
    uint32_t dwFileError = 0;
    int nError = Upload(hWnd, hQMX560, nTarget, nIndex, lpszPath, lpszStatus, dwSize, nMode, &dwFileError);
    RecordTransferError(nError, dwFileError);
    return nError == 0 ? 1 : 0;
} QMX560_BOUNDARY(0)
