// fixed_clock.h - a clock for tests: the local time and the millisecond tick are
// whatever the test sets; Sleep only advances the tick.
//
//     qmx560::test::FixedClock clock;   // installed until it goes out of scope
//     clock.dwTick = 5000;
//     clock.now = {2024, 5, 17, 13, 45, 30, 995};
#pragma once

#include <cstdint>

#include "platform/clock.h"

namespace qmx560::test {

class FixedClock final : public platform::Clock {
public:
    FixedClock();
    ~FixedClock() override;
    FixedClock(const FixedClock &) = delete;
    FixedClock &operator=(const FixedClock &) = delete;

    platform::LocalTime now{2024, 5, 17, 13, 45, 30, 995};
    uint32_t dwTick = 1;
    uint32_t dwSlept = 0;  // milliseconds asked of Sleep in all
    int nTickReads = 0;

    platform::LocalTime Now() override { return now; }
    uint32_t Tick() override {
        ++nTickReads;
        return dwTick;
    }
    void Sleep(uint32_t dwMilliseconds) override {
        dwSlept += dwMilliseconds;
        dwTick += dwMilliseconds;
    }

private:
    platform::Clock *m_lpOld;
};

}  // namespace qmx560::test
