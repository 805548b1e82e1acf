// qmx560_usb_libs_wd_common.h - what the two driver backends share: their device
// records and the one block size both are allocated in, the built-in id pairs
// tried in order, and the transfer and scan helpers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "common/qmx560_assert.h"
#include "connection/qmx560_usb_lib.h"
#include "platform/driver_port.h"
#include "qmx560usb.h"

namespace qmx560 {

// The id pairs a device is looked for under, in order: the host's pair while both
// halves are nonzero, then the two built-in pairs.
struct IdPair {
    uint32_t dwVendorId;
    uint32_t dwProductId;
};
inline int CandidatePairs(IdPair aPairs[3]) {
    int nCount = 0;
    if (g_dwUserVendorId != 0 && g_dwUserProductId != 0) aPairs[nCount++] = {g_dwUserVendorId, g_dwUserProductId};
    aPairs[nCount++] = {kVendorId1, kProductId1};
    aPairs[nCount++] = {kVendorId2, kProductId2};
    return nCount;
}

// The device record of the current driver's backend: 16 bytes on 32-bit Windows.
struct Wd6Device {
    platform::DriverHandle hWD;
    uint32_t dwUniqueId;
    uint32_t dwProductId;
    uint32_t dwVendorId;
};
// The device record of the legacy backend: 20 bytes on 32-bit Windows.
struct LegacyDevice {
    platform::DriverHandle hWD;
    uint32_t hDevice;
    uint32_t dwUniqueId;
    uint32_t dwProductId;
    uint32_t dwVendorId;
};
#if defined(_WIN32) && !defined(_WIN64)
static_assert(sizeof(Wd6Device) == 16);
static_assert(sizeof(LegacyDevice) == 20);
#endif

// The handles of both backends are interchangeable: a host may keep a closed
// record and open it again after a second start of the library chose the other
// backend. So every record is a block of one size, large enough for either.
union DeviceRecordBlock {
    Wd6Device wd6;
    LegacyDevice legacy;
};
inline constexpr size_t kDeviceRecordSize = sizeof(DeviceRecordBlock);

// Device records are plain zeroed memory of kDeviceRecordSize bytes, released with
// std::free whichever backend allocated them (the record does not say which one did).
template <class Record>
Record *AllocateRecord() {
    static_assert(sizeof(Record) <= kDeviceRecordSize);
    return static_cast<Record *>(std::calloc(1, kDeviceRecordSize));
}
inline void ReleaseRecord(HQMX560 hQMX560) { std::free(hQMX560); }

// The record of an open in progress: the caller's own, or one allocated for it.
// Unless the open finishes (Keep), an allocated record is released and the
// caller's left closed (zeroed) when this goes, on every path.
template <class Record>
class PendingRecord {
public:
    explicit PendingRecord(Record *lpCallers)
        : m_lpRecord(lpCallers != nullptr ? lpCallers : AllocateRecord<Record>()), m_bAllocated(lpCallers == nullptr) {}
    ~PendingRecord() {
        if (m_lpRecord == nullptr || m_bKept) return;
        if (m_bAllocated) ReleaseRecord(reinterpret_cast<HQMX560>(m_lpRecord));
        else std::memset(m_lpRecord, 0, sizeof *m_lpRecord);
    }
    PendingRecord(const PendingRecord &) = delete;
    PendingRecord &operator=(const PendingRecord &) = delete;
    Record *Get() const { return m_lpRecord; }
    bool Allocated() const { return m_bAllocated; }
    // The open finished, or the caller's record is to be left as it is.
    void Keep() { m_bKept = true; }

private:
    Record *m_lpRecord;
    bool m_bAllocated;
    bool m_bKept = false;
};

// Free: releases the record; null does nothing.
inline void FreeRecord(HQMX560 hQMX560) {
    if (hQMX560 != nullptr) ReleaseRecord(hQMX560);
}

// GetIdentity: a record's ids (for null: 0, 0 and 0xFFFFFFFF); 1 when all three are known.
template <class Record>
int ReportIdentity(const Record *lpRecord, uint32_t *lpdwVendorId, uint32_t *lpdwProductId, uint32_t *lpdwUniqueId) {
    *lpdwVendorId = lpRecord ? lpRecord->dwVendorId : 0;
    *lpdwProductId = lpRecord ? lpRecord->dwProductId : 0;
    *lpdwUniqueId = lpRecord ? lpRecord->dwUniqueId : 0xFFFFFFFF;
    return *lpdwVendorId != 0 && *lpdwProductId != 0 && *lpdwUniqueId != 0xFFFFFFFF ? 1 : 0;
}

// Copies the unique ids of a scan record while below the capacity, the count the
// driver reported and what the record holds; returns the reported count.
template <class ScanRecord>
uint32_t CopyScannedIds(const ScanRecord &scan, uint32_t *lpdwIds, uint32_t dwCapacity) {
    constexpr uint32_t kHeld = sizeof scan.adwUniqueId / sizeof scan.adwUniqueId[0];
    for (uint32_t i = 0; i < dwCapacity && i < scan.dwCount && i < kHeld; ++i) lpdwIds[i] = scan.adwUniqueId[i];
    return scan.dwCount;
}

// A backend's one transfer request: device record, endpoint address, read flag,
// options, buffer, length, setup packet (or null), time-out; bytes moved or -1.
using TransferRequest = int (*)(HQMX560, uint32_t, uint32_t, uint32_t, void *, uint32_t, const uint8_t *, uint32_t);

// The three transfers of the transport interface, filled in alike by both backends.
template <TransferRequest Transfer>
struct TransferCalls {
    static int BulkWrite(HQMX560 hQMX560, uint32_t dwEndpoint, const void *lpBuffer, uint32_t dwLength) {
        if (!QMX560_ASSERT(hQMX560 != ((void *)0))) return -1;
        return Transfer(hQMX560, dwEndpoint, 0, 0, const_cast<void *>(lpBuffer), dwLength, nullptr, g_dwWriteTimeout);
    }
    static int BulkRead(HQMX560 hQMX560, uint32_t dwEndpoint, void *lpBuffer, uint32_t dwLength) {
        if (!QMX560_ASSERT(hQMX560 != ((void *)0))) return -1;
        return Transfer(hQMX560, dwEndpoint | 0x80, 1, 0, lpBuffer, dwLength, nullptr, g_dwReadTimeout);
    }
    static int ControlWrite(HQMX560 hQMX560, const void *lpBuffer, uint32_t dwLength, const uint8_t abSetup[8]) {
        if (!QMX560_ASSERT(hQMX560 != ((void *)0))) return -1;
        return Transfer(hQMX560, 0, 0, 0, const_cast<void *>(lpBuffer), dwLength, abSetup, g_dwWriteTimeout);
    }
};

// A zeroed scan record asking for one id pair (both drivers' scans look alike).
template <class ScanRecord>
void PrepareScan(ScanRecord &scan, uint32_t dwVendorId, uint32_t dwProductId) {
    std::memset(&scan, 0, sizeof scan);
    scan.dwVendorId = dwVendorId;
    scan.dwProductId = dwProductId;
}

// A zeroed transfer record with every field but the device filled in (both
// drivers' transfer records name these fields alike, in different places).
template <class TransferRecord>
void PrepareTransfer(TransferRecord &transfer, uint32_t dwPipe, uint32_t dwRead, uint32_t dwOptions, void *lpBuffer,
                     uint32_t dwLength, const uint8_t *lpSetup, uint32_t dwTimeout) {
    std::memset(&transfer, 0, sizeof transfer);
    transfer.dwPipe = dwPipe;
    transfer.dwRead = dwRead;
    transfer.dwOptions = dwOptions;
    transfer.lpBuffer = lpBuffer;
    transfer.dwLength = dwLength;
    if (lpSetup != nullptr) std::memcpy(transfer.abSetup, lpSetup, sizeof transfer.abSetup);
    transfer.dwTimeout = dwTimeout;
}

// The last step of a successful open: a record allocated by the open goes into
// the caller's variable; a caller's own record is already there.
inline void HandOverRecord(HQMX560 *lphQMX560, HQMX560 hQMX560, bool bAllocated) {
    if (bAllocated) {
        QMX560_ASSERT(hQMX560 != ((void *)0));
        *lphQMX560 = hQMX560;
    } else {
        QMX560_ASSERT((*lphQMX560) == hQMX560);
    }
}

// A driver-reported byte count, cut to the length asked for (a driver cannot have
// moved more) and to what an int holds.
inline int TransferredCount(uint32_t dwTransferred, uint32_t dwLength) {
    uint32_t dwDone = dwTransferred < dwLength ? dwTransferred : dwLength;
    return dwDone > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(dwDone);
}

}  // namespace qmx560
