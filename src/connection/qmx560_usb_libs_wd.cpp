// qmx560_usb_libs_wd.cpp - the backend for the current USB driver (version 6.00
// and later): device scans, opening by unique id with interface selection, pipe
// halts, and bulk and control transfers, each a device-control request on
// "\\.\WINDRVR6" answered in the request record and a 4-byte status word.
#include <cstring>

#include "common/qmx560_assert.h"
#include "connection/qmx560_usb_libs_wd_common.h"
#include "connection/transport.h"
#include "platform/driver_port.h"
#include "platform/driver_records.h"

namespace qmx560 {
namespace {

using platform::DriverHandle;

// Stays 0 or 1: OpenById refuses unless it is 0 and Close unless it is 1, so this backend has one
// device open at a time.
int g_WD_nDeviceOpenCount = 0;

// A plain cast without a check; null stays null, and callers that dereference the result must rule
// it out first.
Wd6Device *Record(HQMX560 hQMX560) { return reinterpret_cast<Wd6Device *>(hQMX560); }

platform::DriverHandleGuard OpenDriver() { return platform::DriverHandleGuard::Open(platform::kWd6DeviceFile); }

// One request on a supplied handle; the driver's status (0 success).
uint32_t Request(DriverHandle hDriver, uint32_t dwCode, void *lpRecord, uint32_t dwSize) {
    // Counts as failed until the driver overwrites it; the result of Control itself is not used,
    // the status word alone decides.
    uint32_t dwStatus = 0xFFFFFFFF;
    platform::Driver().Control(hDriver, dwCode, lpRecord, dwSize, &dwStatus, sizeof dwStatus);
    return dwStatus;
}

// One request on a handle of its own, opened and closed around it.
uint32_t RequestOnOwnHandle(uint32_t dwCode, void *lpRecord, uint32_t dwSize) {
    // A driver that can't be opened looks to the caller like a failed request.
    platform::DriverHandleGuard driver = OpenDriver();
    if (!driver.Valid()) return 0xFFFFFFFF;
    return Request(driver.Get(), dwCode, lpRecord, dwSize);
}

// The driver answers in the same record. The request's status is dropped, because PrepareScan has
// zeroed dwCount and a scan without an answer therefore reads as no device found.
void Scan(DriverHandle hDriver, platform::Wd6ScanRecord &scan, uint32_t dwVendorId, uint32_t dwProductId) {
    PrepareScan(scan, dwVendorId, dwProductId);
    Request(hDriver, platform::kWd6Scan, &scan, sizeof scan);
}

// The device is named by the record's unique id, not by its hWD, so this works before OpenById has
// stored the handle. If 512 bytes were asked for and the driver reports 600, the result is 512; a
// failed request gives -1.
int Transfer(HQMX560 hQMX560, uint32_t dwPipe, uint32_t dwRead, uint32_t dwOptions, void *lpBuffer,
             uint32_t dwLength, const uint8_t *lpSetup, uint32_t dwTimeout) {
    platform::Wd6TransferRecord transfer;
    PrepareTransfer(transfer, dwPipe, dwRead, dwOptions, lpBuffer, dwLength, lpSetup, dwTimeout);
    transfer.dwUniqueId = Record(hQMX560)->dwUniqueId;
    if (RequestOnOwnHandle(platform::kWd6Transfer, &transfer, sizeof transfer) != 0) return -1;
    return TransferredCount(transfer.dwTransferred, dwLength);
}

// *lphQMX560 is read as well as written: it must be null, for a new record, or point to a closed
// record to be reused. The record counts as open only once hWD is stored, after the last step that
// can fail; until then the two guards undo everything on each return.
Status OpenById(HQMX560 *lphQMX560, uint32_t dwVendorId, uint32_t dwProductId, uint32_t dwUniqueId) {
    if (!QMX560_ASSERT(lphQMX560 != ((void *)0))) return Status::Unrecorded();
    if (!QMX560_ASSERT(g_WD_nDeviceOpenCount == 0)) return Status::Unrecorded();
    Wd6Device *lpCallers = Record(*lphQMX560);
    if (lpCallers != nullptr && !QMX560_ASSERT(lpCallers->hWD == 0)) return Status::Unrecorded();

    platform::DriverHandleGuard driver = OpenDriver();
    if (!driver.Valid()) {
        // The one failure here that carries a library error; the others leave the error state
        // alone.
        return Status::Error(QMX560USB_ERR_DEVICEDRIVER_OPEN);
    }
    PendingRecord<Wd6Device> record(lpCallers);
    Wd6Device *lpQMX560 = record.Get();
    if (lpQMX560 == nullptr) return Status::Unrecorded();
    // A new record is zeroed and never stops here. A caller's record has passed the hWD check
    // above, so what stops it is a leftover unique id.
    if (lpQMX560->hWD != 0 || lpQMX560->dwUniqueId != 0) {
        if (!record.Allocated()) record.Keep();  // a caller's record in use stays as it is
        return Status::Unrecorded();
    }
    std::memset(lpQMX560, 0, sizeof *lpQMX560);
    // Must be set before the two transfers below, which address the device by it.
    lpQMX560->dwUniqueId = dwUniqueId;
    lpQMX560->dwProductId = dwProductId;
    lpQMX560->dwVendorId = dwVendorId;

    platform::Wd6SelectRecord select;
    std::memset(&select, 0, sizeof select);
    select.dwUniqueId = dwUniqueId;
    // On failure the guards close the driver and free the new record, or zero the caller's.
    if (Request(driver.Get(), platform::kWd6Select, &select, sizeof select) != 0) return Status::Unrecorded();

    HQMX560 hQMX560 = reinterpret_cast<HQMX560>(lpQMX560);
    // Both requests move no data and their results are ignored, so an open succeeds even when they
    // fail.
    Transfer(hQMX560, kPipeOut | 0x80, 0, 1, nullptr, 0, nullptr, g_dwReadTimeout);
    Transfer(hQMX560, kPipeIn | 0x80, 0, 1, nullptr, 0, nullptr, g_dwReadTimeout);
    // Open from here on: the record keeps the handle.
    lpQMX560->hWD = driver.Release();
    // Nothing below may fail: the handle now belongs to the record, and only Close gives it back.
    ++g_WD_nDeviceOpenCount;
    record.Keep();
    HandOverRecord(lphQMX560, hQMX560, record.Allocated());
    return Status::Success();
}

// The scan's handle is closed by the inner block before OpenById opens the one the device keeps.
Status OpenFirst(HQMX560 *lphQMX560) {
    platform::Wd6ScanRecord scan;
    std::memset(&scan, 0, sizeof scan);
    {
        platform::DriverHandleGuard driver = OpenDriver();
        if (!driver.Valid()) {
            return Status::Error(QMX560USB_ERR_DEVICEDRIVER_OPEN);
        }
        IdPair aPairs[3];
        int nPairs = CandidatePairs(aPairs);
        // Stops at the first pair with a device, so a host's own pair wins over the built-in ones.
        // Each scan clears the record, which at the end holds the last pair tried.
        for (int i = 0; i < nPairs && scan.dwCount == 0; ++i)
            Scan(driver.Get(), scan, aPairs[i].dwVendorId, aPairs[i].dwProductId);
    }
    if (scan.dwCount == 0) return Status::Unrecorded();
    // With several devices under the pair, the first one reported is opened.
    return OpenById(lphQMX560, scan.dwVendorId, scan.dwProductId, scan.adwUniqueId[0]);
}

// The count is checked before the handle, so even a null handle needs an open device to get past
// the assertion.
void Close(HQMX560 hQMX560) {
    if (!QMX560_ASSERT(g_WD_nDeviceOpenCount == 1)) return;
    if (hQMX560 == nullptr) return;
    Wd6Device *lpQMX560 = Record(hQMX560);
    // The guard takes the handle before the record is wiped and closes it on return. The memory
    // stays with the host, to be opened again or passed to FreeRecord.
    platform::DriverHandleGuard driver(lpQMX560->hWD);
    std::memset(lpQMX560, 0, sizeof *lpQMX560);
    --g_WD_nDeviceOpenCount;
}

// Close zeroes both fields, so a closed record that has not been freed gives 0.
int IsOpen(HQMX560 hQMX560) {
    return hQMX560 != nullptr && Record(hQMX560)->hWD != 0 && Record(hQMX560)->dwUniqueId != 0 ? 1 : 0;
}

int GetIdentity(HQMX560 hQMX560, uint32_t *lpdwVendorId, uint32_t *lpdwProductId, uint32_t *lpdwUniqueId) {
    return ReportIdentity(Record(hQMX560), lpdwVendorId, lpdwProductId, lpdwUniqueId);
}

uint32_t ScanUniqueIds(uint32_t dwVendorId, uint32_t dwProductId, uint32_t *lpdwIds, uint32_t dwCapacity) {
    platform::DriverHandleGuard driver = OpenDriver();
    if (!driver.Valid()) return 0;
    platform::Wd6ScanRecord scan;
    Scan(driver.Get(), scan, dwVendorId, dwProductId);
    // The result can exceed what was copied: with 3 devices and capacity 1, one id is written and
    // 3 is returned.
    return CopyScannedIds(scan, lpdwIds, dwCapacity);
}

}  // namespace

// Filled by position, so the entries must keep the order of Transport's members.
const Transport g_Wd6Transport = {OpenFirst,     OpenById,      Close,
                                  FreeRecord,    IsOpen,        GetIdentity,
                                  ScanUniqueIds, TransferCalls<Transfer>::BulkWrite,
                                  TransferCalls<Transfer>::BulkRead, TransferCalls<Transfer>::ControlWrite};

}  // namespace qmx560
