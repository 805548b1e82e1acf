// driver_standin.cpp - the driver stand-in: decodes both drivers' request records,
// answers them from the USB bus, logs every request; and the bus's present-device
// list with setup class GUIDs and the too-small-buffer answer.
#include "platform/standin/driver_standin.h"

#include <cstring>

#include "platform/driver_records.h"

namespace qmx560::platform {

namespace {

// The fields both drivers' transfer records carry, into the log entry.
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

}  // namespace

DriverStandIn::DriverStandIn(UsbBus &bus, uint32_t dwWd6Version, bool bLegacyDriver)
    : m_bus(bus), m_dwWd6Version(dwWd6Version), m_bLegacyDriver(bLegacyDriver) {}

DriverStandIn::~DriverStandIn() = default;

void DriverStandIn::Record(const DriverRequest &entry) {
    if (!m_bLogging) return;
    // Every transfer is a request: in a long-running host the log keeps the newest only.
    if (m_log.size() >= kLogLimit) m_log.erase(m_log.begin(), m_log.begin() + kLogLimit / 2);
    m_log.push_back(entry);
}

DriverHandle DriverStandIn::Open(const char *lpszDeviceFile) {
    DriverRequest entry;
    entry.kind = DriverRequest::Open;
    entry.file = lpszDeviceFile != nullptr ? lpszDeviceFile : "";
    bool bWd6 = entry.file == kWd6DeviceFile && m_dwWd6Version != 0;
    bool bLegacy = entry.file == kLegacyDeviceFile && m_bLegacyDriver;
    if (bWd6 || bLegacy) {
        entry.hDriver = m_hNext++;
        entry.bLegacy = bLegacy;
        m_handles[entry.hDriver] = bLegacy;
    }
    Record(entry);
    return entry.hDriver;
}

void DriverStandIn::Close(DriverHandle hDriver) {
    DriverRequest entry;
    entry.kind = DriverRequest::Close;
    entry.hDriver = hDriver;
    auto it = m_handles.find(hDriver);
    if (it != m_handles.end()) {
        entry.bLegacy = it->second;
        m_handles.erase(it);
    }
    // Closing the handle a device was selected on gives the device up.
    auto selection = m_selections.find(hDriver);
    if (selection != m_selections.end()) {
        m_bus.Release(selection->second);
        m_selections.erase(selection);
    }
    Record(entry);
}

std::vector<DriverRequest> DriverStandIn::Requests(uint32_t dwCode) const {
    std::vector<DriverRequest> found;
    for (const DriverRequest &entry : m_log)
        if (entry.kind == DriverRequest::Request && entry.dwCode == dwCode) found.push_back(entry);
    return found;
}

bool DriverStandIn::Control(DriverHandle hDriver, uint32_t dwCode, void *lpInput, uint32_t dwInputSize,
                            void *lpOutput, uint32_t dwOutputSize) {
    DriverRequest entry;
    entry.hDriver = hDriver;
    entry.dwCode = dwCode;
    entry.dwOutputSize = dwOutputSize;
    auto it = m_handles.find(hDriver);
    if (it == m_handles.end()) {
        // Not one of ours (closed, or never opened): the system refuses the call.
        entry.nResult = -1;
        Record(entry);
        return false;
    }
    entry.bLegacy = it->second;
    entry.dwStatus = 0xFFFFFFFF;
    if (lpInput != nullptr) {
        if (entry.bLegacy) AnswerLegacy(entry, lpInput, dwInputSize);
        else AnswerWd6(entry, lpInput, dwInputSize);
    }
    auto failure = m_failures.find(dwCode);
    if (!entry.bLegacy && failure != m_failures.end() && failure->second != 0) entry.dwStatus = failure->second;
    // The current driver answers in its status word; the legacy one only in the record.
    if (!entry.bLegacy && lpOutput != nullptr && dwOutputSize >= sizeof(uint32_t))
        std::memcpy(lpOutput, &entry.dwStatus, sizeof(uint32_t));
    Record(entry);
    return true;
}

uint32_t DriverStandIn::Scan(uint32_t dwVendorId, uint32_t dwProductId, uint32_t *lpdwIds, uint32_t dwCapacity) {
    uint32_t dwCount = 0;
    for (const UsbDeviceInfo &info : m_bus.List()) {
        if (info.dwVendorId != dwVendorId || info.dwProductId != dwProductId) continue;
        if (dwCount < dwCapacity) lpdwIds[dwCount] = info.dwUniqueId;
        ++dwCount;
    }
    return dwCount;  // all found, though the record holds only dwCapacity ids
}

int DriverStandIn::Transfer(uint32_t dwUniqueId, uint32_t dwPipe, uint32_t dwRead, uint32_t dwOptions,
                            void *lpBuffer, uint32_t dwLength, const uint8_t abSetup[8], uint32_t dwTimeout) {
    if (dwOptions == 1) return m_bus.Halt(dwUniqueId, dwPipe, dwTimeout) ? 0 : -1;
    if (lpBuffer == nullptr && dwLength != 0) return -1;
    if ((dwPipe & 0x7F) == 0) {
        // Pipe 0: a control transfer with the setup packet; the library sends only
        // host-to-device control transfers.
        if (dwRead != 0) return -1;
        return m_bus.Control(dwUniqueId, abSetup, lpBuffer, dwLength, dwTimeout);
    }
    // The read flag gives the direction, as it does for the driver.
    uint32_t dwAddress = (dwPipe & 0x7F) | (dwRead != 0 ? 0x80 : 0);
    int nDone = m_bus.Bulk(dwUniqueId, dwAddress, lpBuffer, dwLength, dwTimeout);
    if (nDone > static_cast<int64_t>(dwLength)) nDone = static_cast<int>(dwLength);
    return nDone;
}

void DriverStandIn::AnswerWd6(DriverRequest &entry, void *lpInput, uint32_t dwInputSize) {
    switch (entry.dwCode) {
    case kWd6Version: {
        if (dwInputSize < sizeof(Wd6VersionRecord)) return;
        auto *lpRecord = static_cast<Wd6VersionRecord *>(lpInput);
        lpRecord->dwVersion = m_dwWd6Version;
        entry.nResult = static_cast<int>(m_dwWd6Version);
        entry.dwStatus = 0;
        return;
    }
    case kWd6Scan: {
        if (dwInputSize < sizeof(Wd6ScanRecord)) return;
        auto *lpRecord = static_cast<Wd6ScanRecord *>(lpInput);
        entry.dwVendorId = lpRecord->dwVendorId;
        entry.dwProductId = lpRecord->dwProductId;
        lpRecord->dwCount = Scan(lpRecord->dwVendorId, lpRecord->dwProductId, lpRecord->adwUniqueId, kWd6ScanIds);
        entry.nResult = static_cast<int>(lpRecord->dwCount);
        entry.dwStatus = 0;
        return;
    }
    case kWd6Select: {
        if (dwInputSize < sizeof(Wd6SelectRecord)) return;
        auto *lpRecord = static_cast<Wd6SelectRecord *>(lpInput);
        entry.dwUniqueId = lpRecord->dwUniqueId;
        bool bTaken = lpRecord->dwUniqueId != 0 && m_bus.Select(lpRecord->dwUniqueId);
        if (bTaken) m_selections[entry.hDriver] = lpRecord->dwUniqueId;
        entry.nResult = bTaken ? 1 : 0;
        entry.dwStatus = bTaken ? 0 : 0x20000015;  // device not found
        return;
    }
    case kWd6Transfer: {
        if (dwInputSize < sizeof(Wd6TransferRecord)) return;
        auto *lpRecord = static_cast<Wd6TransferRecord *>(lpInput);
        entry.dwUniqueId = lpRecord->dwUniqueId;
        LogTransferFields(entry, *lpRecord);
        int nDone = Transfer(lpRecord->dwUniqueId, lpRecord->dwPipe, lpRecord->dwRead, lpRecord->dwOptions,
                             lpRecord->lpBuffer, lpRecord->dwLength, lpRecord->abSetup, lpRecord->dwTimeout);
        entry.nResult = nDone;
        lpRecord->dwTransferred = nDone > 0 ? static_cast<uint32_t>(nDone) : 0;
        entry.dwStatus = nDone >= 0 ? 0 : 0x20000003;  // transfer failed or timed out
        return;
    }
    default:
        return;  // an unknown request: the status stays -1
    }
}

void DriverStandIn::AnswerLegacy(DriverRequest &entry, void *lpInput, uint32_t dwInputSize) {
    entry.dwStatus = 0;
    switch (entry.dwCode) {
    case kLegacyScan: {
        if (dwInputSize < sizeof(LegacyScanRecord)) return;
        auto *lpRecord = static_cast<LegacyScanRecord *>(lpInput);
        entry.dwVendorId = lpRecord->dwVendorId;
        entry.dwProductId = lpRecord->dwProductId;
        lpRecord->dwCount =
            Scan(lpRecord->dwVendorId, lpRecord->dwProductId, lpRecord->adwUniqueId, kLegacyScanIds);
        entry.nResult = static_cast<int>(lpRecord->dwCount);
        return;
    }
    case kLegacyConfig: {
        // Accepted; nothing in the answer matters to the library.
        if (dwInputSize < sizeof(LegacyConfigRecord)) return;
        entry.dwUniqueId = static_cast<LegacyConfigRecord *>(lpInput)->dwUniqueId;
        return;
    }
    case kLegacyRegister: {
        if (dwInputSize < sizeof(LegacyRegisterRecord)) return;
        auto *lpRecord = static_cast<LegacyRegisterRecord *>(lpInput);
        entry.dwUniqueId = lpRecord->dwUniqueId;
        lpRecord->hDevice = 0;
        if (lpRecord->dwUniqueId != 0 && m_bus.Select(lpRecord->dwUniqueId)) {
            lpRecord->hDevice = m_hNextDevice++;
            m_devices[lpRecord->hDevice] = lpRecord->dwUniqueId;
        }
        entry.hDevice = lpRecord->hDevice;
        entry.nResult = lpRecord->hDevice != 0 ? 1 : 0;
        return;
    }
    case kLegacyUnregister: {
        if (dwInputSize < sizeof(LegacyRegisterRecord)) return;
        auto *lpRecord = static_cast<LegacyRegisterRecord *>(lpInput);
        entry.hDevice = lpRecord->hDevice;
        auto device = m_devices.find(lpRecord->hDevice);
        entry.nResult = device != m_devices.end() ? 1 : 0;
        if (device != m_devices.end()) {
            m_bus.Release(device->second);
            m_devices.erase(device);
        }
        return;
    }
    case kLegacyTransfer: {
        if (dwInputSize < sizeof(LegacyTransferRecord)) return;
        auto *lpRecord = static_cast<LegacyTransferRecord *>(lpInput);
        entry.hDevice = lpRecord->hDevice;
        LogTransferFields(entry, *lpRecord);
        int nDone = -1;
        auto device = m_devices.find(lpRecord->hDevice);
        if (device != m_devices.end()) {
            entry.dwUniqueId = device->second;
            nDone = Transfer(device->second, lpRecord->dwPipe, lpRecord->dwRead, lpRecord->dwOptions,
                             lpRecord->lpBuffer, lpRecord->dwLength, lpRecord->abSetup, lpRecord->dwTimeout);
        }
        entry.nResult = nDone;
        lpRecord->dwTransferred = nDone > 0 ? static_cast<uint32_t>(nDone) : 0;
        lpRecord->dwSuccess = nDone >= 0 ? 1 : 0;
        auto failure = m_failures.find(entry.dwCode);
        if (failure != m_failures.end() && failure->second != 0) lpRecord->dwSuccess = 0;
        entry.dwStatus = lpRecord->dwSuccess;
        return;
    }
    default:
        return;
    }
}

// ---- the present-device list ----

namespace {
struct DeviceSnapshot {
    std::vector<UsbDeviceInfo> devices;
};
DeviceSnapshot *Snapshot(DeviceList::Set hSet) { return static_cast<DeviceSnapshot *>(hSet); }
}  // namespace

const uint8_t *BusDeviceList::ClassGuid(const std::string &className) {
    if (className == "HID") return kHidClassGuid;
    if (className == "USB") return kUsbClassGuid;
    return kOtherClassGuid;
}

DeviceList::Set BusDeviceList::Open() { return new DeviceSnapshot{m_bus.List()}; }

bool BusDeviceList::Enum(Set hSet, uint32_t dwIndex, uint8_t abClassGuid[16]) {
    if (hSet == nullptr || dwIndex >= Snapshot(hSet)->devices.size()) return false;
    std::memcpy(abClassGuid, ClassGuid(Snapshot(hSet)->devices[dwIndex].setupClass), 16);
    return true;
}

bool BusDeviceList::InstanceId(Set hSet, uint32_t dwIndex, char *lpBuffer, uint32_t dwSize, uint32_t *lpdwRequired,
                               uint32_t *lpdwError) {
    constexpr uint32_t kErrorNoMoreItems = 259;
    if (hSet == nullptr || dwIndex >= Snapshot(hSet)->devices.size()) {
        if (lpdwError != nullptr) *lpdwError = kErrorNoMoreItems;
        return false;
    }
    const std::string &id = Snapshot(hSet)->devices[dwIndex].instanceId;
    uint32_t dwNeeded = static_cast<uint32_t>(id.size()) + 1;
    if (lpBuffer == nullptr || dwSize < dwNeeded) {
        if (lpdwRequired != nullptr) *lpdwRequired = dwNeeded;
        if (lpdwError != nullptr) *lpdwError = kErrorInsufficientBuffer;
        return false;
    }
    std::memcpy(lpBuffer, id.c_str(), dwNeeded);
    if (lpdwRequired != nullptr) *lpdwRequired = dwNeeded;
    return true;
}

void BusDeviceList::Close(Set hSet) { delete Snapshot(hSet); }

}  // namespace qmx560::platform
