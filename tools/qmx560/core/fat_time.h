// fat_time.h - the player's dates and times as FAT keeps them (local time, in
// two-second steps, from 1980 to 2107): the one encoder of a moment, the one
// decoder back to a moment, and their text for listings.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <unordered_map>

namespace qmx560::cli {

// "YYYY-MM-DD HH:MM:SS" for a FAT date and time; "-" for a zero date.
std::string FatDateTime(unsigned short wDate, unsigned short wTime);
// The FAT date and time of a moment in this computer's local time: two-second steps
// (an odd second is rounded down), and a moment before 1980 or after 2107, which FAT
// cannot hold, held at the nearest end of that range (1980-01-01 00:00:00 or
// 2107-12-31 23:59:58).
void ToFatDateTime(std::time_t tWhen, unsigned short *lpwDate, unsigned short *lpwTime);
// The moment a FAT date and time stand for in this computer's local time (as
// mktime takes the fields: a month or day out of range runs on into the next), 0
// for a zero date, -1 when the system cannot tell.
std::time_t FromFatDateTime(unsigned short wDate, unsigned short wTime);
// Whether a FAT date names a day: a month from 1 to 12 and a day from 1.
bool FatDateNamesDay(unsigned short wDate);

// FromFatDateTime with a memory of the times it worked out: a listing's entries
// mostly share few times, and mktime reads the zone at each call. For one thread.
class FatTimes {
public:
    std::time_t Of(unsigned short wDate, unsigned short wTime);

private:
    std::unordered_map<uint32_t, std::time_t> m_known;  // at most 4096, then forgotten
};

}  // namespace qmx560::cli
