// qmx560_usb_transfer.h - the bulk data loops every file, font and raw transfer
// shares: the send loop (host to device), the receive loop (device to host), the
// shrinking transfer buffer, and the abort request sent after a Cancel.
#pragma once

#include <cstdint>

#include "common/qmx560_status.h"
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
    // Opens the file for reading, shared for reading: error 6 with the platform code
    // when it cannot be opened or sized, error 8 for 4 GiB or more.
    Status Open(const char *lpszPath);
    platform::FileHandle Handle() const { return m_hFile; }
    uint32_t Size() const { return m_dwSize; }

private:
    platform::FileHandle m_hFile = platform::kInvalidFile;
    uint32_t m_dwSize = 0;
};

// Results of the loops: success all moved, error 4 a transfer failed or the data
// stopped part-way, error 6 the host file failed while every byte still moved,
// error 3 Cancel was pressed (the abort request has been sent). Whenever the host
// file failed, the status keeps its platform code, also under error 4, so that
// QMX560_GetWindowsError names it while the library error is the other one.

// Sends dwSize bytes of an open host file in blocks of up to 16384 bytes, the last
// padded to a multiple of 512, under a progress window (title nTitleId, status
// text, index; a negative index shows none). A failed or short read of the host
// file stops the data and sends the abort request, so that the device never takes
// a file it did not receive whole for a complete one; it ends with error 4, since
// the device may hold the part it received (error 6 stays "nothing was sent").
Status SendFileData(QMX560_HWND hOwner, HQMX560 hQMX560, platform::FileHandle hFile, int nTitleId,
                    const char *lpszStatus, int nIndex, uint32_t dwSize);

// Receives dwSize bytes into an open host file the same way. A failed write still
// consumes the device's remaining data, then reports the host file's error.
Status ReceiveFileData(QMX560_HWND hOwner, HQMX560 hQMX560, platform::FileHandle hFile, int nTitleId,
                       const char *lpszStatus, int nIndex, uint32_t dwSize);

// Creates (or truncates) the host file lpszCreateFile and receives dwSize bytes into
// it; on any failure the file is deleted again. When the file cannot be created
// the device, which is about to send, is told to stop with the abort request.
Status ReceiveIntoFile(QMX560_HWND hOwner, HQMX560 hQMX560, const char *lpszCreateFile, int nTitleId,
                       const char *lpszStatus, int nIndex, uint32_t dwSize);

// The vendor control request 40 01 00 00 00 00 00 00 that tells the device to stop
// the data phase; its outcome is not read.
void SendTransferAbort(HQMX560 hQMX560);

// A transfer's ending as a status: nError 0 success; error 6 with the host file's
// code (0: the platform's last one); another error with the file's code kept when
// the file failed (dwFileError not 0).
Status TransferStatus(int nError, uint32_t dwFileError);

}  // namespace qmx560
