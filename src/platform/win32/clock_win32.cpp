// clock_win32.cpp - the clock on Windows: GetLocalTime, GetTickCount, Sleep.
#include "platform/clock.h"
#include "platform/seam.h"
#include "platform/win32/win32_api.h"

namespace qmx560::platform {
namespace {

// Takes local time, tick count and sleep straight from the system, and serves them through a seam
// whose default is one stateless object.
class SystemClock final : public Clock {
public:
    LocalTime Now() override {
        SYSTEMTIME st;
        ::GetLocalTime(&st);
        return LocalTime{st.wYear, st.wMonth, st.wDay, st.wHour, st.wMinute, st.wSecond, st.wMilliseconds};
    }
    // The 32-bit count wraps to 0 after about 49.7 days, so elapsed time needs unsigned
    // subtraction.
    uint32_t Tick() override { return static_cast<uint32_t>(::GetTickCount()); }
    void Sleep(uint32_t dwMilliseconds) override { ::Sleep(dwMilliseconds); }
};

SystemClock g_systemClock;
Seam<Clock> g_clock(g_systemClock);

}  // namespace

Clock &Time() { return g_clock.Current(); }
Clock *ReplaceTime(Clock *lpClock) { return g_clock.Replace(lpClock); }

}  // namespace qmx560::platform
