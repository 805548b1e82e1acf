// sim_bus_pace.h - the pace of the simulated bus: what a transfer costs on a real
// bus (a latency per transfer and a byte rate), the running deadline that holds
// each transfer to that cost, the monotonic clock it sleeps on, and the text of
// the QMX560_SIM_BUS setting.
//
// A paced transfer returns no earlier than its start on the bus plus its cost;
// the host's own work inside the transfer (the device model's) counts towards the
// cost, and only the remainder is slept. The start on the bus is the moment the
// transfer was asked for, except that the time a previous sleep overran its
// deadline (at most kMaxOverrunNs) is not charged a second time, so that many
// short sleeps do not drift; and when the bus is still busy with a transfer whose
// sleep was left out (shorter than the clock can sleep), the next one starts at
// that transfer's end.
#pragma once

#include <cstdint>

namespace qmx560::sim {

// A pace: bytes per second (0: bytes cost nothing) and microseconds per transfer.
// Both 0: unpaced.
struct BusPaceSetting {
    uint32_t dwBytesPerSecond = 0;
    uint32_t dwLatencyUs = 0;
    bool operator==(const BusPaceSetting &) const = default;
};

// A high-speed bulk pipe as a device of this kind reaches it, one microframe per transfer.
inline constexpr BusPaceSetting kBusPaceHigh{40'000'000, 125};
// Full speed: one frame per transfer.
inline constexpr BusPaceSetting kBusPaceFull{1'000'000, 1000};

// Reads a pace setting: "high", "full" (either case), "RATE" (bytes per second, no
// latency) or "RATE:LATENCY_US", each number plain decimal digits that fit 32 bits
// ("0" is unpaced). False, and *lpSetting untouched, for anything else.
bool ParseBusPace(const char *lpszText, BusPaceSetting *lpSetting);

// What a transfer of nBytes costs at this pace, in nanoseconds.
uint64_t BusPaceCostNs(const BusPaceSetting &pace, uint64_t nBytes);

// The clock a pace sleeps on: monotonic nanoseconds and a sleep until one of them.
class PaceClock {
public:
    virtual ~PaceClock() = default;
    virtual int64_t NowNs() = 0;
    // Sleeps until NowNs() reaches tDeadline, or returns at once when it cannot
    // sleep that short (the caller then carries the rest).
    virtual void SleepUntilNs(int64_t tDeadline) = 0;
};
PaceClock &MonotonicPaceClock();

class BusPace {
public:
    static constexpr int64_t kMaxOverrunNs = 2'000'000;

    explicit BusPace(PaceClock &clock = MonotonicPaceClock()) : m_clock(clock) {}
    BusPace(const BusPace &) = delete;
    BusPace &operator=(const BusPace &) = delete;

    void Set(const BusPaceSetting &pace);
    const BusPaceSetting &Setting() const { return m_pace; }
    bool On() const { return m_bOn; }

    // The start of a transfer, to hand to Settle.
    int64_t Begin() { return m_clock.NowNs(); }
    // Holds the transfer that began at tBegin and moved nBytes to its cost.
    void Settle(int64_t tBegin, uint64_t nBytes);

private:
    PaceClock &m_clock;
    BusPaceSetting m_pace;
    bool m_bOn = false;
    int64_t m_tDeadline = 0;  // the end of the last transfer on the bus
    int64_t m_nOverrun = 0;   // how late the last sleep woke past its deadline
};

}  // namespace qmx560::sim
