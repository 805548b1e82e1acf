// qmx560_usb_files.cpp - changing files that exist on the player: delete (with the
// delete window), rename (new name records, or a short name for old firmware)
// and replace (a pair of file indexes).
#include <cstring>

#include "common/bytes.h"
#include <memory>

#include "common/qmx560_boundary.h"
#include "filesystem/qmx560_usb_entry.h"
#include "filesystem/qmx560_usb_fname.h"
#include "progress/qmx560_usb_progress.h"
#include "protocol/qmx560_usb_commands.h"
#include "protocol/qmx560_usb_dialect.h"
#include "protocol/qmx560_usb_packet.h"

using namespace qmx560;

extern "C" {

QMX560USB_API int QMX560_Delete(QMX560_HWND hWnd, HQMX560 hQMX560, int nTarget, int nIndex, const char *lpszName) try {
    QMX560_EXPORT_ENTRY;
    // The window only informs: it is not pumped again and its Cancel does nothing.
    QMX560_HWND hDlg = CreateDeleteWindow(hWnd, nIndex, lpszName);
    uint8_t abIndex[kLargestFileIndexSize];
    int nLen = PutFileIndex(abIndex, nIndex);
    Status status = AwaitAnswer(hQMX560, QMX560_SendCommand(hQMX560, nTarget, command::kErase, abIndex, nLen) != 0);
    DestroyDeleteWindow(hDlg);
    return Finish(status);
} QMX560_BOUNDARY(0)

QMX560USB_API int QMX560_Rename(HQMX560 hQMX560, int nTarget, int nIndex, const char *lpszNewName,
                                const QMX560_ENTRY *lpEntry) try {
    QMX560_EXPORT_ENTRY;
    if (g_dwFirmwareVersion < kVersion1_3) {
        // The rename of firmware before 1.3: the one-byte index, then the short name text.
        constexpr int kOldRenameNameOffset = 1;
        uint8_t abPayload[kOldRenameNameOffset + kShortNameSize];
        char *lpszShortName = reinterpret_cast<char *>(abPayload + kOldRenameNameOffset);
        Status name = MakeShortFileName(nTarget, lpszNewName, lpszShortName, nullptr);
        if (!name.Ok()) return Finish(name);
        abPayload[0] = static_cast<uint8_t>(nIndex);
        int nLen = kOldRenameNameOffset + static_cast<int>(std::strlen(lpszShortName));
        return Finish(AwaitAnswer(hQMX560, QMX560_SendCommand(hQMX560, nTarget, command::kRename, abPayload, nLen) != 0));
    }
    int nEntryCount = 0;
    Status built = Status::Success();
    std::unique_ptr<uint8_t[]> records(BuildNameRecords(nTarget, lpszNewName, &nEntryCount, 0, &built));
    if (!records) return Finish(built);  // a name refused (13), or no memory (7)
    if (lpEntry == nullptr) return Finish(Status::Error(QMX560USB_ERR_MEMORY_ALLOC));
    // The renamed entry keeps the listed file's attribute, times, place and size.
    ApplyListedFields(records.get() + (nEntryCount - 1) * kSlotSize, *lpEntry);
    uint8_t abIndex[kNameRecordsHeadSize];
    PutBE16(abIndex, static_cast<uint32_t>(nIndex) & 0xFFFF);
    int nSent = QMX560_SendCommandIrregular(hQMX560, nTarget, command::kRename, kNameRecordsHeaderLength, abIndex,
                                            kNameRecordsHeadSize, records.get(), nEntryCount * kSlotSize);
    records.reset();
    return Finish(AwaitAnswer(hQMX560, nSent != 0));
} QMX560_BOUNDARY(0)

QMX560USB_API int QMX560_Replace(HQMX560 hQMX560, int nTarget, int nIndex1, int nIndex2) try {
    QMX560_EXPORT_ENTRY;
    uint8_t abPayload[2 * kLargestFileIndexSize];
    int nLen = PutFileIndex(abPayload, nIndex1);
    nLen += PutFileIndex(abPayload + nLen, nIndex2);
    return Finish(AwaitAnswer(hQMX560, QMX560_SendCommand(hQMX560, nTarget, command::kReplace, abPayload, nLen) != 0));
} QMX560_BOUNDARY(0)

}  // extern "C"
