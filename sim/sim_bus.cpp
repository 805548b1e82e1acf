// sim_bus.cpp - the simulated USB bus: attach order, routing to the device
// models, transfer counts, the bounded transfer log, injected faults and the
// bus's pace around each bulk and control transfer.
#include "sim/sim_bus.h"

#include <algorithm>
#include <chrono>
#include <cstring>

#include <unistd.h>

namespace qmx560::sim {

// Select and Halt may be missing from the ops table, since their callers test for null; the other
// three are called untested, so a table without them is refused here. The transfer count starts at
// 0 on each attach, so numbered faults count from the latest attach.
bool SimBus::Attach(const platform::UsbDeviceInfo &info, const QMX560SIM_DEVICE_OPS &ops, void *lpContext) {
    if (info.dwUniqueId == 0 || Find(info.dwUniqueId) != nullptr) return false;
    if (ops.BulkOut == nullptr || ops.BulkIn == nullptr || ops.ControlOut == nullptr) return false;
    m_devices.push_back(Device{info, ops, lpContext, {}, 0, {}, 0});
    return true;
}

bool SimBus::Detach(uint32_t dwUniqueId) {
    // Erasing moves the later devices down and keeps their order. Any Device pointer from Find is
    // stale afterwards, so callers must drop theirs.
    auto it = std::find_if(m_devices.begin(), m_devices.end(),
                           [&](const Device &d) { return d.info.dwUniqueId == dwUniqueId; });
    if (it == m_devices.end()) return false;
    m_devices.erase(it);
    return true;
}

void SimBus::DetachAll() { m_devices.clear(); }

void SimBus::SetUnplugMark(uint32_t dwUniqueId, const std::string &markPath) {
    if (Device *lpDevice = Find(dwUniqueId)) {
        lpDevice->unplugMark = markPath;
        // A next-check time of 0 makes the following transfer look for the new mark at once
        // instead of waiting out the old interval.
        lpDevice->tNextMarkCheck = 0;
    }
}

bool SimBus::PulledOut(Device &device, bool bNow) {
    if (device.unplugMark.empty()) return false;
    int64_t tNow = std::chrono::duration_cast<std::chrono::milliseconds>(
                       std::chrono::steady_clock::now().time_since_epoch())
                       .count();
    // Between looks the answer is false without touching the file system. After a look at 1000 ms,
    // a transfer at 1050 ms goes through even if the mark has appeared, and one at 1100 ms looks
    // again.
    if (!bNow && tNow < device.tNextMarkCheck) return false;
    device.tNextMarkCheck = tNow + kUnplugCheckMs;
    // Mode 0 asks only whether the file exists, not whether it can be read.
    return access(device.unplugMark.c_str(), 0) == 0;
}

void SimBus::DetachPulledOut() {
    // The forced look ignores the interval, so listings and selections never work from a delayed
    // answer.
    std::erase_if(m_devices, [](Device &device) { return PulledOut(device, true); });
}

bool SimBus::Attached(uint32_t dwUniqueId) const {
    return std::any_of(m_devices.begin(), m_devices.end(),
                       [&](const Device &d) { return d.info.dwUniqueId == dwUniqueId; });
}

// The pointer leads into m_devices and holds only until the next attach or detach.
SimBus::Device *SimBus::Find(uint32_t dwUniqueId) {
    for (Device &device : m_devices)
        if (device.info.dwUniqueId == dwUniqueId) return &device;
    return nullptr;
}

void SimBus::InjectFault(uint32_t dwUniqueId, const SimFault &fault) {
    Device *lpDevice = Find(dwUniqueId);
    if (lpDevice == nullptr) return;
    // The replacement joins the end of the queue. A number the device has already passed never
    // fires, because the count only grows; such a fault stays until it is cleared, replaced or the
    // device is detached.
    if (fault.bAt)
        std::erase_if(lpDevice->faults, [&](const SimFault &f) { return f.bAt && f.nAt == fault.nAt; });
    lpDevice->faults.push_back(fault);
}

void SimBus::ClearFaults(uint32_t dwUniqueId) {
    if (Device *lpDevice = Find(dwUniqueId)) lpDevice->faults.clear();
}

// A smaller limit drops the oldest entries at once. Entries already kept retain the data prefix
// they were recorded with.
void SimBus::EnableLog(size_t nEntries, size_t nDataBytes) {
    m_nLogEntries = nEntries;
    m_nLogDataBytes = nDataBytes;
    while (m_log.size() > m_nLogEntries) m_log.pop_front();
    if (m_nLogEntries == 0) m_log.clear();
}

void SimBus::DisableLog() { EnableLog(0, 0); }

void SimBus::Record(SimTransfer &&entry) {
    if (m_nLogEntries == 0) return;
    // Dropping the oldest entry before adding keeps the log within its limit at every moment.
    if (m_log.size() >= m_nLogEntries) m_log.pop_front();
    m_log.push_back(std::move(entry));
}

void SimBus::KeepData(SimTransfer &entry, const uint8_t *lpBytes, size_t nBytes) const {
    if (m_nLogEntries == 0 || lpBytes == nullptr) return;
    entry.data.assign(lpBytes, lpBytes + std::min(nBytes, m_nLogDataBytes));
}

std::vector<SimTransfer> SimBus::Log(uint32_t dwUniqueId) const {
    std::vector<SimTransfer> found;
    for (const SimTransfer &entry : m_log)
        if (entry.dwUniqueId == dwUniqueId) found.push_back(entry);
    return found;
}

uint64_t SimBus::TransferCount(uint32_t dwUniqueId) const {
    for (const Device &device : m_devices)
        if (device.info.dwUniqueId == dwUniqueId) return device.nTransfers;
    return 0;
}

uint32_t SimBus::ShortCount(const SimFault &fault, uint32_t dwLength) {
    // Empty is tested first, so its dwCount is ignored. For Short, kHalf turns 65 bytes into 32,
    // and a count of 100 on a 64-byte transfer stays 64.
    if (fault.kind == SimFault::Empty) return 0;
    if (fault.dwCount == SimFault::kHalf) return dwLength / 2;
    return std::min(dwLength, fault.dwCount);
}

// Offsets start afresh with each call, and a run of fewer than five bytes comes out unchanged.
void SimBus::Corrupt(uint8_t *lpBytes, size_t nBytes) {
    for (size_t i = 4; i < nBytes; i += 61) lpBytes[i] = static_cast<uint8_t>(~lpBytes[i]);
}

bool SimBus::TakeFault(Device &device, SimFault::Direction direction, SimFault *lpFault) {
    // The number is the count before this transfer, so the first one is 0. Transfers that a fault
    // then fails are counted too.
    uint64_t nThis = device.nTransfers++;
    // Numbered faults are searched first, wherever they stand in the queue. Returning from this
    // loop leaves every nSkip as it was.
    for (auto it = device.faults.begin(); it != device.faults.end(); ++it) {
        if (!it->bAt || it->nAt != nThis) continue;
        *lpFault = *it;
        device.faults.erase(it);
        return true;
    }
    for (auto it = device.faults.begin(); it != device.faults.end(); ++it) {
        if (it->bAt || (it->direction != SimFault::AnyTransfer && it->direction != direction)) continue;
        // Only the first fault that matches counts this transfer.
        if (it->nSkip > 0) {
            // Later faults start counting only once this one is gone. With skips of 1 and then 0,
            // both matching, transfer 0 passes, transfer 1 takes the first fault and transfer 2
            // the second.
            --it->nSkip;
            return false;
        }
        *lpFault = *it;
        device.faults.erase(it);
        return true;
    }
    return false;
}

std::vector<platform::UsbDeviceInfo> SimBus::List() {
    // Pulled-out devices must go before the hook runs, because Attach refuses an id that is still
    // in use.
    DetachPulledOut();
    if (m_scanHook) m_scanHook();
    std::vector<platform::UsbDeviceInfo> list;
    for (const Device &device : m_devices) list.push_back(device.info);
    return list;
}

bool SimBus::Select(uint32_t dwUniqueId) {
    SimTransfer entry;
    entry.kind = SimTransfer::Select;
    entry.dwUniqueId = dwUniqueId;
    DetachPulledOut();
    if (m_scanHook) m_scanHook();
    // Looked up only after the hook, which may attach devices and so move the vector's storage.
    Device *lpDevice = Find(dwUniqueId);
    if (lpDevice != nullptr && lpDevice->ops.Select != nullptr) lpDevice->ops.Select(lpDevice->lpContext);
    entry.nResult = lpDevice != nullptr ? 1 : 0;
    Record(std::move(entry));
    return lpDevice != nullptr;
}

int SimBus::Bulk(uint32_t dwUniqueId, uint32_t dwEndpointAddress, void *lpBuffer, uint32_t dwLength,
                 uint32_t dwTimeout) {
    if (!m_pace.On()) return RouteBulk(dwUniqueId, dwEndpointAddress, lpBuffer, dwLength, dwTimeout);
    int64_t tBegin = m_pace.Begin();
    int nDone = RouteBulk(dwUniqueId, dwEndpointAddress, lpBuffer, dwLength, dwTimeout);
    // A failed transfer is settled as well, with 0 bytes, so that -1 never turns into a huge
    // unsigned count.
    m_pace.Settle(tBegin, nDone > 0 ? static_cast<uint64_t>(nDone) : 0);
    return nDone;
}

int SimBus::RouteBulk(uint32_t dwUniqueId, uint32_t dwEndpointAddress, void *lpBuffer, uint32_t dwLength,
                      uint32_t dwTimeout) {
    bool bIn = (dwEndpointAddress & 0x80) != 0;
    SimTransfer entry;
    entry.kind = bIn ? SimTransfer::BulkIn : SimTransfer::BulkOut;
    entry.dwUniqueId = dwUniqueId;
    entry.dwEndpoint = dwEndpointAddress;
    entry.dwLength = dwLength;
    entry.dwTimeout = dwTimeout;
    entry.nResult = -1;
    Device *lpDevice = Find(dwUniqueId);
    if (lpDevice != nullptr && PulledOut(*lpDevice, false)) {
        // Detach destroys the entry lpDevice points to, so the pointer is cleared and the transfer
        // fails below as for an unknown device.
        Detach(dwUniqueId);
        lpDevice = nullptr;
    }
    // A null buffer is accepted for a zero-length transfer. Refusals here come before TakeFault,
    // so they neither count as transfers nor use up a fault.
    if (lpDevice == nullptr || (lpBuffer == nullptr && dwLength != 0)) {
        Record(std::move(entry));
        return -1;
    }
    SimFault fault;
    bool bFault = TakeFault(*lpDevice, bIn ? SimFault::BulkIn : SimFault::BulkOut, &fault);
    entry.bFault = bFault;
    bool bShort = bFault && (fault.kind == SimFault::Short || fault.kind == SimFault::Empty);
    bool bCorrupt = bFault && fault.kind == SimFault::Corrupt;
    // Fail, Timeout and Disconnect end here without calling the device model. After the Detach,
    // lpDevice must not be used again.
    if (bFault && !bShort && !bCorrupt) {
        if (fault.kind == SimFault::Disconnect) Detach(dwUniqueId);
        Record(std::move(entry));
        return -1;
    }
    auto *lpBytes = static_cast<uint8_t *>(lpBuffer);
    int nDone;
    if (bIn) {
        nDone = lpDevice->ops.BulkIn(lpDevice->lpContext, dwEndpointAddress, lpBytes, dwLength, dwTimeout);
        // The comparison is made in 64-bit signed arithmetic; against an unsigned length, a result
        // of -1 would look larger than dwLength and be reported as a full transfer.
        if (nDone > static_cast<int64_t>(dwLength)) nDone = static_cast<int>(dwLength);
        // The device was offered the whole buffer and only the reported count is cut. With 64
        // bytes asked and a count of 10, an answer of 64 becomes 10, while 5 or -1 stays.
        if (bShort && nDone > static_cast<int64_t>(ShortCount(fault, dwLength)))
            nDone = static_cast<int>(ShortCount(fault, dwLength));
        if (bCorrupt && nDone > 0) Corrupt(lpBytes, static_cast<size_t>(nDone));
        // Kept after the corruption, so the log shows the bytes the host received.
        if (nDone > 0) KeepData(entry, lpBytes, static_cast<size_t>(nDone));
    } else {
        uint32_t dwGiven = bShort ? ShortCount(fault, dwLength) : dwLength;
        std::vector<uint8_t> corrupted;
        if (bCorrupt) {
            corrupted.assign(lpBytes, lpBytes + dwLength);  // the host's buffer stays as it was
            Corrupt(corrupted.data(), corrupted.size());
            lpBytes = corrupted.data();
        }
        // Kept before the call, so the log has the bytes given even when the device reports
        // failure.
        KeepData(entry, lpBytes, dwGiven);
        nDone = lpDevice->ops.BulkOut(lpDevice->lpContext, dwEndpointAddress, lpBytes, dwGiven, dwTimeout);
        if (nDone > static_cast<int64_t>(dwGiven)) nDone = static_cast<int>(dwGiven);
    }
    entry.nResult = nDone < 0 ? -1 : nDone;
    Record(std::move(entry));
    return nDone < 0 ? -1 : nDone;
}

int SimBus::Control(uint32_t dwUniqueId, const uint8_t abSetup[8], void *lpBuffer, uint32_t dwLength,
                    uint32_t dwTimeout) {
    if (!m_pace.On()) return RouteControl(dwUniqueId, abSetup, lpBuffer, dwLength, dwTimeout);
    int64_t tBegin = m_pace.Begin();
    int nDone = RouteControl(dwUniqueId, abSetup, lpBuffer, dwLength, dwTimeout);
    // The setup packet travels too.
    m_pace.Settle(tBegin, 8 + (nDone > 0 ? static_cast<uint64_t>(nDone) : 0));
    return nDone;
}

int SimBus::RouteControl(uint32_t dwUniqueId, const uint8_t abSetup[8], void *lpBuffer, uint32_t dwLength,
                         uint32_t dwTimeout) {
    SimTransfer entry;
    entry.kind = SimTransfer::Control;
    entry.dwUniqueId = dwUniqueId;
    entry.dwLength = dwLength;
    entry.dwTimeout = dwTimeout;
    entry.nResult = -1;
    // Copied before any corruption, so the log shows the setup packet as the host sent it, while
    // the data logged below is what the device was given.
    if (abSetup != nullptr) std::memcpy(entry.abSetup, abSetup, sizeof entry.abSetup);
    Device *lpDevice = Find(dwUniqueId);
    if (lpDevice != nullptr && PulledOut(*lpDevice, false)) {
        Detach(dwUniqueId);
        lpDevice = nullptr;
    }
    if (lpDevice == nullptr || abSetup == nullptr || (lpBuffer == nullptr && dwLength != 0)) {
        Record(std::move(entry));
        return -1;
    }
    SimFault fault;
    bool bFault = TakeFault(*lpDevice, SimFault::Control, &fault);
    entry.bFault = bFault;
    bool bShort = bFault && (fault.kind == SimFault::Short || fault.kind == SimFault::Empty);
    bool bCorrupt = bFault && fault.kind == SimFault::Corrupt;
    if (bFault && !bShort && !bCorrupt) {
        if (fault.kind == SimFault::Disconnect) Detach(dwUniqueId);
        Record(std::move(entry));
        return -1;
    }
    auto *lpBytes = static_cast<const uint8_t *>(lpBuffer);
    // A short fault trims only the data; the setup packet still goes to the device whole and
    // unchanged.
    uint32_t dwGiven = bShort ? ShortCount(fault, dwLength) : dwLength;
    uint8_t abCorruptSetup[8];
    std::vector<uint8_t> corrupted;
    if (bCorrupt) {
        // The setup packet and its data as one run of bytes.
        std::vector<uint8_t> all(abSetup, abSetup + 8);
        if (lpBytes != nullptr) all.insert(all.end(), lpBytes, lpBytes + dwLength);
        // Offsets run across both parts. With 100 data bytes the run is 108 long, so setup byte 4
        // and data byte 57 (offset 65) are inverted.
        Corrupt(all.data(), all.size());
        std::memcpy(abCorruptSetup, all.data(), 8);
        // The array and the vector are declared outside this block because the device call below
        // still reads them.
        abSetup = abCorruptSetup;
        corrupted.assign(all.begin() + 8, all.end());
        if (lpBytes != nullptr) lpBytes = corrupted.data();
    }
    KeepData(entry, lpBytes, dwGiven);
    int nDone = lpDevice->ops.ControlOut(lpDevice->lpContext, abSetup, lpBytes, dwGiven, dwTimeout);
    if (nDone > static_cast<int64_t>(dwGiven)) nDone = static_cast<int>(dwGiven);
    entry.nResult = nDone < 0 ? -1 : nDone;
    Record(std::move(entry));
    return nDone < 0 ? -1 : nDone;
}

// A halt is logged but not paced, not counted as a transfer, and takes no fault. It succeeds for
// any attached device, even one whose model has no Halt callback.
bool SimBus::Halt(uint32_t dwUniqueId, uint32_t dwEndpointAddress, uint32_t dwTimeout) {
    SimTransfer entry;
    entry.kind = SimTransfer::Halt;
    entry.dwUniqueId = dwUniqueId;
    entry.dwEndpoint = dwEndpointAddress;
    entry.dwTimeout = dwTimeout;
    Device *lpDevice = Find(dwUniqueId);
    if (lpDevice != nullptr && lpDevice->ops.Halt != nullptr) lpDevice->ops.Halt(lpDevice->lpContext, dwEndpointAddress);
    entry.nResult = lpDevice != nullptr ? 1 : 0;
    Record(std::move(entry));
    return lpDevice != nullptr;
}

}  // namespace qmx560::sim
