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

Status Upload(QMX560_HWND hWnd, HQMX560 hQMX560, int nTarget, int nIndex, const char *lpszPath,
              const char *lpszStatus, uint32_t dwSize, int nMode) {
    if (nMode != QMX560_UPLOAD_PLAIN && nMode != QMX560_UPLOAD_MVF && nMode != QMX560_UPLOAD_ADPCM)
        return Status::Error(QMX560USB_ERR_UNSUPPORTED);
    uint8_t abIndex[kLargestFileIndexSize];
    int nLen = PutFileIndex(abIndex, nIndex);
    Status status = AwaitAnswer(hQMX560, QMX560_SendCommand(hQMX560, nTarget, command::kRead, abIndex, nLen) != 0);
    if (status.Ok()) status = AwaitAnswer(hQMX560, true);
    if (!status.Ok()) return status;

    platform::HostFiles &files = platform::Files();
    char szTempFile[kTempPathSize];
    const char *lpszCreateFile = lpszPath;
    if (nMode != QMX560_UPLOAD_PLAIN && lpszPath != nullptr) {
        if (!files.CreateTempFile(QMX560_TEXT_TEMP_PREFIX, szTempFile, sizeof szTempFile)) {
            status = Status::System(files.LastError());
            SendTransferAbort(hQMX560);  // the device is about to send
            return status;
        }
        lpszCreateFile = szTempFile;
    }
    status = ReceiveIntoFile(hWnd, hQMX560, lpszCreateFile, IDS_UPLOADING, lpszStatus ? lpszStatus : lpszPath, nIndex,
                             dwSize);
    if (!status.Ok()) {
        if (lpszCreateFile == szTempFile) files.Delete(szTempFile);
        return status;
    }
    // No audio conversion exists here: the received bytes replace the caller's file whole.
    if (lpszCreateFile == szTempFile && !files.Move(szTempFile, lpszPath)) {
        status = Status::System(files.LastError());
        files.Delete(szTempFile);
        return status;
    }
    return Status::Success();
}

}  // namespace
}  // namespace qmx560

extern "C" QMX560USB_API int QMX560_Upload(QMX560_HWND hWnd, HQMX560 hQMX560, int nTarget, int nIndex,
                                           const char *lpszPath, const char *lpszStatus, unsigned int dwSize,
                                           int nMode) try {
    QMX560_EXPORT_ENTRY;
    using namespace qmx560;
    return Finish(Upload(hWnd, hQMX560, nTarget, nIndex, lpszPath, lpszStatus, dwSize, nMode));
} QMX560_BOUNDARY(0)
