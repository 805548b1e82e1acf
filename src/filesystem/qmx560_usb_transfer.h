// qmx560_usb_transfer.h - the bulk data loops every file, font and raw transfer
// shares: the send loop (host to device), the receive loop (device to host), the
// shrinking transfer buffer, and the abort request sent after a Cancel.
#pragma once

#include <cstdint>

#include "platform/host_files.h"
#include "qmx560usb.h"

namespace qmx560 {

// A host file opened to be sent, with its size; closed when the object goes.
class SourceFile {
public:
    SourceFile() = default;
    ~SourceFile();
    SourceFile(const SourceFile &) = delete;
    SourceFile &operator=(const SourceFile &) = delete;
    // Opens the file for reading, shared for reading: 0, or error 6 (platform code
    // in *lpdwFileError) when it cannot be opened or sized, or error 8 for 4 GiB or more.
    int Open(const char *lpszPath, uint32_t *lpdwFileError);
    platform::FileHandle Handle() const { return m_hFile; }
    uint32_t Size() const { return m_dwSize; }

private:
    platform::FileHandle m_hFile = platform::kInvalidFile;
    uint32_t m_dwSize = 0;
};

// Results of the loops: 0 all moved, QMX560USB_ERR_USB a transfer failed or the
// data stopped part-way, QMX560USB_ERR_WINDOWS the host file failed while every
// byte still moved, QMS560USB_ERR_USERBREAK Cancel was pressed (the abort request
// has been sent). Whenever the host file failed, its platform code is in
// *lpdwFileError (left alone otherwise; callers start it at 0).

// Sends dwSize bytes of an open host file in blocks of up to 16384 bytes, the last
// padded to a multiple of 512, under a progress window (title nTitleId, status
// text, index; a negative index shows none). A failed or short read of the host
// file stops the data and sends the abort request, so that the device never takes
// a file it did not receive whole for a complete one; it ends with error 4, since
// the device may hold the part it received (error 6 stays "nothing was sent").
int SendFileData(QMX560_HWND hOwner, HQMX560 hQMX560, platform::FileHandle hFile, int nTitleId,
                 const char *lpszStatus, int nIndex, uint32_t dwSize, uint32_t *lpdwFileError);

// Receives dwSize bytes into an open host file the same way. A failed write still
// consumes the device's remaining data, then reports the host file's error.
int ReceiveFileData(QMX560_HWND hOwner, HQMX560 hQMX560, platform::FileHandle hFile, int nTitleId,
                    const char *lpszStatus, int nIndex, uint32_t dwSize, uint32_t *lpdwFileError);

// Creates (or truncates) the host file lpszCreateFile and receives dwSize bytes into
// it; on any failure the file is deleted again. When the file cannot be created
// the device, which is about to send, is told to stop with the abort request.
int ReceiveIntoFile(QMX560_HWND hOwner, HQMX560 hQMX560, const char *lpszCreateFile, int nTitleId,
                    const char *lpszStatus, int nIndex, uint32_t dwSize, uint32_t *lpdwFileError);

// The vendor control request 40 01 00 00 00 00 00 00 that tells the device to stop
// the data phase; its outcome is not read.
void SendTransferAbort(HQMX560 hQMX560);

// Records a loop's result (0 records nothing): error 6 with the platform code, or
// the code itself. A host file's code that comes with another error (4 after the
// file failed mid-send) is recorded first, so that QMX560_GetWindowsError names it
// while the library error is that other one.
void RecordTransferError(int nError, uint32_t dwFileError);

}  // namespace qmx560
