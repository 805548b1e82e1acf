// qmx560_usb_transfer.cpp - the bulk data loops, the transfer buffer that shrinks
// under memory pressure down to the packet buffer, and the abort request.
#include "filesystem/qmx560_usb_transfer.h"

#include <cstring>
#include <new>

#include "common/qmx560_assert.h"
#include "connection/transport.h"
#include "platform/clock.h"
#include "progress/qmx560_usb_progress.h"
#include "protocol/qmx560_usb_packet.h"

namespace qmx560 {
namespace {

// Each size the halving can reach (16384, 8192, 4096, 2048, 1024) is a multiple of 512, which the
// assertion in SendFileData relies on.
constexpr uint32_t kBlockSize = 16384;
constexpr uint32_t kSmallestBlock = 1024;

// The transfer buffer: 16384 bytes, halved while allocation fails down to 1024,
// else the packet buffer itself.
class TransferBuffer {
public:
    TransferBuffer() {
        // Five attempts at most. The nothrow form returns null on failure, so a refused size leads
        // to the next smaller one instead of an exception.
        for (uint32_t dwSize = kBlockSize; dwSize >= kSmallestBlock; dwSize /= 2) {
            m_lpBuffer = new (std::nothrow) uint8_t[dwSize];
            if (m_lpBuffer != nullptr) {
                m_dwSize = dwSize;
                return;
            }
        }
        m_lpBuffer = g_abPacket;
        m_dwSize = kPacketSize;
    }
    ~TransferBuffer() {
        // The packet buffer is borrowed, not allocated here; comparing the pointer is how an owned
        // block is told from it.
        if (m_lpBuffer != g_abPacket) delete[] m_lpBuffer;
    }
    // A copy would delete the same block twice.
    TransferBuffer(const TransferBuffer &) = delete;
    TransferBuffer &operator=(const TransferBuffer &) = delete;
    uint8_t *Data() const { return m_lpBuffer; }
    uint32_t Size() const { return m_dwSize; }

private:
    uint8_t *m_lpBuffer = nullptr;
    uint32_t m_dwSize = 0;
};

// Data travels in whole packets: the last block is padded up to the packet size.
uint32_t RoundUpToPacket(uint32_t dwBytes) {
    // With 512-byte packets the mask is 511: 1000 becomes 1511 and then 1024, while 1024 stays
    // 1024. Clearing the low bits this way works only for a power of two, hence the static_assert.
    constexpr uint32_t kMask = kPacketSize - 1;
    static_assert((kPacketSize & kMask) == 0);
    return (dwBytes + kMask) & ~kMask;
}

}  // namespace

SourceFile::~SourceFile() {
    if (m_hFile != platform::kInvalidFile) platform::Files().Close(m_hFile);
}

Status SourceFile::Open(const char *lpszPath) {
    platform::HostFiles &files = platform::Files();
    m_hFile = files.OpenRead(lpszPath);
    uint64_t qwSize = 0;
    // When only the sizing fails, the handle stays in m_hFile and the destructor closes it.
    if (m_hFile == platform::kInvalidFile || !files.Size(m_hFile, &qwSize)) return Status::System(files.LastError());
    // Any bit above the low 32 means 4 GiB or more. 0xFFFFFFFF still passes, so the cast below
    // loses nothing.
    if (qwSize >> 32) return Status::Error(QMX560USB_ERR_FILE_TOOBIG);
    m_dwSize = static_cast<uint32_t>(qwSize);
    return Status::Success();
}

Status TransferStatus(int nError, uint32_t dwFileError) {
    if (nError == 0) return Status::Success();
    if (nError == QMX560USB_ERR_WINDOWS) return Status::System(dwFileError);
    Status status = Status::Error(nError);
    return dwFileError != 0 ? status.WithSystemCode(dwFileError) : status;
}

void SendTransferAbort(HQMX560 hQMX560) {
    if (hQMX560 == nullptr) return;
    CurrentTransport().ControlWrite(hQMX560, nullptr, 0, kAbortSetup);
}

Status SendFileData(QMX560_HWND hOwner, HQMX560 hQMX560, platform::FileHandle hFile, int nTitleId,
                    const char *lpszStatus, int nIndex, uint32_t dwSize) {
    TransferBuffer buffer;
    ProgressWindow window(hOwner, nTitleId, nIndex, lpszStatus, dwSize);
    window.SetRange(0, dwSize, nullptr);

    int nResult = 0;
    uint32_t dwFileError = 0;
    // dwChunk counts bytes of the file, dwTransferSize bytes on the wire; they differ only in a
    // padded last block. Progress and the loop's end go by dwChunk, so dwSent lands exactly on
    // dwSize.
    uint32_t dwSent = 0, dwChunk = buffer.Size(), dwTransferSize = buffer.Size();
    uint32_t dwStart = platform::Time().Tick();
    while (dwSent != dwSize) {
        // Tested before the pause on each turn, so a Cancel pressed while paused is seen once the
        // wait returns and the loop continues.
        if (window.Cancelled()) {
            SendTransferAbort(hQMX560);
            nResult = QMS560USB_ERR_USERBREAK;
            break;
        }
        if (window.Paused()) {
            window.WaitPaused();
            continue;
        }
        // For 40000 bytes and a full buffer: two blocks of 16384, then 7232 bytes left, sent as
        // 7680. A remainder of exactly one buffer needs no padding and skips this.
        if (dwSize - dwSent < buffer.Size()) {
            dwChunk = dwSize - dwSent;
            dwTransferSize = RoundUpToPacket(dwChunk);
        }
        QMX560_ASSERT((dwTransferSize % 512) == 0);
        uint32_t dwRead = 0;
        bool bRead = platform::Files().Read(hFile, buffer.Data(), dwChunk, &dwRead);
        if (!bRead || dwRead != dwChunk) {
            // The host file failed or shrank: the device must not take a partial file
            // for a whole one, and the caller must know that part of it went out.
            dwFileError = bRead ? platform::kErrorEndOfFile : platform::Files().LastError();
            SendTransferAbort(hQMX560);
            nResult = QMX560USB_ERR_USB;
            break;
        }
        // Leaves nResult at 0; the check after the loop sees dwSent short of dwSize and makes it
        // error 4.
        if (QMX560_SendUSB(hQMX560, buffer.Data(), dwTransferSize) != static_cast<int>(dwTransferSize)) break;
        dwSent += dwChunk;
        window.Update(dwSent, dwStart);
    }
    window.Destroy();
    if (nResult == 0 && dwSent != dwSize) nResult = QMX560USB_ERR_USB;
    return TransferStatus(nResult, dwFileError);
}

Status ReceiveFileData(QMX560_HWND hOwner, HQMX560 hQMX560, platform::FileHandle hFile, int nTitleId,
                       const char *lpszStatus, int nIndex, uint32_t dwSize) {
    TransferBuffer buffer;
    ProgressWindow window(hOwner, nTitleId, nIndex, lpszStatus, dwSize);
    window.SetRange(0, dwSize, nullptr);

    int nResult = 0;
    uint32_t dwFileError = 0;
    bool bWriteFailed = false;
    uint32_t dwReceived = 0, dwChunk = buffer.Size(), dwTransferSize = buffer.Size();
    uint32_t dwStart = platform::Time().Tick();
    while (dwReceived != dwSize) {
        window.Pump();
        if (window.Cancelled()) {
            SendTransferAbort(hQMX560);
            nResult = QMS560USB_ERR_USERBREAK;
            break;
        }
        if (window.Paused()) {
            platform::Time().Sleep(kPauseWaitMs);  // the next turn pumps
            continue;
        }
        // The device pads its last block too: for 1000 remaining bytes 1024 are requested, but
        // only dwChunk, 1000, are written to the file.
        if (dwSize - dwReceived < buffer.Size()) {
            dwChunk = dwSize - dwReceived;
            dwTransferSize = RoundUpToPacket(dwChunk);
        }
        if (QMX560_RecvUSB(hQMX560, buffer.Data(), dwTransferSize) == 0) break;
        uint32_t dwWritten = 0;
        if (!bWriteFailed) {
            bool bWritten = platform::Files().Write(hFile, buffer.Data(), dwChunk, &dwWritten);
            if (!bWritten || dwWritten != dwChunk) {
                // Keep taking the device's data so that the next command meets a quiet pipe.
                bWriteFailed = true;
                dwFileError = bWritten ? platform::kErrorDiskFull : platform::Files().LastError();
            }
        }
        // Advances even when the write failed or was skipped, since it counts what the device has
        // delivered; otherwise the loop would wait for data that never comes.
        dwReceived += dwChunk;
        window.Update(dwReceived, dwStart);
    }
    if (nResult == 0 && dwReceived != dwSize) nResult = QMX560USB_ERR_USB;
    // Ranks below a cancel or a broken transfer: error 6 is given only when every byte arrived.
    // The file's code goes along in either case.
    if (nResult == 0 && bWriteFailed) nResult = QMX560USB_ERR_WINDOWS;
    return TransferStatus(nResult, dwFileError);
}

Status ReceiveIntoFile(QMX560_HWND hOwner, HQMX560 hQMX560, const char *lpszCreateFile, int nTitleId,
                       const char *lpszStatus, int nIndex, uint32_t dwSize) {
    platform::HostFiles &files = platform::Files();
    platform::FileHandle hFile = files.Create(lpszCreateFile);
    if (hFile == platform::kInvalidFile) {
        // Captured first, so that the abort request cannot disturb the platform's last error.
        Status status = Status::System(files.LastError());
        SendTransferAbort(hQMX560);
        return status;
    }
    // Closed on every path; deleted again unless the whole data arrived.
    struct Created {
        platform::HostFiles &files;
        platform::FileHandle hFile;
        const char *lpszPath;
        // False until the loop reports success, so a cancel, an error or an exception all lead to
        // deletion.
        bool bWhole = false;
        ~Created() {
            // Closed before deleting, because Windows normally refuses to delete a file that is
            // still open.
            files.Close(hFile);
            if (!bWhole) files.Delete(lpszPath);
        }
    } created{files, hFile, lpszCreateFile};
    Status status = ReceiveFileData(hOwner, hQMX560, hFile, nTitleId, lpszStatus, nIndex, dwSize);
    created.bWhole = status.Ok();
    return status;
}

}  // namespace qmx560
