// driver_standin.cpp - the driver stand-in: decodes both drivers' request records
// and answers them from the USB bus; and the bus's present-device
// list with setup class GUIDs and the too-small-buffer answer.
#include "platform/standin/driver_standin.h"

#include <cstring>

#include "platform/driver_records.h"

namespace qmx560::platform {

// Plays two kernel drivers over one USB bus: a device file opens to a handle, and a request on it
// is a record that is decoded, carried out and answered in place. Control finds out which driver
// the handle belongs to and passes the record to AnswerWd6 or AnswerLegacy, which share Scan and
// Transfer. The first names devices by unique id and ties a selection to the driver handle; the
// second gives out device handles of its own at registration. The device list at the end works
// apart from this, on a snapshot of the bus.
DriverStandIn::DriverStandIn(UsbBus &bus, uint32_t dwWd6Version, bool bLegacyDriver)
    : m_bus(bus), m_dwWd6Version(dwWd6Version), m_bLegacyDriver(bLegacyDriver) {}

DriverStandIn::~DriverStandIn() = default;

DriverHandle DriverStandIn::Open(const char *lpszDeviceFile) {
    std::string file = lpszDeviceFile != nullptr ? lpszDeviceFile : "";
    // Version 0 means this driver is not installed, so its file does not open.
    bool bWd6 = file == kWd6DeviceFile && m_dwWd6Version != 0;
    bool bLegacy = file == kLegacyDeviceFile && m_bLegacyDriver;
    if (!bWd6 && !bLegacy) return kInvalidDriverHandle;
    DriverHandle hDriver = m_hNext++;
    // The flag tells Control which driver's records to expect on this handle.
    m_handles[hDriver] = bLegacy;
    return hDriver;
}

void DriverStandIn::Close(DriverHandle hDriver) {
    m_handles.erase(hDriver);
    // Closing the handle a device was selected on gives the device up.
    auto selection = m_selections.find(hDriver);
    if (selection != m_selections.end()) {
        m_bus.Release(selection->second);
        m_selections.erase(selection);
    }
}

// True means only that the request reached the driver. A transfer that failed also returns true,
// so the caller must look at the status word or the record.
bool DriverStandIn::Control(DriverHandle hDriver, uint32_t dwCode, void *lpInput, uint32_t dwInputSize,
                            void *lpOutput, uint32_t dwOutputSize) {
    auto it = m_handles.find(hDriver);
    // Not one of ours (closed, or never opened): the system refuses the call.
    if (it == m_handles.end()) return false;
    if (it->second) {
        if (lpInput != nullptr) AnswerLegacy(dwCode, lpInput, dwInputSize);
        return true;
    }
    uint32_t dwStatus = lpInput != nullptr ? AnswerWd6(hDriver, dwCode, lpInput, dwInputSize) : 0xFFFFFFFF;
    // The current driver answers in its status word; the legacy one only in the record.
    if (lpOutput != nullptr && dwOutputSize >= sizeof(uint32_t)) std::memcpy(lpOutput, &dwStatus, sizeof(uint32_t));
    return true;
}

uint32_t DriverStandIn::Scan(uint32_t dwVendorId, uint32_t dwProductId, uint32_t *lpdwIds, uint32_t dwCapacity) {
    uint32_t dwCount = 0;
    for (const UsbDeviceInfo &info : m_bus.List()) {
        if (info.dwVendorId != dwVendorId || info.dwProductId != dwProductId) continue;
        // With room for 4 ids and 6 matches, four are stored and 6 is returned, so a reader of the
        // record must limit its loop to the capacity.
        if (dwCount < dwCapacity) lpdwIds[dwCount] = info.dwUniqueId;
        ++dwCount;
    }
    return dwCount;  // all found, though the record holds only dwCapacity ids
}

// Returns the bytes moved, or a negative number on failure; 0 is a success.
int DriverStandIn::Transfer(uint32_t dwUniqueId, uint32_t dwPipe, uint32_t dwRead, uint32_t dwOptions,
                            void *lpBuffer, uint32_t dwLength, const uint8_t abSetup[8], uint32_t dwTimeout) {
    // Comes before the buffer check because a halt request carries no data. The pipe is passed on
    // unchanged, direction bit included.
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
    // The pipe's own direction bit was dropped above: pipe 0x02 with the read flag becomes 0x82,
    // and 0x81 without it becomes 0x01.
    int nDone = m_bus.Bulk(dwUniqueId, dwAddress, lpBuffer, dwLength, dwTimeout);
    // The comparison needs the signed 64-bit type: against a plain uint32_t, -1 would count as
    // 4294967295 and a failure would turn into a full transfer.
    if (nDone > static_cast<int64_t>(dwLength)) nDone = static_cast<int>(dwLength);
    return nDone;
}

// Each known request checks the record size first, since the fields are read and written in the
// caller's memory.
uint32_t DriverStandIn::AnswerWd6(DriverHandle hDriver, uint32_t dwCode, void *lpInput, uint32_t dwInputSize) {
    switch (dwCode) {
    case kWd6Version: {
        if (dwInputSize < sizeof(Wd6VersionRecord)) return 0xFFFFFFFF;
        static_cast<Wd6VersionRecord *>(lpInput)->dwVersion = m_dwWd6Version;
        return 0;
    }
    case kWd6Scan: {
        if (dwInputSize < sizeof(Wd6ScanRecord)) return 0xFFFFFFFF;
        auto *lpRecord = static_cast<Wd6ScanRecord *>(lpInput);
        lpRecord->dwCount = Scan(lpRecord->dwVendorId, lpRecord->dwProductId, lpRecord->adwUniqueId, kWd6ScanIds);
        return 0;
    }
    case kWd6Select: {
        if (dwInputSize < sizeof(Wd6SelectRecord)) return 0xFFFFFFFF;
        auto *lpRecord = static_cast<Wd6SelectRecord *>(lpInput);
        bool bTaken = lpRecord->dwUniqueId != 0 && m_bus.Select(lpRecord->dwUniqueId);
        if (bTaken) m_selections[hDriver] = lpRecord->dwUniqueId;
        return bTaken ? 0 : 0x20000015;  // device not found
    }
    case kWd6Transfer: {
        if (dwInputSize < sizeof(Wd6TransferRecord)) return 0xFFFFFFFF;
        auto *lpRecord = static_cast<Wd6TransferRecord *>(lpInput);
        int nDone = Transfer(lpRecord->dwUniqueId, lpRecord->dwPipe, lpRecord->dwRead, lpRecord->dwOptions,
                             lpRecord->lpBuffer, lpRecord->dwLength, lpRecord->abSetup, lpRecord->dwTimeout);
        // The count alone cannot tell an empty transfer from a failed one: 0 and -1 both store 0
        // here, and only the status differs.
        lpRecord->dwTransferred = nDone > 0 ? static_cast<uint32_t>(nDone) : 0;
        return nDone >= 0 ? 0 : 0x20000003;  // transfer failed or timed out
    }
    default:
        return 0xFFFFFFFF;  // an unknown request
    }
}

void DriverStandIn::AnswerLegacy(uint32_t dwCode, void *lpInput, uint32_t dwInputSize) {
    switch (dwCode) {
    case kLegacyScan: {
        // There is no status to return here, so a record that is too short is left untouched.
        if (dwInputSize < sizeof(LegacyScanRecord)) return;
        auto *lpRecord = static_cast<LegacyScanRecord *>(lpInput);
        lpRecord->dwCount =
            Scan(lpRecord->dwVendorId, lpRecord->dwProductId, lpRecord->adwUniqueId, kLegacyScanIds);
        return;
    }
    case kLegacyConfig:
        return;  // accepted; nothing in the answer matters to the library
    case kLegacyRegister: {
        if (dwInputSize < sizeof(LegacyRegisterRecord)) return;
        auto *lpRecord = static_cast<LegacyRegisterRecord *>(lpInput);
        // Cleared first, so that a refused registration does not leave the caller's old value
        // standing as a handle.
        lpRecord->hDevice = 0;
        if (lpRecord->dwUniqueId != 0 && m_bus.Select(lpRecord->dwUniqueId)) {
            lpRecord->hDevice = m_hNextDevice++;
            m_devices[lpRecord->hDevice] = lpRecord->dwUniqueId;
        }
        return;
    }
    case kLegacyUnregister: {
        if (dwInputSize < sizeof(LegacyRegisterRecord)) return;
        auto device = m_devices.find(static_cast<LegacyRegisterRecord *>(lpInput)->hDevice);
        // An unknown or already unregistered handle is ignored, so the bus is released once per
        // registration.
        if (device != m_devices.end()) {
            m_bus.Release(device->second);
            m_devices.erase(device);
        }
        return;
    }
    case kLegacyTransfer: {
        if (dwInputSize < sizeof(LegacyTransferRecord)) return;
        auto *lpRecord = static_cast<LegacyTransferRecord *>(lpInput);
        // Starts as a failure, which is what an unregistered device handle then reports.
        int nDone = -1;
        auto device = m_devices.find(lpRecord->hDevice);
        if (device != m_devices.end())
            nDone = Transfer(device->second, lpRecord->dwPipe, lpRecord->dwRead, lpRecord->dwOptions,
                             lpRecord->lpBuffer, lpRecord->dwLength, lpRecord->abSetup, lpRecord->dwTimeout);
        lpRecord->dwTransferred = nDone > 0 ? static_cast<uint32_t>(nDone) : 0;
        lpRecord->dwSuccess = nDone >= 0 ? 1 : 0;
        return;
    }
    default:
        return;
    }
}

// ---- the present-device list ----

namespace {
// A copy of the bus's list, so that an index means the same device in Enum and InstanceId even if
// devices come or go in between.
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

// The set belongs to the caller until it is handed to Close.
DeviceList::Set BusDeviceList::Open() { return new DeviceSnapshot{m_bus.List()}; }

bool BusDeviceList::Enum(Set hSet, uint32_t dwIndex, uint8_t abClassGuid[16]) {
    if (hSet == nullptr || dwIndex >= Snapshot(hSet)->devices.size()) return false;
    std::memcpy(abClassGuid, ClassGuid(Snapshot(hSet)->devices[dwIndex].setupClass), 16);
    return true;
}

// Can be called twice: first with a null buffer to learn the size, then with enough room. An id of
// 20 characters requires 21 bytes; with less, nothing is copied.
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

// A null set is harmless here; a closed one must not be used again.
void BusDeviceList::Close(Set hSet) { delete Snapshot(hSet); }

}  // namespace qmx560::platform
