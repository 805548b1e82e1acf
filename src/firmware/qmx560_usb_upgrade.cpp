// qmx560_usb_upgrade.cpp - writing new boot code or codec firmware: the image
// checks, the preparation command, the erase of the area with its counted,
// plain or refused answers under the erase window, then the image in 512-byte
// blocks under the transfer window.
#include <cstring>

#include "firmware/qmx560_usb_upgrade.h"

#include "common/bytes.h"
#include "common/qmx560_boundary.h"
#include "filesystem/qmx560_usb_transfer.h"
#include "platform/clock.h"
#include "platform/host_files.h"
#include "platform/texts.h"
#include "platform/window_layer.h"
#include "progress/qmx560_usb_progress.h"
#include "protocol/qmx560_usb_commands.h"
#include "protocol/qmx560_usb_packet.h"
#include "qmx560_texts.h"

namespace qmx560 {
namespace {

constexpr uint32_t kImageUnusable = 1903;  // the platform code recorded for an image of unusable size
// This limit holds for boot code only. A codec image is bounded just by the block count below.
constexpr uint64_t kLargestBootImage = 8192;
// The block count is announced in two bytes, so 65535 is the largest that fits. With 512-byte
// blocks that allows 33,553,920 bytes.
constexpr uint32_t kLargestBlockCount = 65535;
constexpr int kTextSize = 128;
constexpr int kUpgradeTarget = QMX560_TARGET_G;
constexpr int kAreaTarget = QMX560_TARGET_C;

uint8_t AreaLetter(int bBootCode) { return bBootCode ? command::kAreaBootCode : command::kAreaCodec; }

// The transfer window of an upgrade: its title names the area, with no index.
int UpgradeTitle(int bBootCode) { return bBootCode ? IDS_BOOT_UPGRADE : IDS_CODEC_UPGRADE; }
const char g_szEmptyStatus[] = "";

// Reads the answer still lying in g_abPacket, so it must run before another packet is received or
// built there. The reason byte counts only when the start mark, length, separator, status and end
// mark all match; any other shape or reason becomes the internal error.
int RefusedEraseError() {
    const uint8_t *p = g_abPacket;
    bool bShape = p[kStartOffset] == kStartMark && GetBE16(p + kLengthOffset) == kEraseRefusedLength &&
                  p[kSeparatorOffset] == kSeparator && p[kLetterOffset] == kEraseRefusedStatus &&
                  p[kEraseRefusedEndOffset] == kEndMark;
    const uint8_t bReason = p[kEraseReasonOffset];
    if (bShape && bReason == kEraseReasonDenied) return QMX560USB_ERR_ERASE_DENIED;
    if (bShape && (bReason == kEraseReasonVerifyX || bReason == kEraseReasonVerifyY)) return QMS560USB_ERR_VERIFY;
    return QMX560USB_ERR_INTERNAL;
}

}  // namespace

// Used when the device gives no step count. The record is reset to 0 of 1, so the bar stays empty,
// and the wait text takes the place of the percentage. Without a dialog only the record is reset
// and the messages are pumped.
void ShowEraseWait(QMX560_PROGRESS *lpProgress, const char *lpszWaitText, const char *lpszEraseText) {
    lpProgress->dwReserved = 0;
    lpProgress->dwLow = 0;
    lpProgress->dwHigh = 1;
    lpProgress->nLastPercent = 0;
    platform::WindowLayer &windows = platform::Windows();
    QMX560_HWND hDlg = lpProgress->hDlg;
    if (hDlg != nullptr) {
        windows.SetBarRange(hDlg, IDC_PROGRESS_BAR, 0, 1);
        if (lpszEraseText != nullptr) windows.SetItemText(hDlg, IDC_STATUS, lpszEraseText);
        windows.SetItemText(hDlg, IDC_RATE, nullptr);
        windows.SetItemText(hDlg, IDC_PERCENT, lpszWaitText);
    }
    PumpMessages(hDlg);
}

// Runs one erase from command to final answer and returns its status. There is no early return, so
// each outcome reaches the single Destroy at the end.
Status EraseFirmwareArea(QMX560_HWND hWnd, HQMX560 hQMX560, int bBootCode) {
    char szErase[kTextSize], szWait[kTextSize];
    platform::StringTable().Load(bBootCode ? IDS_BOOT_ERASING : IDS_CODEC_ERASING, szErase, kTextSize);
    platform::StringTable().Load(IDS_ERASE_WAIT, szWait, kTextSize);
    ProgressWindow window(hWnd, UpgradeTitle(bBootCode), -1, g_szEmptyStatus, 0);
    window.SetRange(0, 1, szErase);

    uint8_t bArea = AreaLetter(bBootCode);
    Status status;
    if (!QMX560_SendCommand(hQMX560, kAreaTarget, command::kAreaErase, &bArea, 1) || !RecvPacket(hQMX560)) {
        status = Status::Error(QMX560USB_ERR_USB);
    } else if (status = CheckResponse(g_abPacket); !status.Ok()) {
        // The refusal is decoded from the same packet that CheckResponse has just judged, and only
        // the library's error is replaced.
        status = status.WithError(RefusedEraseError());  // the device's code stays
    } else if (g_abPacket[kEraseKindOffset] == kEraseCounted && g_abPacket[kEraseCountedEndOffset] == kEndMark) {
        // A counted erase: N steps, each reported by its number from 0.
        uint32_t dwSteps = GetBE16(g_abPacket + kEraseStepsOffset);
        window.SetRange(0, dwSteps, szErase);
        uint32_t dwDone = 0;
        // Progress follows the number the device reports, not a count of answers. With N = 4 the
        // answers 0 to 3 give dwDone 1 to 4, and the loop ends after the 3. With N = 0 it is
        // skipped entirely.
        while (dwDone < dwSteps && status.Ok()) {
            status = AwaitAnswer(hQMX560, true);
            if (!status.Ok()) break;
            dwDone = uint32_t{GetBE16(g_abPacket + kEraseStepsOffset)} + 1;
            window.Update(dwDone, 0);
        }
        // One more answer closes the erase after the last step. It has to be taken here, or the
        // next command would find it in place of its own answer.
        if (status.Ok()) status = AwaitAnswer(hQMX560, true);
    } else {
        // A plain acknowledgement: ask to be answered when the erase is done.
        ShowEraseWait(&window.Record(), szWait, szErase);
        // The second argument tells AwaitAnswer whether the command went out. The calls above pass
        // true because they only wait and send nothing.
        status = AwaitAnswer(hQMX560, QMX560_SendCommand(hQMX560, kAreaTarget, command::kAreaEraseWait, &bArea, 1) != 0);
    }
    window.Destroy();
    return status;
}

// The image is opened and measured before anything is sent, so an unusable file leaves the device
// untouched. After that the order is fixed: prepare, erase, announce the block count, send the
// blocks, take the closing answer. Each stage starts only if the one before it succeeded.
Status UpgradeFirmware(QMX560_HWND hWnd, HQMX560 hQMX560, int bBootCode, int nParam, const char *lpszImage,
                       const char *lpszStatus) {
    platform::HostFiles &files = platform::Files();
    platform::FileHandle hFile = files.OpenRead(lpszImage);
    if (hFile == platform::kInvalidFile) return Status::System(files.LastError());
    // Closes the image on every way out, including the early returns below.
    struct FileCloser {
        platform::FileHandle h;
        ~FileCloser() { platform::Files().Close(h); }
    } closer{hFile};

    uint64_t qwSize = 0;
    if (!files.Size(hFile, &qwSize)) return Status::System(files.LastError());
    // Rounds up to whole blocks: 1000 bytes give (1000 + 511) / 512 = 2. An empty file gives 0 and
    // is refused below.
    uint64_t qwBlocks = (qwSize + kImageBlockSize - 1) / kImageBlockSize;
    // The test of the upper 32 bits makes the narrowing casts below lossless. It also catches
    // sizes so large that the rounding above would wrap.
    if ((qwSize >> 32) != 0 || (bBootCode && qwSize > kLargestBootImage) || qwBlocks == 0 ||
        qwBlocks > kLargestBlockCount)
        return Status::System(kImageUnusable);
    uint32_t dwSize = static_cast<uint32_t>(qwSize);
    uint32_t dwBlocks = static_cast<uint32_t>(qwBlocks);

    const uint8_t abPrepare[kPrepareSize] = {kPrepareFirstByte, static_cast<uint8_t>(nParam)};
    if (!QMX560_SendCommand(hQMX560, kUpgradeTarget, command::kUpgradePrepare, abPrepare, kPrepareSize) ||
        !RecvPacket(hQMX560))
        return Status::Error(QMX560USB_ERR_USB);
    platform::Time().Sleep(10);
    Status status = EraseFirmwareArea(hWnd, hQMX560, bBootCode);
    if (!status.Ok()) return status;
    platform::Time().Sleep(10);

    ProgressWindow window(hWnd, UpgradeTitle(bBootCode), -1, g_szEmptyStatus, 0);
    // The range is in image bytes, not blocks, so the padding of the last block never shows in the
    // progress.
    window.SetRange(0, dwSize, lpszStatus);

    // For 1000 bytes the payload is the area letter, 0, 2. The device learns the number of blocks
    // but not the exact byte size.
    const uint8_t abWrite[kAreaWriteSize] = {AreaLetter(bBootCode), static_cast<uint8_t>(dwBlocks >> 8),
                                             static_cast<uint8_t>(dwBlocks)};
    status = AwaitAnswer(hQMX560, QMX560_SendCommand(hQMX560, kAreaTarget, command::kAreaWrite, abWrite, kAreaWriteSize) != 0);
    uint32_t dwSent = 0;
    while (status.Ok() && dwSent < dwSize) {
        uint32_t dwChunk = dwSize - dwSent < kImageBlockSize ? dwSize - dwSent : kImageBlockSize;
        uint32_t dwRead = 0;
        // The packet buffer doubles as the file buffer, so the last answer is overwritten here and
        // must not be needed any more.
        bool bRead = files.Read(hFile, g_abPacket, dwChunk, &dwRead);
        if (!bRead || dwRead != dwChunk) {
            // The player waits for the rest of the image: without the abort request it
            // would take the next command for image data. Part of the image went out
            // (the area is erased and partly written): a transfer failure, with the
            // file's code kept.
            window.Destroy();
            SendTransferAbort(hQMX560);
            return Status::Error(QMX560USB_ERR_USB).WithSystemCode(bRead ? platform::kErrorEndOfFile : files.LastError());
        }
        // A 1000-byte image ends with a chunk of 488 bytes and 24 zeros. Without the fill, the
        // tail would carry bytes left from the block before.
        if (dwChunk < kImageBlockSize) std::memset(g_abPacket + dwChunk, 0, kImageBlockSize - dwChunk);
        // A full block goes out even for a short chunk, because blocks were announced. No answer
        // is read between blocks.
        if (QMX560_SendUSB(hQMX560, g_abPacket, kImageBlockSize) != kImageBlockSize) {
            status = Status::Error(QMX560USB_ERR_USB);
            break;
        }
        // Adds the chunk without its padding, so dwSent ends exactly at dwSize.
        dwSent += dwChunk;
        window.Update(dwSent, 0);
    }
    // The device answers once more after the last block; only this answer makes the upgrade a
    // success.
    if (status.Ok()) status = AwaitAnswer(hQMX560, true);
    window.Destroy();
    return status;
}

}  // namespace qmx560

using namespace qmx560;

extern "C" QMX560USB_API int QMX560_UpgradeFirmware(QMX560_HWND hWnd, HQMX560 hQMX560, int bBootCode, int nParam,
                                                    const char *lpszImage, const char *lpszStatus) try {
    QMX560_EXPORT_ENTRY;
    return Finish(UpgradeFirmware(hWnd, hQMX560, bBootCode, nParam, lpszImage, lpszStatus));
} QMX560_BOUNDARY(0)
