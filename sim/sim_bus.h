// sim_bus.h - the simulated USB bus: devices attached in order, each given by its
// ids, setup class, instance id and a table of transfer callbacks (the device
// model), the log of everything each device was sent, and faults injected into
// chosen transfers for tests.
//
// Owns: the attach order (listing and scans follow it), routing a transfer to its
// device, the count of transfers each device was routed, the transfer log, and
// fault injection (fail, short count, empty, time-out, corrupted bytes,
// disconnect), queued or at a numbered transfer, and the bus's pace. A time-out,
// injected or a device's own (a bulk read with nothing to answer), fails the
// transfer at once. Unpaced (the default) the bus never sleeps; paced
// (sim/sim_bus_pace.h), every bulk and control transfer takes at least what it
// would on a real bus: the latency of one transfer plus the bytes it moved (a
// control transfer's setup packet included; a failed transfer moves none) at the
// pace's rate.
//
// A device may have an unplug mark, a file whose presence says it was pulled out
// from outside the process (sim/sim_player_folder.h): the bus looks for it at most
// every kUnplugCheckMs during transfers, and at every listing and selection, and
// detaches the device once it is there, as a Disconnect fault does. A scan hook,
// run before each listing and selection, lets the simulation put back what was
// plugged in again.
//
// The log is off unless a test turns it on, and bounded when on: it keeps the
// newest entries only, and of each transfer's bytes a prefix only, so that a bus
// moving any amount of data holds no copy of it.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "platform/usb_bus.h"
#include "qmx560sim.h"
#include "sim/sim_bus_pace.h"

namespace qmx560::sim {

// A fault for one transfer.
struct SimFault {
    enum Kind {
        Fail,        // the transfer fails (-1); the device sees nothing
        Short,       // bulk out: the device gets only dwCount bytes; bulk in: the device
                     // fills the buffer, the transfer reports at most dwCount bytes
        Timeout,     // the transfer fails (-1) as a time-out would; the device sees nothing
        Disconnect,  // the device is detached now; this transfer and all later ones fail
        Empty,       // as Short with a count of 0: the transfer moves no bytes
        Corrupt,     // the transfer runs; the bytes it moves (bulk in: the host gets;
                     // bulk out and control: the device gets) have every 61st byte
                     // from the fifth (offsets 4, 65, 126, ...) inverted
    };
    static constexpr uint32_t kHalf = 0xFFFFFFFFu;  // Short: half the bytes asked, rounded down
    // Which transfers count towards nSkip and take the fault.
    enum Direction { AnyTransfer, BulkOut, BulkIn, Control };
    Kind kind = Fail;
    Direction direction = AnyTransfer;
    uint32_t nSkip = 0;    // matching transfers that pass before the faulty one
    uint32_t dwCount = 0;  // Short: the count reported (kHalf: half the length)
    // At a numbered transfer instead of counted by nSkip: the fault fires at the
    // device's transfer number nAt (TransferCount() before it), whatever its
    // direction, and other faults do not see that transfer.
    bool bAt = false;
    uint64_t nAt = 0;
};

// One entry of a device's log.
struct SimTransfer {
    enum Kind { Select, BulkOut, BulkIn, Control, Halt };
    Kind kind = BulkOut;
    uint32_t dwUniqueId = 0;
    uint32_t dwEndpoint = 0;       // endpoint address (bit 7 set from the device)
    uint32_t dwLength = 0;         // asked for
    uint32_t dwTimeout = 0;
    uint8_t abSetup[8] = {};       // control transfers
    std::vector<uint8_t> data;     // bulk out and control: the bytes the device was given;
                                   // bulk in: the bytes it returned (as reported); at most
                                   // the log's prefix length of them
    int nResult = 0;               // bytes moved or -1 (Select and Halt: 1 taken, 0 not)
    bool bFault = false;           // an injected fault decided the result
};

class SimBus final : public platform::UsbBus {
public:
    // The pace sleeps on clock (tests give one of their own).
    explicit SimBus(PaceClock &clock = MonotonicPaceClock()) : m_pace(clock) {}
    SimBus(const SimBus &) = delete;
    SimBus &operator=(const SimBus &) = delete;

    // Attaches a device after the ones already there; false when the unique id is 0
    // or in use, or the ops table lacks BulkOut, BulkIn or ControlOut.
    bool Attach(const platform::UsbDeviceInfo &info, const QMX560SIM_DEVICE_OPS &ops, void *lpContext);
    bool Detach(uint32_t dwUniqueId);
    void DetachAll();
    bool Attached(uint32_t dwUniqueId) const;

