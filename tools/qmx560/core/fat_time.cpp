// fat_time.cpp - the player's FAT dates and times: one encoder, one decoder and
// their text (see fat_time.h).
#include "fat_time.h"

#include <cstdio>
#include <ctime>

#include "host.h"

namespace qmx560::cli {

// Dates hold the years since 1980 in the top seven bits, then month and day; times hold hours,
// minutes and half the seconds. A zero date stands for no date: it gives a dash as text and 0 as a
// moment. The caching decoder keeps its own map and hands each miss to the plain decoder.
std::string FatDateTime(unsigned short wDate, unsigned short wTime) {
    if (wDate == 0) return "-";
    char szText[32];
    std::snprintf(szText, sizeof szText, "%04u-%02u-%02u %02u:%02u:%02u", 1980u + (wDate >> 9),
                  (wDate >> 5) & 0x0Fu, wDate & 0x1Fu, wTime >> 11, (wTime >> 5) & 0x3Fu, (wTime & 0x1Fu) * 2u);
    return szText;
}

void ToFatDateTime(std::time_t tWhen, unsigned short *lpwDate, unsigned short *lpwTime) {
    std::tm local{};
    bool bLocal = host::LocalTime(tWhen, &local);
    // When the local time cannot be worked out, the sign of tWhen alone picks the end of the
    // range.
    if ((bLocal && local.tm_year < 80) || (!bLocal && tWhen < 0)) {
        *lpwDate = (1 << 5) | 1;
        *lpwTime = 0;
        return;
    }
    if (!bLocal || local.tm_year > 207) {
        *lpwDate = (127 << 9) | (12 << 5) | 31;
        *lpwTime = (23 << 11) | (59 << 5) | 29;
        return;
    }
    // Second 60 would be stored as 30 and read back as 60; held at 59 it is stored as 29.
    const int nSecond = local.tm_sec > 59 ? 59 : local.tm_sec;  // a leap second
    *lpwDate = static_cast<unsigned short>(((local.tm_year - 80) << 9) | ((local.tm_mon + 1) << 5) | local.tm_mday);
    *lpwTime = static_cast<unsigned short>((local.tm_hour << 11) | (local.tm_min << 5) | (nSecond / 2));
}

std::time_t FromFatDateTime(unsigned short wDate, unsigned short wTime) {
    if (wDate == 0) return 0;
    std::tm tm{};
    tm.tm_year = ((wDate >> 9) & 0x7F) + 80;
    tm.tm_mon = ((wDate >> 5) & 0x0F) - 1;
    tm.tm_mday = wDate & 0x1F;
    tm.tm_hour = (wTime >> 11) & 0x1F;
    tm.tm_min = (wTime >> 5) & 0x3F;
    tm.tm_sec = (wTime & 0x1F) * 2;
    // Leaves it to mktime whether summer time applies on that day.
    tm.tm_isdst = -1;
    return std::mktime(&tm);
}

bool FatDateNamesDay(unsigned short wDate) {
    const unsigned int nMonth = (wDate >> 5) & 0x0F;
    return nMonth >= 1 && nMonth <= 12 && (wDate & 0x1F) != 0;
}

std::time_t FatTimes::Of(unsigned short wDate, unsigned short wTime) {
    if (wDate == 0) return 0;
    // The date sits above the time, so no two pairs share a key: 0x5A21 and 0x6000 give
    // 0x5A216000.
    const uint32_t dwKey = static_cast<uint32_t>(wDate) << 16 | wTime;
    auto it = m_known.find(dwKey);
    if (it != m_known.end()) return it->second;
    if (m_known.size() >= 4096) m_known.clear();
    return m_known[dwKey] = FromFatDateTime(wDate, wTime);
}

}  // namespace qmx560::cli
