// cli_support_test.cpp - the qmx560 client's pieces that need no player: error texts
// by code, exit codes, name matching (long names before short names), version
// numbers, status shortening, the progress line and the characters a name on the
// player cannot hold.
#include "cli_support.h"
#include "messages.h"
#include "progress.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace qmx560::cli;

namespace {

// Builds a listing record with an 8.3 name and a long name. Both short parts go in as fixed byte
// counts, so callers pad with blanks to exactly 8 and 3 ("CLASH   ", "TXT"); a shorter literal
// would be read past its end. An empty long name stands for an entry that has a short name only.
QMX560_ENTRY Entry(const char *lpszName8, const char *lpszExt3, const char *lpszLong) {
    QMX560_ENTRY entry{};
    std::memcpy(entry.szName, lpszName8, 8);
    std::memcpy(entry.szExt, lpszExt3, 3);
    std::snprintf(entry.szLongFileName, sizeof entry.szLongFileName, "%s", lpszLong);
    return entry;
}

}  // namespace

// Only error 5 brings in the player's code, by name where the display has one (14) and as a bare
// number otherwise (7, -1). Error 6 shows the system's own text for its code, here 2.
TEST(CliErrorText, TextsFollowTheErrorDisplay) {
    struct Case {
        int nError, nInternal;
        unsigned int dwSystem;
        const char *lpszText;
    } cases[] = {
        {0, 0, 0, "QMX560 No Error"},
        {4, 0, 0, "QMX560USB_ERR_USB or TIMEOUT\nPlease check Timeout Value"},
        {5, 14, 0, "QMX560USB_ERR_INTERNAL - QMX560INT_ERR_ECC"},
        {5, 7, 0, "QMX560USB_ERR_INTERNAL(7)"},
        {5, -1, 0, "QMX560USB_ERR_INTERNAL(-1)"},
        {6, 0, 2, "No such file or directory"},
        {14, 0, 0, "QMS560USB_ERR_USERBREAK"},
        {15, 0, 0, "QMX560 Unknown Error(15)"},
    };
    for (const Case &c : cases) EXPECT_EQ(ErrorText(c.nError, c.nInternal, c.dwSystem), c.lpszText) << c.nError;
}

// Several library errors share one exit code: 5, 11 and 13 count as refused, 6 and 8 as trouble
// with a file on the host.
TEST(CliErrorText, ExitCodesByCause) {
    EXPECT_EQ(ExitCodeForError(1), kExitNoPlayer);
    EXPECT_EQ(ExitCodeForError(4), kExitTransfer);
    EXPECT_EQ(ExitCodeForError(5), kExitRefused);
    EXPECT_EQ(ExitCodeForError(11), kExitRefused);
    EXPECT_EQ(ExitCodeForError(13), kExitRefused);
    EXPECT_EQ(ExitCodeForError(6), kExitHostFile);
    EXPECT_EQ(ExitCodeForError(8), kExitHostFile);
    EXPECT_EQ(ExitCodeForError(14), kExitInterrupted);
    EXPECT_EQ(ExitCodeForError(0), kExitTransfer);  // a failure without a reason is still one
}

// Results are indexes into the list passed in. A short name counts only when no long name matches,
// and equal long names are all returned: "dup.txt" gives 3 and 4, and the choice is left to the
// caller.
TEST(CliNames, LongNamesFirstThenShortNamesCaseInsensitively) {
    QMX560_ENTRY a = Entry("CLASH~1 ", "TXT", "Clash.txt");
    QMX560_ENTRY b = Entry("CLASH   ", "TXT", "");
    QMX560_ENTRY c = Entry("README  ", "   ", "");
    QMX560_ENTRY d = Entry("DUP~1   ", "TXT", "Dup.txt");
    QMX560_ENTRY e = Entry("DUP~2   ", "TXT", "DUP.TXT");
    std::vector<const QMX560_ENTRY *> all = {&a, &b, &c, &d, &e};
    EXPECT_EQ(MatchName(all, "clash.TXT"), std::vector<size_t>{0});  // a's long name beats b's short name
    EXPECT_EQ(MatchName(all, "clash~1.txt"), std::vector<size_t>{0});
    EXPECT_EQ(MatchName(all, "readme"), std::vector<size_t>{2});     // no extension, no dot
    EXPECT_EQ(MatchName(all, "dup.txt"), (std::vector<size_t>{3, 4}));
    EXPECT_TRUE(MatchName(all, "clash").empty());
    EXPECT_EQ(ShortName(c), "README");
    // With no long name to show, the short one is put together from its two padded parts.
    EXPECT_EQ(DisplayName(b), "CLASH.TXT");
    EXPECT_FALSE(EqualNoCase("\xc3\xa9", "\xc3\x89"));  // beyond ASCII only exact bytes match
}

