// qmx560_usb_libs_wd_obsolete.cpp - the backend for USB drivers older than 6.00:
// device scans, opening by registering the device, which yields the driver's
// device handle that every transfer names, four pipe halts, unregistration at
// close, and transfers judged by the record's success flag. Requests go to
// "\\.\WINDRVR" and are answered only inside the request record.
#include <cstring>
#include <memory>
#include <new>

#include "common/qmx560_assert.h"
#include "connection/qmx560_usb_libs_wd_common.h"
#include "connection/transport.h"
#include "platform/driver_port.h"
#include "platform/driver_records.h"

namespace qmx560 {
namespace {

using platform::DriverHandle;

// Goes from 0 to 1 when OpenById succeeds and back to 0 in Close. OpenById insists on 0 and Close
// on 1, so this backend holds one open device at a time.
int g_WD_nDeviceOpenCount = 0;

// The public handle is the record's address under another type. Nothing is checked here, so a null
// handle gives a null record, and callers that may get one must test for it.
LegacyDevice *Record(HQMX560 hQMX560) { return reinterpret_cast<LegacyDevice *>(hQMX560); }

platform::DriverHandleGuard OpenDriver() { return platform::DriverHandleGuard::Open(platform::kLegacyDeviceFile); }

// Nothing is reported back from the call itself. Callers start with a zeroed result field, such as
// hDevice or dwSuccess, and read it afterwards; a field still zero means the request failed.
void Request(DriverHandle hDriver, uint32_t dwCode, void *lpRecord, uint32_t dwSize) {
    platform::Driver().Control(hDriver, dwCode, lpRecord, dwSize, nullptr, 0);
}

void Scan(DriverHandle hDriver, platform::LegacyScanRecord &scan, uint32_t dwVendorId, uint32_t dwProductId) {
    PrepareScan(scan, dwVendorId, dwProductId);
    Request(hDriver, platform::kLegacyScan, &scan, sizeof scan);
}

// Opens a driver handle of its own for each call and takes only hDevice from the record, never
// hWD. That is why OpenById can already use it before hWD is stored.
int Transfer(HQMX560 hQMX560, uint32_t dwPipe, uint32_t dwRead, uint32_t dwOptions, void *lpBuffer,
             uint32_t dwLength, const uint8_t *lpSetup, uint32_t dwTimeout) {
    platform::LegacyTransferRecord transfer;
    PrepareTransfer(transfer, dwPipe, dwRead, dwOptions, lpBuffer, dwLength, lpSetup, dwTimeout);
    transfer.hDevice = Record(hQMX560)->hDevice;
    // When the own handle cannot be opened the record keeps its zero success flag.
    {
        platform::DriverHandleGuard driver = OpenDriver();
        if (driver.Valid()) Request(driver.Get(), platform::kLegacyTransfer, &transfer, sizeof transfer);
    }
    if (transfer.dwSuccess == 0) return -1;
    return TransferredCount(transfer.dwTransferred, dwLength);
}

// Registration is the last step that can fail, so no error return has to unregister the device.
// The caller's handle variable is read first and handed on only at the end.
Status OpenById(HQMX560 *lphQMX560, uint32_t dwVendorId, uint32_t dwProductId, uint32_t dwUniqueId) {
    if (!QMX560_ASSERT(lphQMX560 != ((void *)0))) return Status::Unrecorded();
    if (!QMX560_ASSERT(g_WD_nDeviceOpenCount == 0)) return Status::Unrecorded();
    // The variable is read as well as written: it must hold null or the address of an existing
    // record before the call.
    LegacyDevice *lpCallers = Record(*lphQMX560);
    // A caller's record that is still open is refused, as the current backend does.
    if (lpCallers != nullptr && (!QMX560_ASSERT(lpCallers->hDevice == 0) || !QMX560_ASSERT(lpCallers->hWD == 0)))
        return Status::Unrecorded();

    platform::DriverHandleGuard driver = OpenDriver();
    if (!driver.Valid()) {
        return Status::Error(QMX560USB_ERR_DEVICEDRIVER_OPEN);
    }
    PendingRecord<LegacyDevice> record(lpCallers);
    LegacyDevice *lpQMX560 = record.Get();
    if (lpQMX560 == nullptr) return Status::Unrecorded();
    std::memset(lpQMX560, 0, sizeof *lpQMX560);
    lpQMX560->hDevice = 0;
    lpQMX560->dwUniqueId = dwUniqueId;
    lpQMX560->dwVendorId = dwVendorId;
    lpQMX560->dwProductId = dwProductId;

    // This request is optional: without memory for its record it is skipped, and its answer is not
    // examined, so opening continues either way.
    std::unique_ptr<platform::LegacyConfigRecord> config(new (std::nothrow) platform::LegacyConfigRecord());
    if (config) {
        config->dwUniqueId = dwUniqueId;
        Request(driver.Get(), platform::kLegacyConfig, config.get(), sizeof *config);
    }

    platform::LegacyRegisterRecord registration;
    // Zeroed so that a request the driver leaves unanswered reads as hDevice 0, which the test
    // below takes as refusal.
    std::memset(&registration, 0, sizeof registration);
    registration.dwUniqueId = dwUniqueId;
    Request(driver.Get(), platform::kLegacyRegister, &registration, sizeof registration);
    if (registration.hDevice == 0) {
        return Status::Error(QMX560USB_ERR_DEVICEDRIVER_VERSION);
    }
    // Has to be stored before the loop below, because Transfer reads the device handle from the
    // record.
    lpQMX560->hDevice = registration.hDevice;

    HQMX560 hQMX560 = reinterpret_cast<HQMX560>(lpQMX560);
    // With pipes 2 and 3 this addresses 0x02, 0x82, 0x03 and 0x83 in turn, with no data. The
    // results are dropped, so a failure here does not stop the opening.
    for (uint32_t dwPipe : {kPipeOut, kPipeIn}) {
        Transfer(hQMX560, dwPipe, 0, 1, nullptr, 0, nullptr, g_dwWriteTimeout);
        Transfer(hQMX560, dwPipe | 0x80, 0, 1, nullptr, 0, nullptr, g_dwReadTimeout);
    }
    // Open from here on: the record keeps the handle.
    lpQMX560->hWD = driver.Release();
    ++g_WD_nDeviceOpenCount;
    record.Keep();
    HandOverRecord(lphQMX560, hQMX560, record.Allocated());
    return Status::Success();
}

Status OpenFirst(HQMX560 *lphQMX560) {
    std::unique_ptr<platform::LegacyScanRecord> scan;
    {
        // The inner scope ends the scan's use of the driver before OpenById opens its own handle;
        // the scan record is declared outside because its ids are needed afterwards.
        platform::DriverHandleGuard driver = OpenDriver();
        if (!driver.Valid()) {
            return Status::Error(QMX560USB_ERR_DEVICEDRIVER_OPEN);
        }
        scan.reset(new (std::nothrow) platform::LegacyScanRecord());
        if (!scan) return Status::Unrecorded();
        IdPair aPairs[3];
        int nPairs = CandidatePairs(aPairs);
        // The first pair that finds a device ends the search. If pair 0 finds none and pair 1
        // finds two, pair 2 is not tried and the first of the two ids is opened.
        for (int i = 0; i < nPairs && scan->dwCount == 0; ++i)
            Scan(driver.Get(), *scan, aPairs[i].dwVendorId, aPairs[i].dwProductId);
    }
    // The count is not tested: with nothing found, registering unique id 0 decides.
    return OpenById(lphQMX560, scan->dwVendorId, scan->dwProductId, scan->adwUniqueId[0]);
}

// Wipes the record but does not free it; that is left to the table's separate Free entry. The open
// count is checked before the null test, so a null handle also meets the assertion when nothing is
// open.
void Close(HQMX560 hQMX560) {
    if (!QMX560_ASSERT(g_WD_nDeviceOpenCount == 1)) return;
    if (hQMX560 == nullptr) return;
    LegacyDevice *lpQMX560 = Record(hQMX560);
    platform::DriverHandleGuard driver(lpQMX560->hWD);
    // Saved before the record is cleared, since the unregistration below names the device by it.
    const uint32_t hDevice = lpQMX560->hDevice;
    std::memset(lpQMX560, 0, sizeof *lpQMX560);
    --g_WD_nDeviceOpenCount;
    platform::LegacyRegisterRecord unregistration;
    std::memset(&unregistration, 0, sizeof unregistration);
    unregistration.hDevice = hDevice;
    Request(driver.Get(), platform::kLegacyUnregister, &unregistration, sizeof unregistration);
}

// Both handles must be set, so a record wiped by Close reads as not open, and so does a null
// handle.
int IsOpen(HQMX560 hQMX560) {
    return hQMX560 != nullptr && Record(hQMX560)->hWD != 0 && Record(hQMX560)->hDevice != 0 ? 1 : 0;
}

int GetIdentity(HQMX560 hQMX560, uint32_t *lpdwVendorId, uint32_t *lpdwProductId, uint32_t *lpdwUniqueId) {
    return ReportIdentity(Record(hQMX560), lpdwVendorId, lpdwProductId, lpdwUniqueId);
}

// Neither needs nor changes the open count. A driver that cannot be opened and a failed allocation
// both return 0, with no error passed back.
uint32_t ScanUniqueIds(uint32_t dwVendorId, uint32_t dwProductId, uint32_t *lpdwIds, uint32_t dwCapacity) {
    std::unique_ptr<platform::LegacyScanRecord> scan;
    {
        platform::DriverHandleGuard driver = OpenDriver();
        if (!driver.Valid()) return 0;
        scan.reset(new (std::nothrow) platform::LegacyScanRecord());
        if (!scan) return 0;
        Scan(driver.Get(), *scan, dwVendorId, dwProductId);
    }
    return CopyScannedIds(*scan, lpdwIds, dwCapacity);
}

}  // namespace

// Filled by position, so the order must follow the fields of Transport. Close and Free share a
// signature: swapping those two would still compile.
const Transport g_LegacyTransport = {OpenFirst,     OpenById,      Close,
                                  FreeRecord,    IsOpen,        GetIdentity,
                                  ScanUniqueIds, TransferCalls<Transfer>::BulkWrite,
                                  TransferCalls<Transfer>::BulkRead, TransferCalls<Transfer>::ControlWrite};

}  // namespace qmx560
