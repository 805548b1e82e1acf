// qmx560_usb_dirs.cpp - directories and the medium information: change, make,
// remove and rename a directory (named by the low 16 bits of its first cluster),
// the walk over the path stream that spells the current directory, and the
// medium information answer.
#include <cstring>
#include <memory>
#include <new>

#include "common/bytes.h"
#include "common/qmx560_assert.h"
#include "common/qmx560_boundary.h"
#include "filesystem/qmx560_usb_entry.h"
#include "filesystem/qmx560_usb_fname.h"
#include "filesystem/qmx560_usb_listing.h"
#include "platform/code_page.h"
#include "protocol/qmx560_usb_commands.h"
#include "protocol/qmx560_usb_dialect.h"
#include "protocol/qmx560_usb_packet.h"

namespace qmx560 {
namespace {

// Error 10 for firmware before dwFrom.
Status Supported(uint32_t dwFrom) {
    return g_dwFirmwareVersion >= dwFrom ? Status::Success() : Status::Error(QMX560USB_ERR_UNSUPPORTED);
}

// A directory is named by the low 16 bits of its first cluster, big-endian.
constexpr int kClusterFieldSize = 2;

int SendCluster(HQMX560 hQMX560, int nTarget, int wSubCode, int cluster) {
    uint8_t abCluster[kClusterFieldSize];
    PutBE16(abCluster, static_cast<uint32_t>(cluster) & 0xFFFF);
    return QMX560_SendCommandEx(hQMX560, nTarget, wSubCode, abCluster, kClusterFieldSize);
}

constexpr int kPathBufferSize = 1024;
constexpr int kLargestInnerPayload = kPacketSize - kInnerLengthHeaderSize - 1;  // and the end mark

// Appends text at *lpnOut, cut so that the buffer stays terminated within nSize.
void AppendCut(char *lpszBuffer, int nSize, int *lpnOut, const char *lpszText) {
    int nOut = *lpnOut;
    while (*lpszText != '\0' && nOut < nSize - 1) lpszBuffer[nOut++] = *lpszText++;
    lpszBuffer[nOut] = '\0';
    *lpnOut = nOut;
}
// Walks the path stream: per level its long-name entries (last part first) and
// its short entry. Stops writing
// when the buffer is full but still reads every packet of the stream, also when
// its buffers cannot be had (error 7), so that the final answer is the next packet.
// Nothing in it throws: the buffers are taken once, at the stream's largest.
Status WalkPath(HQMX560 hQMX560, char *lpszBuffer, int nSize) {
    int nDataBytes = GetBE16(g_abPacket + kPathLengthOffset);
    int nEntries = nDataBytes / kSlotSize;
    int nPackets = nDataBytes > kPathFirstBytes ? (nDataBytes - kPathFirstBytes + kPacketSize - 1) / kPacketSize : 0;
    // A level's long name gathers from its end: the stream brings its last part first.
    const size_t nMaxUnits = static_cast<size_t>(nEntries) * kUnitsPerLongEntry + 1;
    std::unique_ptr<uint8_t[]> buffer(new (std::nothrow) uint8_t[kPathBufferSize]);
    std::unique_ptr<uint16_t[]> collected(new (std::nothrow) uint16_t[nMaxUnits]);
    std::unique_ptr<char[]> level(new (std::nothrow) char[nMaxUnits * 4 + 14]);
    if (!buffer || !collected || !level) {
        for (int nReceived = 0; nReceived < nPackets; ++nReceived)
            if (!QMX560_RecvUSB(hQMX560, g_abPacket, kPacketSize)) return Status::Error(QMX560USB_ERR_USB);
        return Status::Error(QMX560USB_ERR_MEMORY_ALLOC);
    }
    std::memcpy(buffer.get(), g_abPacket + kPathEntriesOffset, kPathFirstBytes);
    int nBufferedBytes = kPathFirstBytes, nBufferedPos = 0, nReceived = 0;
    const size_t nEnd = nMaxUnits - 1;
    collected[nEnd] = 0;
    size_t nStart = nEnd;  // the level's units are collected[nStart .. nEnd)
    int nOut = 0;
    bool bFull = false;
    for (int nEntry = 0; nEntry < nEntries && !bFull; ++nEntry) {
        QMX560_ASSERT(nBufferedBytes > nBufferedPos);
        if (nBufferedBytes - nBufferedPos < kSlotSize) {
            int nLeft = nBufferedBytes - nBufferedPos;
            std::memmove(buffer.get(), buffer.get() + nBufferedPos, static_cast<size_t>(nLeft));
            if (!QMX560_RecvUSB(hQMX560, buffer.get() + nLeft, kPacketSize)) return Status::Error(QMX560USB_ERR_USB);
            ++nReceived;
            nBufferedBytes = nLeft + kPacketSize;
            nBufferedPos = 0;
        }
        const uint8_t *lpSlot = buffer.get() + nBufferedPos;
        if (lpSlot[kSlotAttrOffset] == kAttrLongName) {
            nStart -= kUnitsPerLongEntry;  // at most one long-name entry per entry of the stream
            for (int k = 0; k < kUnitsPerLongEntry; ++k)
                collected[nStart + static_cast<size_t>(k)] = GetLE16(lpSlot + kLongNameUnitOffsets[k]);
        } else {
            if (nOut >= nSize - 1) {
                bFull = true;
                break;
            }
            AppendCut(lpszBuffer, nSize, &nOut, "/");
            const size_t nUnits = nEnd - nStart;
            level[0] = '\0';
            if (nUnits != 0) {
                if (platform::HostCodePage().FromUtf16(collected.get() + nStart, -1, level.get(),
                                                       static_cast<int>(nUnits * 4 + 14)) == 0)
                    level[0] = '\0';
            } else {
                ShortNameToText(lpSlot, level.get());
            }
            AppendCut(lpszBuffer, nSize, &nOut, level.get());
            nStart = nEnd;
        }
        nBufferedPos += kSlotSize;
    }
    // Drain what is left of the stream so that the final answer is the next packet.
    for (; nReceived < nPackets; ++nReceived)
        if (!QMX560_RecvUSB(hQMX560, buffer.get(), kPacketSize)) return Status::Error(QMX560USB_ERR_USB);
    return Status::Success();
}


// The name records of a new directory name, or null with *lpStatus error 13 (a name refused) or 7 (no memory).
std::unique_ptr<uint8_t[]> DirectoryRecords(int nTarget, const char *lpszName, int *lpnEntryCount, Status *lpStatus) {
    return BuildNameRecords(nTarget, lpszName, lpnEntryCount, 0, lpStatus);
}

}  // namespace
}  // namespace qmx560