TEST(CliNames, CharactersAPlayerNameCannotHold) {
    struct Case {
        const char *lpszName;
        const char *lpszShown;  // "" for a name the player keeps as given
    } cases[] = {
        {"Morning Walk (live).mp3", ""}, {"caf\xc3\xa9 #1 [b-side] & more;.txt", ""}, {".hidden", ""},
        {"12:30 meeting.mp3", "':'"},    {"a\\b", "'\\'"},  {"a/b", "'/'"},   {"say \"hi\"", "'\"'"},
        {"a*b", "'*'"},                  {"a<b", "'<'"},      {"a>b", "'>'"},   {"why?", "'?'"},
        {"a|b", "'|'"},                  {"tab\there", "the control character 0x09"},
        {"\x7f", "the control character 0x7F"},   {"a?b:c", "'?'"},  // the first one counts
    };
    for (const Case &c : cases) EXPECT_EQ(ForbiddenCharacter(c.lpszName), c.lpszShown) << c.lpszName;
    // The length is given because a plain literal would end at the zero byte and the name would
    // read as "a".
    EXPECT_EQ(ForbiddenCharacter(std::string("a\0b", 3)), "the control character 0x00");
}

// The hex digits of a version number are the decimal digits shown: the part before the dot sits
// above the low 16 bits, the part after it fills them from the left. "1.25" is 1 and 2500, so
// 0x12500, which compares as older than 0x14300.
TEST(CliVersion, TextsAndNumbers) {
    struct Case {
        const char *lpszText;
        unsigned int dwVersion;
    } cases[] = {{"1.43", 0x14300}, {"1.2", 0x12000}, {"1.25", 0x12500}, {"2", 0x20000}, {"12.3456", 0x123456}};
    for (const Case &c : cases) {
        unsigned int dwVersion = 0;
        EXPECT_TRUE(ParseVersion(c.lpszText, &dwVersion)) << c.lpszText;
        EXPECT_EQ(dwVersion, c.dwVersion) << c.lpszText;
        EXPECT_EQ(VersionText(c.dwVersion), c.lpszText);
    }
    unsigned int dwVersion = 0;
    for (const char *lpszBad : {"", "1.", ".4", "1.4x", "12345.1", "1.23456", "a.b"})
        EXPECT_FALSE(ParseVersion(lpszBad, &dwVersion)) << lpszBad;
}

TEST(CliProgress, StatusShortenedInTheMiddle) {
    EXPECT_EQ(ShortenMiddle("/music/song.mp3", 40), "/music/song.mp3");
    // The last path part is kept whole: 12 characters, 3 dots and the 9 of "/song.mp3" make 24.
    EXPECT_EQ(ShortenMiddle("/home/user/music/albums/live/song.mp3", 24), "/home/user/m.../song.mp3");
    EXPECT_EQ(ShortenMiddle("a-very-long-file-name-without-folders.wav", 20), "a-very-l...lders.wav");
    EXPECT_EQ(ShortenMiddle("abcdef", 3), "abc");
    for (size_t n = 4; n < 40; ++n) EXPECT_LE(ShortenMiddle("/x/a-long-name-in-a-folder.bin", n).size(), n);
}

TEST(CliProgress, LineShowsTheWindowsTexts) {
    ProgressView view;
    view.strTitle = "Downloading";
    view.nIndex = 7;
    view.strStatus = "/tmp/Morning Walk.mp3";
    view.nPercent = 50;
    view.strPercent = "50 %";
    view.strRate = "1.04 MB/s";
    std::string strLine = RenderProgress(view, 79);
    EXPECT_EQ(strLine.rfind("Downloading 7 /tmp/Morning Walk.mp3 [", 0), 0u) << strLine;
    EXPECT_NE(strLine.find("] 50 % 1.04 MB/s"), std::string::npos) << strLine;
    EXPECT_LE(strLine.size(), 79u);
    // With an index of -1 no number is printed, and the status follows the title directly.
    view.nIndex = -1;
    view.strStatus = std::string(300, 'x');
    EXPECT_LE(RenderProgress(view, 40).size(), 40u);
    EXPECT_EQ(RenderProgress(view, 79).find("Downloading x"), 0u);
}

TEST(CliJson, Escapes) {
    EXPECT_EQ(JsonString("a\"b\\c\n\x01"), "\"a\\\"b\\\\c\\n\\u0001\"");
    EXPECT_EQ(JsonString("Caf\xc3\xa9"), "\"Caf\xc3\xa9\"");
}

// A FAT date packs years since 1980, month and day into 7, 4 and 5 bits; a time packs hours,
// minutes and two-second steps into 5, 6 and 5. So a year field of 46 is 2026, and a seconds field
// of 6 is 12 seconds.
TEST(CliDates, FatDateAndTime) {
    EXPECT_EQ(FatDateTime(static_cast<unsigned short>((46 << 9) | (12 << 5) | 22),
                          static_cast<unsigned short>((15 << 11) | (42 << 5) | 6)),
              "2026-12-22 15:42:12");
    EXPECT_EQ(FatDateTime(0, 0), "-");
    EXPECT_EQ(AttrLetters(0x10), "d----");
    EXPECT_EQ(AttrLetters(0x27), "-rhsa");
}
