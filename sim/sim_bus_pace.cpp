// sim_bus_pace.cpp - the pace of the simulated bus: the setting's text, the cost
// of a transfer, the running deadline, and the monotonic clock (clock_gettime and
// clock_nanosleep to an absolute time on POSIX; the performance counter and Sleep
// in whole milliseconds on Windows).
#include "sim/sim_bus_pace.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#if defined(_WIN32)
#include <windows.h>
#else
#include <cerrno>
#include <time.h>
#endif

namespace qmx560::sim {
namespace {

// Plain decimal digits from lpsz up to (not including) lpszEnd that fit 32 bits.
bool ParseNumber(const char *lpsz, const char *lpszEnd, uint32_t *lpdwValue) {
    if (lpsz == lpszEnd) return false;
    uint64_t qwValue = 0;
    for (; lpsz != lpszEnd; ++lpsz) {
        if (*lpsz < '0' || *lpsz > '9') return false;
        qwValue = qwValue * 10 + static_cast<uint64_t>(*lpsz - '0');
        if (qwValue > UINT32_MAX) return false;
    }
    *lpdwValue = static_cast<uint32_t>(qwValue);
    return true;
}

bool SameWord(const char *lpszText, const char *lpszWord) {
    size_t n = std::strlen(lpszWord);
    if (std::strlen(lpszText) != n) return false;
    for (size_t i = 0; i < n; ++i)
        if (std::tolower(static_cast<unsigned char>(lpszText[i])) != lpszWord[i]) return false;
    return true;
}

#if defined(_WIN32)

class WindowsPaceClock final : public PaceClock {
public:
    WindowsPaceClock() {
        LARGE_INTEGER frequency;
        ::QueryPerformanceFrequency(&frequency);
        m_qwFrequency = frequency.QuadPart > 0 ? static_cast<uint64_t>(frequency.QuadPart) : 1;
    }
    int64_t NowNs() override {
        LARGE_INTEGER counter;
        ::QueryPerformanceCounter(&counter);
        auto qwTicks = static_cast<uint64_t>(counter.QuadPart);
        return static_cast<int64_t>(qwTicks / m_qwFrequency * 1'000'000'000u +
                                    qwTicks % m_qwFrequency * 1'000'000'000u / m_qwFrequency);
    }
    // Sleep takes whole milliseconds: what is left under one is carried.
    void SleepUntilNs(int64_t tDeadline) override {
        int64_t nWait = tDeadline - NowNs();
        if (nWait >= 1'000'000) ::Sleep(static_cast<DWORD>(nWait / 1'000'000));
    }

private:
    uint64_t m_qwFrequency = 1;
};
WindowsPaceClock g_monotonicClock;

#else

class PosixPaceClock final : public PaceClock {
public:
    int64_t NowNs() override {
        struct timespec ts {};
        ::clock_gettime(CLOCK_MONOTONIC, &ts);
        return static_cast<int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
    }
    void SleepUntilNs(int64_t tDeadline) override {
        struct timespec ts {static_cast<time_t>(tDeadline / 1'000'000'000), static_cast<long>(tDeadline % 1'000'000'000)};
        while (::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR) {
        }
    }
};
PosixPaceClock g_monotonicClock;

#endif

}  // namespace

bool ParseBusPace(const char *lpszText, BusPaceSetting *lpSetting) {
    if (lpszText == nullptr || lpSetting == nullptr) return false;
    if (SameWord(lpszText, "high")) {
        *lpSetting = kBusPaceHigh;
        return true;
    }
    if (SameWord(lpszText, "full")) {
        *lpSetting = kBusPaceFull;
        return true;
    }
    const char *lpszEnd = lpszText + std::strlen(lpszText);
    const char *lpszColon = std::find(lpszText, lpszEnd, ':');
    BusPaceSetting pace;
    if (!ParseNumber(lpszText, lpszColon, &pace.dwBytesPerSecond)) return false;
    if (lpszColon != lpszEnd && !ParseNumber(lpszColon + 1, lpszEnd, &pace.dwLatencyUs)) return false;
    *lpSetting = pace;
    return true;
}

uint64_t BusPaceCostNs(const BusPaceSetting &pace, uint64_t nBytes) {
    uint64_t qwCost = static_cast<uint64_t>(pace.dwLatencyUs) * 1000u;
    if (pace.dwBytesPerSecond != 0) {
        // Whole seconds and the rest apart, so that no product overflows; rounded up,
        // so that a transfer never costs less than its bytes.
        uint64_t qwRate = pace.dwBytesPerSecond;
        qwCost += nBytes / qwRate * 1'000'000'000u + (nBytes % qwRate * 1'000'000'000u + qwRate - 1) / qwRate;
    }
    return qwCost;
}

PaceClock &MonotonicPaceClock() { return g_monotonicClock; }

void BusPace::Set(const BusPaceSetting &pace) {
    m_pace = pace;
    m_bOn = pace.dwBytesPerSecond != 0 || pace.dwLatencyUs != 0;
    m_tDeadline = 0;
    m_nOverrun = 0;
}

void BusPace::Settle(int64_t tBegin, uint64_t nBytes) {
    int64_t tStart = std::max(tBegin - m_nOverrun, m_tDeadline);
    m_tDeadline = tStart + static_cast<int64_t>(BusPaceCostNs(m_pace, nBytes));
    m_nOverrun = 0;
    if (m_clock.NowNs() >= m_tDeadline) return;  // the host's own work took longer
    m_clock.SleepUntilNs(m_tDeadline);
    int64_t tWoke = m_clock.NowNs();
    m_nOverrun = std::clamp<int64_t>(tWoke - m_tDeadline, 0, kMaxOverrunNs);
}

}  // namespace qmx560::sim