    // Queues a fault for the device's transfers; several faults fire in queue order.
    // A fault at a numbered transfer replaces one at the same number.
    void InjectFault(uint32_t dwUniqueId, const SimFault &fault);
    void ClearFaults(uint32_t dwUniqueId);
    // The bulk and control transfers routed to the device since it was attached
    // (0 when it is not attached).
    uint64_t TransferCount(uint32_t dwUniqueId) const;

    // The log: off until turned on. On, it keeps the newest nEntries transfers and
    // of each the first nDataBytes bytes. Turning it off empties it.
    static constexpr size_t kLogEntries = 1 << 16;
    static constexpr size_t kLogDataBytes = 512;
    void EnableLog(size_t nEntries = kLogEntries, size_t nDataBytes = kLogDataBytes);
    void DisableLog();
    bool Logging() const { return m_nLogEntries > 0; }
    // What the bus routed while the log was on, oldest first (also to devices
    // detached since).
    const std::deque<SimTransfer> &Log() const { return m_log; }
    std::vector<SimTransfer> Log(uint32_t dwUniqueId) const;
    void ClearLog() { m_log.clear(); }

    // The unplug mark of an attached device ("" for none).
    static constexpr int kUnplugCheckMs = 100;
    void SetUnplugMark(uint32_t dwUniqueId, const std::string &markPath);
    // Run before every listing and selection; null for none.
    void SetScanHook(std::function<void()> hook) { m_scanHook = std::move(hook); }

    // The pace of every later transfer (unpaced until set).
    void SetPace(const BusPaceSetting &pace) { m_pace.Set(pace); }
    const BusPaceSetting &Pace() const { return m_pace.Setting(); }

    // --- the bus ---
    std::vector<platform::UsbDeviceInfo> List() override;
    bool Select(uint32_t dwUniqueId) override;
    int Bulk(uint32_t dwUniqueId, uint32_t dwEndpointAddress, void *lpBuffer, uint32_t dwLength,
             uint32_t dwTimeout) override;
    int Control(uint32_t dwUniqueId, const uint8_t abSetup[8], void *lpBuffer, uint32_t dwLength,
                uint32_t dwTimeout) override;
    bool Halt(uint32_t dwUniqueId, uint32_t dwEndpointAddress, uint32_t dwTimeout) override;

private:
    // The transfers themselves, unpaced.
    int RouteBulk(uint32_t dwUniqueId, uint32_t dwEndpointAddress, void *lpBuffer, uint32_t dwLength,
                  uint32_t dwTimeout);
    int RouteControl(uint32_t dwUniqueId, const uint8_t abSetup[8], void *lpBuffer, uint32_t dwLength,
                     uint32_t dwTimeout);

    struct Device {
        platform::UsbDeviceInfo info;
        QMX560SIM_DEVICE_OPS ops;
        void *lpContext;
        std::deque<SimFault> faults;
        uint64_t nTransfers = 0;
        std::string unplugMark;
        int64_t tNextMarkCheck = 0;  // steady clock, ms
    };
    // Whether the device's unplug mark is there (looked for at most every
    // kUnplugCheckMs unless bNow).
    static bool PulledOut(Device &device, bool bNow);
    // Detaches every device whose mark is there.
    void DetachPulledOut();
    Device *Find(uint32_t dwUniqueId);
    // The fault this transfer takes, if any (consumed from the queue).
    // Counts the transfer.
    bool TakeFault(Device &device, SimFault::Direction direction, SimFault *lpFault);
    // A Short or Empty fault's count for a transfer of dwLength bytes.
    static uint32_t ShortCount(const SimFault &fault, uint32_t dwLength);
    static void Corrupt(uint8_t *lpBytes, size_t nBytes);
    // Keeps the entry when the log is on.
    void Record(SimTransfer &&entry);
    // The bytes an entry keeps of a transfer: none while the log is off.
    void KeepData(SimTransfer &entry, const uint8_t *lpBytes, size_t nBytes) const;

    std::vector<Device> m_devices;  // attach order
    std::deque<SimTransfer> m_log;
    size_t m_nLogEntries = 0;       // 0: the log is off
    size_t m_nLogDataBytes = 0;
    BusPace m_pace;
    std::function<void()> m_scanHook;
};

}  // namespace qmx560::sim
