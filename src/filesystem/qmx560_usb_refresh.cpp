// qmx560_usb_refresh.cpp - the directory listing: the listing command, the header
// answer with its counts, the walk over the raw 32-byte directory slots that
// gathers long names from their entries and fills the host's file and directory
// records, and the count of announced slots that never arrived (a listing cut
// short, by a slot packet that does not arrive or comes short, still succeeds with
// what it gathered, and says so in its summary).
#include <algorithm>
#include <cstring>

#include "common/bytes.h"
#include "common/qmx560_boundary.h"
#include "filesystem/qmx560_usb_entry.h"
#include "filesystem/qmx560_usb_listing.h"
#include "platform/code_page.h"
#include "protocol/qmx560_usb_commands.h"
#include "protocol/qmx560_usb_dialect.h"
#include "protocol/qmx560_usb_packet.h"

namespace qmx560 {
namespace {

constexpr int kLongNameUnits = sizeof QMX560_ENTRY{}.szLongFileName;

struct Capacity {
    QMX560_ENTRY *lpRecords;
    int nCapacity;
    int nStored = 0;
};

Capacity MakeCapacity(QMX560_ENTRY *lpRecords, const int *lpnCount) {
    int nCapacity = lpnCount != nullptr && lpRecords != nullptr && *lpnCount > 0 ? *lpnCount : 0;
    return Capacity{lpRecords, nCapacity};
}

void FillRecord(QMX560_ENTRY &entry, const uint8_t *lpSlot, uint8_t bErrorFlags, bool bChain,
                const uint16_t *lpwLongName) {
    EntryFromSlot(entry, lpSlot, bErrorFlags);
    entry.szLongFileName[0] = '\0';
    if (bChain && lpwLongName[0] != 0 &&
        platform::HostCodePage().FromUtf16(lpwLongName, -1, entry.szLongFileName, kLongNameUnits) == 0)
        entry.szLongFileName[0] = '\0';
    entry.szLongFileName[kLongNameUnits - 1] = '\0';
}

Status RunListing(HQMX560 hQMX560, int nTarget, bool bWithDirectories, QMX560_DRIVEINFO *lpDriveInfo,
                  QMX560_ENTRY *lpFiles, int *lpnFiles, QMX560_ENTRY *lpDirectories, int *lpnDirectories) {
    int nSent = bWithDirectories ? QMX560_SendCommandEx(hQMX560, nTarget, command::kListWithDirectories, nullptr, 0)
                                 : QMX560_SendCommand(hQMX560, nTarget, command::kList, nullptr, 0);
    if (!nSent || !RecvPacket(hQMX560)) return Status::Error(QMX560USB_ERR_USB);

    // The header answer is taken as it stands: neither framing nor status is examined.
    QMX560_DRIVEINFO summary{};
    int nFileCount = GetBE16(g_abPacket + kListingFileCountOffset);
    int nSlotCount = GetBE16(g_abPacket + kListingSlotCountOffset);
    summary.nFileCount = nFileCount;
    summary.nValue1 = GetBE16(g_abPacket + kListingValue1Offset);
    summary.nValue2 = GetBE16(g_abPacket + kListingValue2Offset);

    Capacity files = MakeCapacity(lpFiles, lpnFiles);
    Capacity directories = MakeCapacity(lpDirectories, lpnDirectories);

    // The device sends every slot packet the header announces, whatever F says:
    // they are all read, so that the next command's answer is its own. The
    // one-letter listing of a directory without files examines none of them.
    const bool bExamine = bWithDirectories || nFileCount != 0;
    {
        int nPrevious = -1;
        uint8_t bErrorFlags = 0;
        uint16_t szwLongFileName[kLongNameUnits] = {};
        int nPackets = (nSlotCount + kSlotsPerPacket - 1) / kSlotsPerPacket;
        int nExamined = 0;   // slots that arrived, in order, up to the first one lost
        bool bCut = false;   // a slot packet came short: the slots after it are not examined
        for (int nPacket = 0; nPacket < nPackets; ++nPacket) {
            int nBytes = QMX560_RecvUSB(hQMX560, g_abPacket, kPacketSize);
            if (nBytes <= 0) break;
            if (!bExamine || bCut) continue;  // still read, so that the next command's answer is its own
            // The buffer beyond a short packet holds what came before it, not slots.
            int nWhole = std::min(nBytes, kPacketSize) / kSlotSize;
            if (nWhole < kSlotsPerPacket) bCut = true;
            nExamined += nWhole;
            for (int nSlot = 0; nSlot < nWhole; ++nSlot) {
                const uint8_t *lpSlot = g_abPacket + nSlot * kSlotSize;
                if (lpSlot[kSlotNameOffset] == kSlotUnused || lpSlot[kSlotNameOffset] == kSlotDeleted) continue;
                uint8_t bAttr = lpSlot[kSlotAttrOffset];
                if (bAttr == kAttrLongName) {
                    int nSequence = lpSlot[kLongSequenceOffset] & kLongSequenceMask;
                    if (nSequence == 0) {
                        bErrorFlags |= 1;
                        continue;
                    }
                    if ((lpSlot[kLongSequenceOffset] & kLastLongEntryMark) != 0 || nPrevious < 1) {
                        if (nPrevious >= 0) bErrorFlags |= 1;  // an unfinished chain
                        else bErrorFlags = 0;
                        std::memset(szwLongFileName, 0, sizeof szwLongFileName);
                    } else if (nPrevious != nSequence + 1) {
                        bErrorFlags |= 1;
                    }
                    uint16_t szwPartial[kUnitsPerLongEntry];
                    for (int k = 0; k < kUnitsPerLongEntry; ++k) szwPartial[k] = GetLE16(lpSlot + kLongNameUnitOffsets[k]);
                    for (int k = 0; k < kUnitsPerLongEntry; ++k) {
                        int nIndex = (nSequence - 1) * kUnitsPerLongEntry + k;
                        if (nIndex < kLongNameUnits - 1) szwLongFileName[nIndex] = szwPartial[k];
                    }
                    nPrevious = nSequence;
                    continue;
                }
                if ((bAttr & kAttrVolume) != 0) continue;
                if (!bWithDirectories && (bAttr & kAttrDirectory) != 0) continue;

                if (nPrevious > 1) bErrorFlags |= 1;  // the chain did not end at sequence 1
                QMX560_ENTRY *lpDestination = nullptr;
                if (bWithDirectories && bAttr == kAttrDirectory) {
                    if (directories.nStored < directories.nCapacity)
                        lpDestination = &directories.lpRecords[directories.nStored++];
                    ++summary.nDirsMet;
                } else {
                    if (files.nStored < nFileCount && files.nStored < files.nCapacity)
                        lpDestination = &files.lpRecords[files.nStored++];
                    ++summary.nFilesMet;
                }
                if (lpDestination != nullptr)
                    FillRecord(*lpDestination, lpSlot, bErrorFlags, nPrevious != -1, szwLongFileName);
                nPrevious = -1;
                bErrorFlags = 0;
            }
        }
        // A listing whose slots were not to be examined lacks nothing the host asked for.
        if (bExamine) summary.nSlotsMissing = std::max(0, nSlotCount - nExamined);
    }

    if (!bWithDirectories) summary.nDirsMet = 0;
    if (lpDriveInfo != nullptr) *lpDriveInfo = summary;
    if (lpnFiles != nullptr) *lpnFiles = files.nStored;
    if (bWithDirectories && lpnDirectories != nullptr) *lpnDirectories = directories.nStored;
    return Status::Success();
}

}  // namespace
}  // namespace qmx560

