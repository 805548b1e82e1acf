// clock_posix.cpp - the clock on POSIX: localtime, a monotonic millisecond tick, nanosleep.
#include <sys/time.h>
#include <time.h>

#include "platform/clock.h"
#include "platform/seam.h"

namespace qmx560::platform {
namespace {

// Answers local time, a millisecond tick and sleeps from POSIX calls, reached through a
// replaceable seam; the tick is monotonic, so intervals should be measured with it and not with
// the local time, which jumps when the system clock is set.
class PosixClock final : public Clock {
public:
    LocalTime Now() override {
        struct timeval tv {};
        ::gettimeofday(&tv, nullptr);
        time_t t = tv.tv_sec;
        struct tm tmLocal {};
        ::localtime_r(&t, &tmLocal);
        return LocalTime{static_cast<uint16_t>(tmLocal.tm_year + 1900), static_cast<uint16_t>(tmLocal.tm_mon + 1),
                         static_cast<uint16_t>(tmLocal.tm_mday),        static_cast<uint16_t>(tmLocal.tm_hour),
                         static_cast<uint16_t>(tmLocal.tm_min),         static_cast<uint16_t>(tmLocal.tm_sec),
                         static_cast<uint16_t>(tv.tv_usec / 1000)};
    }
    uint32_t Tick() override {
        struct timespec ts {};
        ::clock_gettime(CLOCK_MONOTONIC, &ts);
        // The low 32 bits wrap to 0 after about 49.7 days; 5 s and 250000000 ns give 5250.
        return static_cast<uint32_t>(static_cast<uint64_t>(ts.tv_sec) * 1000u +
                                     static_cast<uint64_t>(ts.tv_nsec) / 1000000u);
    }
    void Sleep(uint32_t dwMilliseconds) override {
        struct timespec ts {static_cast<time_t>(dwMilliseconds / 1000), static_cast<long>(dwMilliseconds % 1000) * 1000000L};
        // A signal ends nanosleep early and leaves the remainder in ts, so the next round sleeps
        // only what is left.
        while (::nanosleep(&ts, &ts) != 0) {
        }
    }
};

PosixClock g_posixClock;
Seam<Clock> g_clock(g_posixClock);

}  // namespace

Clock &Time() { return g_clock.Current(); }
Clock *ReplaceTime(Clock *lpClock) { return g_clock.Replace(lpClock); }

}  // namespace qmx560::platform
