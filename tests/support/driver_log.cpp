// driver_log.cpp - the driver port decorator of the tests: each call handed on,
// then logged with the record it carried and the answer the driver wrote into it.
#include "support/driver_log.h"

#include <cstring>

#include "platform/driver_records.h"

namespace qmx560::test {

using namespace platform;

namespace {

// Runs after the inner driver has answered, so the values are those the record holds then. The
// buffer is noted only as given or not, and none of its bytes are kept. The copy length is that of
// the entry's array, 8 bytes, so the record's abSetup must be at least that long.
template <class TransferRecord>
void LogTransferFields(DriverRequest &entry, const TransferRecord &record) {
    entry.dwPipe = record.dwPipe;
    entry.dwRead = record.dwRead;
    entry.dwOptions = record.dwOptions;
    entry.dwLength = record.dwLength;
    entry.dwTimeout = record.dwTimeout;
    entry.bBuffer = record.lpBuffer != nullptr;
    std::memcpy(entry.abSetup, record.abSetup, sizeof entry.abSetup);
}

// Decides the driver generation from the request code alone, for handles that were not opened
// through this log.
bool LegacyCode(uint32_t dwCode) {
    return dwCode == kLegacyScan || dwCode == kLegacyConfig || dwCode == kLegacyRegister ||
           dwCode == kLegacyUnregister || dwCode == kLegacyTransfer;
}

}  // namespace

// The inner port is settled before ReplaceDriver runs. In the other order Driver() would return
// this log, and each call would be handed back to itself.
DriverLog::DriverLog(DriverPort *lpInner) : m_lpInner(lpInner != nullptr ? lpInner : &Driver()) {
    m_lpReplaced = ReplaceDriver(this);
}

DriverLog::~DriverLog() {
    // Puts the earlier port back only while this log is the installed one; a port installed over
    // it since then stays.
    if (&Driver() == this) ReplaceDriver(m_lpReplaced);
}

DriverHandle DriverLog::Open(const char *lpszDeviceFile) {
    DriverRequest entry;
    entry.kind = DriverRequest::Open;
    // A std::string cannot be built from a null pointer, so null is logged as an empty name; the
    // inner port still gets the pointer as given.
    entry.file = lpszDeviceFile != nullptr ? lpszDeviceFile : "";
    entry.hDriver = m_lpInner->Open(lpszDeviceFile);
    // A failed open is logged too, but leaves no handle behind to look up.
    if (entry.hDriver != kInvalidDriverHandle) {
        entry.bLegacy = entry.file == kLegacyDeviceFile;
        m_handles[entry.hDriver] = entry.bLegacy;
    }
    m_log.push_back(entry);
    return entry.hDriver;
}

void DriverLog::Close(DriverHandle hDriver) {
    DriverRequest entry;
    entry.kind = DriverRequest::Close;
    entry.hDriver = hDriver;
    auto it = m_handles.find(hDriver);
    if (it != m_handles.end()) {
        entry.bLegacy = it->second;
        // The generation is read before the erase. Forgetting the handle keeps a later one with
        // the same value from being taken for this one.
        m_handles.erase(it);
    }
    m_lpInner->Close(hDriver);
    m_log.push_back(entry);
}

// Returns copies, so the result stays valid after ClearLog or further requests.
std::vector<DriverRequest> DriverLog::Requests(uint32_t dwCode) const {
    std::vector<DriverRequest> found;
    for (const DriverRequest &entry : m_log)
        if (entry.kind == DriverRequest::Request && entry.dwCode == dwCode) found.push_back(entry);
    return found;
}

// Hands the request on first, then decodes the same input record, which by then holds the driver's
// answer. Forced failures are applied after that, and the entry is logged last, so it shows the
// status the caller sees.
bool DriverLog::Control(DriverHandle hDriver, uint32_t dwCode, void *lpInput, uint32_t dwInputSize, void *lpOutput,
                        uint32_t dwOutputSize) {
    DriverRequest entry;
    entry.hDriver = hDriver;
    entry.dwCode = dwCode;
    entry.dwOutputSize = dwOutputSize;
    auto handle = m_handles.find(hDriver);
    entry.bLegacy = handle != m_handles.end() ? handle->second : LegacyCode(dwCode);
    if (!m_lpInner->Control(hDriver, dwCode, lpInput, dwInputSize, lpOutput, dwOutputSize)) {
        // Returning here leaves the decoded fields at 0, and a failure set with FailCode plays no
        // part.
        entry.nResult = -1;  // the system refused the call
        m_log.push_back(entry);
        return false;
    }
    const bool bOutput = lpOutput != nullptr && dwOutputSize >= sizeof(uint32_t);
    if (!entry.bLegacy) {
        // This value stays when the output buffer is missing or shorter than 4 bytes, so a
        // selection then logs 0 and a transfer -1.
        entry.dwStatus = 0xFFFFFFFF;
        if (bOutput) std::memcpy(&entry.dwStatus, lpOutput, sizeof entry.dwStatus);
    }
    const bool bInput = lpInput != nullptr;
    // A legacy request is switched on 0 instead of its code, so the handle's generation decides
    // how the record is read.
    switch (entry.bLegacy ? 0u : dwCode) {
    case kWd6Version:
        // A record is read only when the input covers its whole size; a shorter one is logged
        // without decoded fields.
        if (bInput && dwInputSize >= sizeof(Wd6VersionRecord))
            entry.nResult = static_cast<int>(static_cast<Wd6VersionRecord *>(lpInput)->dwVersion);
        break;
    case kWd6Scan:
        if (bInput && dwInputSize >= sizeof(Wd6ScanRecord)) {
            auto *lpRecord = static_cast<Wd6ScanRecord *>(lpInput);
            entry.dwVendorId = lpRecord->dwVendorId;
            entry.dwProductId = lpRecord->dwProductId;
            entry.nResult = static_cast<int>(lpRecord->dwCount);
        }
        break;
    case kWd6Select:
        if (bInput && dwInputSize >= sizeof(Wd6SelectRecord)) {
            entry.dwUniqueId = static_cast<Wd6SelectRecord *>(lpInput)->dwUniqueId;
            entry.nResult = entry.dwStatus == 0 ? 1 : 0;
        }
        break;
    case kWd6Transfer:
        if (bInput && dwInputSize >= sizeof(Wd6TransferRecord)) {
            auto *lpRecord = static_cast<Wd6TransferRecord *>(lpInput);
            entry.dwUniqueId = lpRecord->dwUniqueId;
            LogTransferFields(entry, *lpRecord);
            // Uses the driver's own status, before any forced one. With FailCode(kWd6Transfer, 5)
            // and 64 bytes moved at status 0, the entry holds nResult 64 and dwStatus 5.
            entry.nResult = entry.dwStatus == 0 ? static_cast<int>(lpRecord->dwTransferred) : -1;
        }
        break;
    default: break;
    }
    if (entry.bLegacy && bInput) {
        switch (dwCode) {
        case kLegacyScan:
            if (dwInputSize >= sizeof(LegacyScanRecord)) {
                auto *lpRecord = static_cast<LegacyScanRecord *>(lpInput);
                entry.dwVendorId = lpRecord->dwVendorId;
                entry.dwProductId = lpRecord->dwProductId;
                entry.nResult = static_cast<int>(lpRecord->dwCount);
            }
            break;
        case kLegacyConfig:
            if (dwInputSize >= sizeof(LegacyConfigRecord))
                entry.dwUniqueId = static_cast<LegacyConfigRecord *>(lpInput)->dwUniqueId;
            break;
        case kLegacyRegister:
            if (dwInputSize >= sizeof(LegacyRegisterRecord)) {
                auto *lpRecord = static_cast<LegacyRegisterRecord *>(lpInput);
                entry.dwUniqueId = lpRecord->dwUniqueId;
                entry.hDevice = lpRecord->hDevice;
                entry.nResult = lpRecord->hDevice != 0 ? 1 : 0;
                // Remembers which device the handle stands for, so that later transfers on it can
                // be logged with a unique id.
                if (lpRecord->hDevice != 0) m_devices[lpRecord->hDevice] = lpRecord->dwUniqueId;
            }
            break;
        case kLegacyUnregister:
            if (dwInputSize >= sizeof(LegacyRegisterRecord)) {
                entry.hDevice = static_cast<LegacyRegisterRecord *>(lpInput)->hDevice;
                auto device = m_devices.find(entry.hDevice);
                // Tells whether this log saw the handle registered, not what the driver answered.
                entry.nResult = device != m_devices.end() ? 1 : 0;
                if (device != m_devices.end()) m_devices.erase(device);
            }
            break;
        case kLegacyTransfer:
            if (dwInputSize >= sizeof(LegacyTransferRecord)) {
                auto *lpRecord = static_cast<LegacyTransferRecord *>(lpInput);
                entry.hDevice = lpRecord->hDevice;
                LogTransferFields(entry, *lpRecord);
                auto device = m_devices.find(lpRecord->hDevice);
                if (device != m_devices.end()) entry.dwUniqueId = device->second;
                // Must come before the flag is cleared below, so that nResult keeps what the
                // driver really did.
                entry.nResult = lpRecord->dwSuccess != 0 ? static_cast<int>(lpRecord->dwTransferred) : -1;
                auto failure = m_failures.find(dwCode);
                // Only whether the forced status is nonzero matters here, since a legacy failure
                // is a success flag of 0.
                if (failure != m_failures.end() && failure->second != 0) lpRecord->dwSuccess = 0;
                // The sense is the reverse of the current driver's: here 0 means failure.
                entry.dwStatus = lpRecord->dwSuccess;
            }
            break;
        default: break;
        }
    }
    auto failure = m_failures.find(dwCode);
    // Covers every request code of the current driver, decoded above or not. Without room in the
    // output buffer only the log entry changes.
    if (!entry.bLegacy && failure != m_failures.end() && failure->second != 0) {
        entry.dwStatus = failure->second;
        if (bOutput) std::memcpy(lpOutput, &entry.dwStatus, sizeof entry.dwStatus);
    }
    m_log.push_back(entry);
    // A forced failure still returns true: the call itself went through, and the failure is in the
    // status word or success flag.
    return true;
}

}  // namespace qmx560::test