using namespace qmx560;

extern "C" {

QMX560USB_API int QMX560_GetMediumInfo(HQMX560 hQMX560, int nTarget, QMX560_MEDIUMINFO *lpInfo) try {
    QMX560_EXPORT_ENTRY;
    Status status = Supported(kVersion1_42);
    if (status.Ok()) status = AwaitAnswer(hQMX560, QMX560_SendCommand(hQMX560, nTarget, command::kMediumInfo, nullptr, 0) != 0);
    if (status.HasDeviceCode()) status = status.WithError(QMX560USB_ERR_UNSUPPORTED);  // the device's code stays
    if (!status.Ok()) return Finish(status);
    if (lpInfo != nullptr) {
        std::memset(lpInfo, 0, sizeof *lpInfo);
        std::memcpy(lpInfo->abAnswer, g_abPacket, sizeof lpInfo->abAnswer);
    }
    return 1;
} QMX560_BOUNDARY(0)

QMX560USB_API int QMX560_ChangeDirectory(HQMX560 hQMX560, int nTarget, int cluster) try {
    QMX560_EXPORT_ENTRY;
    Status status = Supported(kVersion1_43);
    if (!status.Ok()) return Finish(status);
    return Finish(AwaitAnswer(hQMX560, SendCluster(hQMX560, nTarget, command::kChangeDirectory, cluster) != 0));
} QMX560_BOUNDARY(0)

QMX560USB_API int QMX560_RemoveDirectory(HQMX560 hQMX560, int nTarget, int cluster) try {
    QMX560_EXPORT_ENTRY;
    Status status = Supported(kVersion1_43);
    if (!status.Ok()) return Finish(status);
    return Finish(AwaitAnswer(hQMX560, SendCluster(hQMX560, nTarget, command::kRemoveDirectory, cluster) != 0));
} QMX560_BOUNDARY(0)

QMX560USB_API int QMX560_MakeDirectory(HQMX560 hQMX560, int nTarget, const char *lpszName) try {
    QMX560_EXPORT_ENTRY;
    Status status = Supported(kVersion1_43);
    if (!status.Ok()) return Finish(status);
    int nEntryCount = 0;
    std::unique_ptr<uint8_t[]> records = DirectoryRecords(nTarget, lpszName, &nEntryCount, &status);
    if (!records) return Finish(status);
    int nLen = nEntryCount * kSlotSize;
    // More than 15 records do not fit the command: refused before sending.
    if (nLen > kLargestInnerPayload) return Finish(Status::Error(QMS560USB_ERR_INVALID_FILENAME));
    records[static_cast<size_t>(nLen - kSlotSize + kSlotAttrOffset)] = kAttrDirectory;
    int nSent = QMX560_SendCommandEx2(hQMX560, nTarget, command::kMakeDirectory, records.get(), nLen);
    records.reset();
    return Finish(AwaitAnswer(hQMX560, nSent != 0));
} QMX560_BOUNDARY(0)

QMX560USB_API int QMX560_RenameDirectory(HQMX560 hQMX560, int nTarget, const char *lpszNewName,
                                         const QMX560_ENTRY *lpEntry) try {
    QMX560_EXPORT_ENTRY;
    Status status = Supported(kVersion1_43);
    if (!status.Ok()) return Finish(status);
    int nEntryCount = 0;
    std::unique_ptr<uint8_t[]> records = DirectoryRecords(nTarget, lpszNewName, &nEntryCount, &status);
    if (!records) return Finish(status);
    if (lpEntry == nullptr) return Finish(Status::Error(QMX560USB_ERR_MEMORY_ALLOC));
    ApplyListedFields(records.get() + (nEntryCount - 1) * kSlotSize, *lpEntry);
    static_assert(kClusterFieldSize == kNameRecordsHeadSize);
    uint8_t abCluster[kClusterFieldSize];
    PutBE16(abCluster, lpEntry->dwFirstCluster & 0xFFFF);
    int nSent = QMX560_SendCommandExIrregular(hQMX560, nTarget, command::kRenameDirectory, kNameRecordsHeaderLength,
                                              abCluster, kClusterFieldSize, records.get(), nEntryCount * kSlotSize);
    records.reset();
    return Finish(AwaitAnswer(hQMX560, nSent != 0));
} QMX560_BOUNDARY(0)

QMX560USB_API int QMX560_GetCurrentDirectory(HQMX560 hQMX560, int nTarget, char *lpszBuffer, int nSize) try {
    QMX560_EXPORT_ENTRY;
    if (nSize < 1 || lpszBuffer == nullptr) return 1;
    if (nSize >= 2) std::memcpy(lpszBuffer, "/", 2);
    else lpszBuffer[0] = '\0';
    if (g_dwFirmwareVersion < kVersion1_43) return 1;
    Status status = AwaitAnswer(hQMX560, QMX560_SendCommandEx(hQMX560, nTarget, command::kCurrentPath, nullptr, 0) != 0);
    if (!status.Ok()) return Finish(status);
    status = WalkPath(hQMX560, lpszBuffer, nSize);
    // The stream was read; so is its end, whose refusal leaves the device's code.
    if (status.LibraryError() == QMX560USB_ERR_MEMORY_ALLOC) status = status.WithCodesOf(AwaitAnswer(hQMX560, true));
    if (!status.Ok()) return Finish(status);
    return Finish(AwaitAnswer(hQMX560, true));
} QMX560_BOUNDARY(0)

}  // extern "C"
