// clock.h - the clock seam: local date and time, a millisecond tick, pausing.
#pragma once

#include <cstdint>

namespace qmx560::platform {

struct LocalTime {
    uint16_t wYear, wMonth, wDay, wHour, wMinute, wSecond, wMilliseconds;
};

class Clock {
public:
    virtual ~Clock() = default;
    virtual LocalTime Now() = 0;
    // Milliseconds since the system started, wrapping at 32 bits.
    virtual uint32_t Tick() = 0;
    virtual void Sleep(uint32_t dwMilliseconds) = 0;
};

Clock &Time();
Clock *ReplaceTime(Clock *lpClock);

}  // namespace qmx560::platform