using namespace qmx560;

extern "C" {

QMX560USB_API int QMX560_Refresh(HQMX560 hQMX560, int nTarget, QMX560_DRIVEINFO *lpDriveInfo,
                                 QMX560_ENTRY *lpEntries, int *lpnCount) try {
    QMX560_EXPORT_ENTRY;
    return Finish(RunListing(hQMX560, nTarget, false, lpDriveInfo, lpEntries, lpnCount, nullptr, nullptr));
} QMX560_BOUNDARY(0)

QMX560USB_API int QMX560_RefreshEx(HQMX560 hQMX560, int nTarget, QMX560_DRIVEINFO *lpDriveInfo,
                                   QMX560_ENTRY *lpFiles, int *lpnFiles, QMX560_ENTRY *lpDirectories,
                                   int *lpnDirectories) try {
    QMX560_EXPORT_ENTRY;
    if (g_dwFirmwareVersion <= kVersion1_42) {
        if (lpnDirectories != nullptr) *lpnDirectories = 0;
        return QMX560_Refresh(hQMX560, nTarget, lpDriveInfo, lpFiles, lpnFiles);
    }
    return Finish(RunListing(hQMX560, nTarget, true, lpDriveInfo, lpFiles, lpnFiles, lpDirectories, lpnDirectories));
} QMX560_BOUNDARY(0)

}  // extern "C"
