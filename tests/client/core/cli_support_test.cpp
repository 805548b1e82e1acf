// cli_support_test.cpp - the qmx560 client's pieces that need no player: error
// sentences by operation and code, exit codes, name matching (long names before short names), version
// numbers, status shortening, the progress line, the characters a name on the
// player cannot hold, and a folder made with its parents beside another maker.
#include "fat_time.h"
#include "formats.h"
#include "host_output.h"
#include "host_tree.h"
#include "messages.h"
#include "names.h"
#include "progress.h"

#include <gtest/gtest.h>

#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <thread>
#include <vector>

using namespace qmx560::cli;

namespace {

// The short parts are copied as exactly 8 and 3 bytes without a terminator, so the arguments must
// be padded with blanks to those lengths. The long name is cut to its field if need be and always
// terminated; left empty, it makes an entry known by its short name alone.
QMX560_ENTRY Entry(const char *lpszName8, const char *lpszExt3, const char *lpszLong) {
    QMX560_ENTRY entry{};
    std::memcpy(entry.szName, lpszName8, 8);
    std::memcpy(entry.szExt, lpszExt3, 3);
    std::snprintf(entry.szLongFileName, sizeof entry.szLongFileName, "%s", lpszLong);
    return entry;
}

}  // namespace

// The same code can need different words: player code 24 means a directory that is not empty for
// Rmdir but a lack of permission for Rm, and 20 means no font or no file. Error 11 names the
// firmware at hand and the version the operation needs, and a firmware of 0 reads as unknown. For
// MediumInfo, player code 5 turns error 11 into an unformatted medium instead.
TEST(CliErrorText, SentencesSayWhatHappenedInWords) {
    struct Case {
        Op op;
        int nError, nInternal;
        unsigned int dwSystem, dwFirmware;
        const char *lpszText;
    } cases[] = {
        {Op::Put, 9, 25, 0, 0x14300, "the player's disk is full"},
        {Op::Put, 5, 12, 0, 0x14300, "the player's disk is full"},
        {Op::Put, 14, 0, 0, 0x14300, "cancelled"},
        {Op::Rmdir, 5, 24, 0, 0x14300, "the directory is not empty (remove what it holds first)"},
        {Op::Rm, 5, 24, 0, 0x14300, "the player does not permit this"},
        {Op::Mkdir, 11, 0, 0, 0x13000, "firmware 1.30 cannot make directories (1.43 or later can)"},
        {Op::FormatLow, 11, 0, 0, 0x11000, "firmware 1.10 cannot format at low level (1.2 or later can)"},
        {Op::Cd, 11, 0, 0, 0, "firmware of unknown version has no directories (1.43 or later has)"},
        {Op::FontRead, 5, 20, 0, 0x14300, "the player has no font"},
        {Op::Get, 5, 20, 0, 0x14300, "the file is not on the player (any more)"},
        {Op::Get, 6, 0, 2, 0x14300, "a file on this computer could not be used: No such file or directory"},
        {Op::Any, 5, 7, 0, 0x14300, "the player refused the command"},
        {Op::MediumInfo, 11, 0, 0, 0x14100, "firmware 1.41 does not tell the medium's size (1.42 or later does)"},
        {Op::MediumInfo, 11, 5, 0, 0x14300, "the medium is not formatted (qmx560 format makes it usable)"},
        {Op::Any, 5, -1, 0, 0x14300, "the player's answer was garbled (try again)"},
        {Op::Any, 99, 0, 0, 0x14300, "the library failed with an error it does not name (99)"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(ErrorSentence(c.op, c.nError, c.nInternal, c.dwSystem, c.dwFirmware), c.lpszText)
            << c.nError << "/" << c.nInternal;
    // No sentence is a constant's name or the library's window text, whatever the code.
    for (int nOp = 0; nOp <= static_cast<int>(Op::Raw); ++nOp)
        for (int nError = 0; nError <= 17; ++nError)
            for (int nInternal = -1; nInternal <= 41; ++nInternal) {
                std::string strText = ErrorSentence(static_cast<Op>(nOp), nError, nInternal, 5, 0x14300);
                EXPECT_EQ(strText.find("ERR_"), std::string::npos) << strText;
                // The search is case sensitive, so advice such as "qmx560 format" may name the
                // client while the library's upper-case texts may not appear.
                EXPECT_EQ(strText.find("QMX560"), std::string::npos) << strText;
                // This is what glibc prints for a null string argument, so a text missing from a
                // table would show up here.
                EXPECT_EQ(strText.find("(null)"), std::string::npos) << strText;
                EXPECT_EQ(strText.find('\n'), std::string::npos) << strText;
            }
}

// The player code is added for error 5 and the system code for error 6. A code without a known
// name is given as its number alone, so the detail stays useful for values the tables lack.
TEST(CliErrorText, DetailNamesTheLibrarysCodes) {
    EXPECT_EQ(ErrorDetail(5, 24, 0), "library error 5 (QMX560USB_ERR_INTERNAL), player code 24 (QMX560INT_ERR_NOT_PERMITTED)");
    EXPECT_EQ(ErrorDetail(5, 7, 0), "library error 5 (QMX560USB_ERR_INTERNAL), player code 7");
    EXPECT_EQ(ErrorDetail(5, -1, 0), "library error 5 (QMX560USB_ERR_INTERNAL), player code -1 (QMX560INT_ERR_MALFORMED)");
    EXPECT_EQ(ErrorDetail(6, 0, 13), "library error 6 (QMX560USB_ERR_WINDOWS), system code 13");
    // The player code 3 is passed but not shown, since error 14 does not come from the player.
    EXPECT_EQ(ErrorDetail(14, 3, 0), "library error 14 (QMS560USB_ERR_USERBREAK)");
    EXPECT_EQ(ErrorDetail(42, 0, 0), "library error 42");
}

// Placeholders go by position and may repeat, "%%" gives one percent sign, and a placeholder
// without a value becomes nothing while the text around it stays.
TEST(CliErrorText, ValuesGoIntoTheirPlaces) {
    EXPECT_EQ(Text("%1: %2 (%1), 100%%", {"a", "b"}), "a: b (a), 100%");
    EXPECT_EQ(Text("%3 missing", {"a"}), " missing");
}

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

// An entry answers only to the name a listing shows for it: the long one if it has one, otherwise
// the short one. So "clash.TXT" finds both a and b, as both are shown under that name, and the
// caller has to deal with more than one index.
TEST(CliNames, MatchedByTheShownNameCaseInsensitively) {
    QMX560_ENTRY a = Entry("CLASH~1 ", "TXT", "Clash.txt");
    QMX560_ENTRY b = Entry("CLASH   ", "TXT", "");
    QMX560_ENTRY c = Entry("README  ", "   ", "");
    QMX560_ENTRY d = Entry("INTROLON", "MP3", "Intro Long Version.mp3");
    // Its short name would read "NOTES.TXT", so a lookup of "notes.txt" would hit this entry if
    // short names were still consulted behind long ones.
    QMX560_ENTRY e = Entry("NOTES   ", "TXT", "notes.txt~");
    std::vector<const QMX560_ENTRY *> all = {&a, &b, &c, &d, &e};
    EXPECT_EQ(MatchName(all, "clash.TXT"), (std::vector<size_t>{0, 1}));  // a long name and a short-only entry
    EXPECT_EQ(MatchName(all, "readme"), std::vector<size_t>{2});          // no extension, no dot
    EXPECT_EQ(MatchName(all, "intro long version.MP3"), std::vector<size_t>{3});
    // The short names the library cut from long ones name no file.
    for (const char *lpszName : {"clash~1.txt", "INTROLON.MP3", "introlon.mp3", "notes.txt", "clash"})
        EXPECT_TRUE(MatchName(all, lpszName).empty()) << lpszName;
    EXPECT_EQ(ShortName(c), "README");
    EXPECT_EQ(DisplayName(b), "CLASH.TXT");
    EXPECT_FALSE(EqualNoCase("\xc3\xa9", "\xc3\x89"));  // beyond ASCII only exact bytes match
}

// A leading dot must be matched by a dot in the pattern, so "*" passes over hidden names. "?" and
// a bracket set take a whole UTF-8 character, not a byte, or "?.txt" could not match the two-byte
// "é". Case is folded for ASCII alone, inside ranges too: "B" falls in [a-c] but "Ñ" is not in
// [ñ]. An unclosed "[" stands for itself.
TEST(CliNames, WildcardsMatchAsThePlayerMatchesNames) {
    struct Case {
        const char *lpszPattern, *lpszName;
        bool bMatches;
    } const cases[] = {
        {"*.mp3", "Song.MP3", true},     {"*.mp3", "song.mp3.wav", false}, {"*", "a", true},
        {"*", ".nomedia.txt", false},    {".*", ".hidden.txt", true},      {"?.txt", "é.txt", true},
        {"?.txt", "ab.txt", false},      {"[a-c]*", "Bach.flac", true},    {"[!a-c]*", "Bach.flac", false},
        {"[ñ]*", "ñandú.wav", true},     {"[ñ]*", "Ñandú.wav", false},     {"a[", "a[", true},
        {"*live*", "Live at the Harbour", true}, {"**a", "banana", true},  {"a*b*c", "aXbYc", true},
        {"a*b*c", "aXbY", false},        {"", "", true},                   {"x", "", false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(MatchesPattern(c.lpszPattern, c.lpszName), c.bMatches) << c.lpszPattern << " " << c.lpszName;
    for (const char *lpszName : {"*.mp3", "a?", "[ab].txt"}) EXPECT_TRUE(HasWildcard(lpszName)) << lpszName;
    // A bracket counts as a wildcard only when it closes around something, so names holding a
    // stray one are still taken literally.
    for (const char *lpszName : {"plain.mp3", "a[", "[]", "b]"}) EXPECT_FALSE(HasWildcard(lpszName)) << lpszName;
}

// NameKey keeps apart what the player keeps apart, while LooseKey also folds accented, Greek and
// Cyrillic letters. Deciding which file is meant by the loose key could pick the wrong one of two
// files, so it serves for hints alone.
TEST(CliNames, TheLooseKeyFoldsLettersBeyondAsciiForHintsOnly) {
    // "30 Ñandú.WAV" and "30 ñandú.wav" are two names on the player, one to a hint.
    EXPECT_NE(NameKey("30 Ñandú.WAV"), NameKey("30 ñandú.wav"));
    struct Case {
        const char *lpszA, *lpszB;
        bool bSame;
    } const cases[] = {
        {"30 Ñandú.WAV", "30 ñandÚ.wav", true}, {"Łódź", "łÓDŹ", true}, {"ΣΟ", "σο", true},
        {"ЁЖ", "ёж", true},                     {"×", "÷", false},        // no letters
        {"a\xff", "A\xff", true},                                          // no UTF-8: bytes kept
        {"é", "e", false},
    };
    // "×" and "÷" lie 0x20 apart, just like the upper and lower case Latin-1 letters around them,
    // so folding that whole range by an offset would wrongly join them. Accents are kept: "é" and
    // "e" stay different.
    for (const Case &c : cases) EXPECT_EQ(LooseKey(c.lpszA) == LooseKey(c.lpszB), c.bSame) << c.lpszA;
}

// The result is the text to show the user, empty when the name can be kept. Bytes beyond ASCII
// pass when they form valid UTF-8, and DEL counts as a control character although it lies above
// the printable ones.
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
    // The explicit length carries the zero byte into the string; from a plain literal only "a"
    // would arrive.
    EXPECT_EQ(ForbiddenCharacter(std::string("a\0b", 3)), "the control character 0x00");
}

// What counts as a character depends on the code set that LC_ALL names, and the check must follow
// the variable as it changes between calls. For a bad sequence the message names its first byte:
// "\xed\xa0\x80" is reported as 0xED, although only the byte after it makes it a surrogate.
TEST(CliNames, BytesThatAreNoCharacterOfTheHostCodeSet) {
    setenv("LC_ALL", "C.UTF-8", 1);
    struct Case {
        const char *lpszName;
        const char *lpszByte;  // "" for text
    } utf8[] = {
        {"caf\xc3\xa9.mp3", ""},   {"\xe2\x82\xac \xf0\x9f\x8e\xb5.mp3", ""}, {"\xff.mp3", "0xFF"},
        {"\xfe.mp3", "0xFE"},       {"a\xc3.mp3", "0xC3"},              {"\xc0\xaf.mp3", "0xC0"},  // overlong '/'
        {"\xed\xa0\x80.mp3", "0xED"},  // a surrogate
        {"\xf4\x90\x80\x80", "0xF4"},  // above U+10FFFF
    };
    for (const Case &c : utf8) {
        std::string strShown = ForbiddenCharacter(c.lpszName);
        if (*c.lpszByte == '\0')
            EXPECT_EQ(strShown, "") << c.lpszName;
        else
            EXPECT_EQ(strShown, std::string("the byte ") + c.lpszByte + ", which is no character in this computer's UTF-8")
                << c.lpszName;
    }
    // A single-byte code set holds every byte but those it leaves out.
    setenv("LC_ALL", "de_DE.ISO-8859-1", 1);
    // In ISO-8859-1 the byte 0xFF is the letter "ÿ", so the name refused under UTF-8 is accepted
    // here.
    EXPECT_EQ(ForbiddenCharacter("\xff.mp3"), "");
    setenv("LC_ALL", "C", 1);  // no code set named: UTF-8, as the library takes it
    EXPECT_NE(ForbiddenCharacter("\xff.mp3"), "");
    // The variable belongs to the whole process, so it must not stay at "C" for the tests that
    // follow.
    unsetenv("LC_ALL");
}

// The digits after the dot fill four hex places from the left, so "1.2" and "1.25" become 0x12000
// and 0x12500 and plain integer comparison orders firmware versions. Going back drops trailing
// zeros, and a version with nothing after the dot loses the dot too.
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
    // Digits are needed on both sides of a dot, and at most four on each: five would not fit the
    // 16 bits each part has.
    for (const char *lpszBad : {"", "1.", ".4", "1.4x", "12345.1", "1.23456", "a.b"})
        EXPECT_FALSE(ParseVersion(lpszBad, &dwVersion)) << lpszBad;
}

// The dots count towards the limit: 8 characters, 3 dots and 9 characters make the 20 of the third
// case. A path keeps its last part whole while that fits, and a limit of 3 leaves no room for text
// beside dots, so the start alone is returned.
TEST(CliProgress, StatusShortenedInTheMiddle) {
    EXPECT_EQ(ShortenMiddle("/music/song.mp3", 40), "/music/song.mp3");
    EXPECT_EQ(ShortenMiddle("/home/user/music/albums/live/song.mp3", 24), "/home/user/m.../song.mp3");
    EXPECT_EQ(ShortenMiddle("a-very-long-file-name-without-folders.wav", 20), "a-very-l...lders.wav");
    EXPECT_EQ(ShortenMiddle("abcdef", 3), "abc");
    for (size_t n = 4; n < 40; ++n) EXPECT_LE(ShortenMiddle("/x/a-long-name-in-a-folder.bin", n).size(), n);
}

TEST(CliProgress, LineInTheClientsWordsAtAFixedWidth) {
    ProgressView view;
    view.strLabel = "put song.mp3 -> /Music";
    view.qwTotal = 4u << 20;
    // Sizes are in steps of 1024: 1258291 bytes are 1.2M and 30 percent of the 4.0M total, and the
    // rate of 1153434 is 1.1M/s.
    view.qwDone = 1258291;
    view.nPercent = 30;
    view.dRate = 1153434;
    view.dSecondsLeft = 3;
    std::string strLine = RenderProgress(view, 79);
    EXPECT_EQ(strLine.rfind("put song.mp3 -> /Music ", 0), 0u) << strLine;
    EXPECT_NE(strLine.find(" 1.2M/4.0M  30%  1.1M/s     0:03 left"), std::string::npos) << strLine;
    // Every state of a transfer gives a line of the same width: nothing jumps.
    for (size_t nColumns : {20u, 40u, 59u, 79u, 200u}) {
        for (int nPercent : {0, 7, 99, 100}) {
            view.nPercent = nPercent;
            view.qwDone = view.qwTotal / 100 * static_cast<unsigned>(nPercent);
            // At 0 percent there is no rate yet and the time left is -1, unknown. The other values
            // vary the number of digits: at 7 percent the time left is 5714 seconds, over an hour
            // and a half, at 100 percent under seven minutes.
            view.dRate = nPercent == 0 ? 0 : 123456789.0 / nPercent;
            view.dSecondsLeft = nPercent == 0 ? -1 : 40000.0 / nPercent;
            EXPECT_EQ(RenderProgress(view, nColumns).size(), nColumns) << nColumns << " " << nPercent;
        }
    }
    // A batch adds which file of how many and the batch's bytes.
    view.nFile = 3;
    view.nFiles = 12;
    view.qwBatchDone = 10u << 20;
    view.qwBatchTotal = 45u << 20;
    strLine = RenderProgress(view, 100);
    EXPECT_NE(strLine.find(" [ 3/12 10M/45M]"), std::string::npos) << strLine;  // evenly spaced
    view.qwBatchDone = 0;
    // "[ 3/12 0B/45M]" has 14 characters, so it opens 13 before its closing bracket. With "0B" one
    // shorter than "10M", the opening moves right by one and the end keeps its column, so the bar
    // does not shift.
    EXPECT_EQ(RenderProgress(view, 100).find("[ 3/12 0B/45M] "), strLine.find("]") - 13);  // its end stays
    // Files encoded beside the transfers: how many of them ended, then the files sent.
    view.nEncodes = 10;
    view.nEncoded = 7;
    view.qwBatchDone = 10u << 20;
    strLine = RenderProgress(view, 120);
    EXPECT_NE(strLine.find(" [encoded  7/10, sent  3/12 10M/45M]"), std::string::npos) << strLine;
    view.nEncoded = 10;
    view.qwBatchDone = 0;
    // The same holds with the encoder counts: this text is one character shorter than the one
    // before, so it starts one column later and ends where that ended.
    EXPECT_EQ(RenderProgress(view, 120).find("[encoded 10/10, sent  3/12 0B/45M] "), strLine.find("[") + 1);
    EXPECT_EQ(RenderProgress(view, 120).size(), 120u);
    // With no encodes the block goes back to its plain form, which leaves more room for the label
    // checks below.
    view.nEncodes = view.nEncoded = 0;
    view.qwBatchDone = 10u << 20;
    // A narrow terminal loses the figures least needed first, and a long label its middle.
    view.strLabel = "put /home/user/music/albums/live/a-long-song-name.mp3 -> /Music";
    strLine = RenderProgress(view, 40);
    EXPECT_EQ(strLine.size(), 40u);
    EXPECT_NE(strLine.find("..."), std::string::npos) << strLine;
    // At 40 columns the time left is gone and the label is cut in its middle, but the target
    // behind the arrow is still readable.
    EXPECT_EQ(strLine.find("left"), std::string::npos) << strLine;
    EXPECT_NE(strLine.find(" -> /Music"), std::string::npos) << strLine;
    strLine = RenderProgress(view, 100);  // the source's file name stays while it fits
    EXPECT_NE(strLine.find("put /home.../a-long-song-name.mp3 -> /Music "), std::string::npos) << strLine;
    EXPECT_NE(strLine.find("%"), std::string::npos) << strLine;
    // The verb is never cut, however narrow the line.
    view.strLabel = "get /Music/Live/01 Harbour Lights.mp3 -> /home/user/out/abcdefgh";
    for (size_t nColumns = 14; nColumns < 120; ++nColumns) {
        strLine = RenderProgress(view, nColumns);
        EXPECT_EQ(strLine.rfind("get ", 0), 0u) << strLine;
        EXPECT_EQ(strLine.size(), nColumns);
    }
    // Counted in percent only (a format): no bytes, no rate.
    ProgressView format;
    format.strLabel = "format M";
    format.nPercent = 51;
    strLine = RenderProgress(format, 79);
    EXPECT_NE(strLine.find(" 51% "), std::string::npos) << strLine;
    EXPECT_EQ(strLine.find("/s"), std::string::npos) << strLine;
}

// One decimal is shown below 10 and none from there on, judged after rounding: 10137 is 9.90K and
// stays "9.9K", while 10189 is 9.95K and becomes "10K", not "10.0K". Likewise 1048575 would round
// to 1024K and moves up to "1.0M". No text in the table is longer than five characters, which
// suits a fixed-width line.
TEST(CliProgress, HumanSizes) {
    struct Case {
        unsigned long long qwBytes;
        const char *lpszText;
    } cases[] = {{0, "0B"}, {1023, "1023B"}, {1024, "1.0K"}, {1536, "1.5K"}, {10137, "9.9K"}, {10189, "10K"}, {10240, "10K"},
                 {1048063, "1023K"}, {1048575, "1.0M"}, {4ull << 30, "4.0G"}, {~0ull, "16E"}};
    for (const Case &c : cases) EXPECT_EQ(HumanSize(c.qwBytes), c.lpszText) << c.qwBytes;
}

// A line feed has a short escape, other control characters take the four-digit form, and UTF-8
// bytes go through unchanged.
TEST(CliJson, Escapes) {
    EXPECT_EQ(JsonString("a\"b\\c\n\x01"), "\"a\\\"b\\\\c\\n\\u0001\"");
    EXPECT_EQ(JsonString("Caf\xc3\xa9"), "\"Caf\xc3\xa9\"");
}

TEST(CliDates, FatDateAndTime) {
    EXPECT_EQ(FatDateTime(static_cast<unsigned short>((46 << 9) | (12 << 5) | 22),
                          static_cast<unsigned short>((15 << 11) | (42 << 5) | 6)),
              "2026-12-22 15:42:12");
    // A date of 0 has month 0 and day 0, which is no day at all, so a dash is shown instead of a
    // made-up date.
    EXPECT_EQ(FatDateTime(0, 0), "-");
    EXPECT_EQ(AttrLetters(0x10), "d----");
    EXPECT_EQ(AttrLetters(0x27), "-rhsa");
}

// A time set through the mount: local time in two-second steps, held within the
// years FAT can hold.
TEST(CliDates, MomentsBecomeFatDatesAndTimes) {
    setenv("TZ", "UTC0", 1);
    // Changing TZ alone may not reach a conversion to local time that does not reread it; tzset
    // makes the new zone take effect.
    tzset();
    // The year field has 7 bits counted from 1980, so 2107 is the last year. Moments outside the
    // range are held at its nearer end, where a plain cast would wrap to an unrelated year.
    struct Case {
        std::time_t t;
        const char *lpszShown;
    } cases[] = {
        {1600000001, "2020-09-13 12:26:40"},  // an odd second is rounded down
        {1600000000, "2020-09-13 12:26:40"},
        {315532800, "1980-01-01 00:00:00"},   // the first moment FAT holds
        {315532799, "1980-01-01 00:00:00"},   // earlier ones are held there
        {0, "1980-01-01 00:00:00"},
        {-86400, "1980-01-01 00:00:00"},
        {4354819199, "2107-12-31 23:59:58"},  // the last
        {4354819200, "2107-12-31 23:59:58"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.t);
        unsigned short wDate = 0, wTime = 0;
        ToFatDateTime(c.t, &wDate, &wTime);
        EXPECT_EQ(FatDateTime(wDate, wTime), c.lpszShown);
    }
    // POSIX zone strings count westwards, so "CET-1" is one hour ahead of UTC and 12:26:40 becomes
    // 13:26:40.
    setenv("TZ", "CET-1", 1);  // the player keeps local time
    tzset();
    unsigned short wDate = 0, wTime = 0;
    ToFatDateTime(1600000001, &wDate, &wTime);
    EXPECT_EQ(FatDateTime(wDate, wTime), "2020-09-13 13:26:40");
}

// Names that firmware keeping short names only stores as given (in upper case).
TEST(CliNames, ShortNamesKeptAsGiven) {
    for (const char *lpsz : {"README.TXT", "readme.txt", "A", "A.B", "12345678.123", "a~1.mp3", "$-@_{}!#.'()"})
        EXPECT_TRUE(IsShortName(lpsz)) << lpsz;
    struct Case {
        const char *lpsz;
        bool bTooLong;
    } refused[] = {{"", false},        {".profile", false}, {"NAME.", false},    {"A.B.C", false},
                   {"a b.txt", false}, {"a+b.txt", false},  {"[x].txt", false},  {"\xc3\xa9.txt", false},
                   {"123456789", true}, {"A.TXTX", true},   {"a long name.txt", true}};
    for (const Case &c : refused) {
        // The flag starts at the opposite of what is expected, so the check fails if a refusal
        // leaves it unwritten.
        bool bTooLong = !c.bTooLong;
        EXPECT_FALSE(IsShortName(c.lpsz, &bTooLong)) << c.lpsz;
        EXPECT_EQ(bTooLong, c.bTooLong) << c.lpsz;
    }
}

TEST(CliHostTree, AFolderMadeWithItsParentsMeanwhileByAnotherIsMadeToo) {
    // The encoders make the encode cache's folder at once: none of them fails for it.
    TempDir temp;
    // Each round uses a new path with three missing levels, so all eight threads can collide at
    // every level. One round might pass by luck of timing, hence twenty.
    for (int nRound = 0; nRound < 20; ++nRound) {
        const std::string strFolder = temp.Path() + "/r" + std::to_string(nRound) + "/cache/encoded";
        std::vector<std::thread> makers;
        // Each thread writes its own element, which needs no lock with int. A vector of bool packs
        // neighbours into shared words, and the same writes would then be a data race.
        std::vector<int> failed(8, 0);
        for (size_t i = 0; i < failed.size(); ++i)
            makers.emplace_back([&, i] {
                // An exception that leaves a thread's function ends the whole process, so a
                // failure is caught here and noted for the main thread to check.
                try {
                    MakeLocalDirectory(strFolder, true);
                } catch (const Failure &) {
                    failed[i] = 1;
                }
            });
        // The joins must come before the flags are read and before either vector goes out of
        // scope.
        for (std::thread &maker : makers) maker.join();
        EXPECT_EQ(failed, std::vector<int>(8, 0)) << nRound;
        EXPECT_TRUE(LocalPathExists(strFolder));
    }
    for (int nRound = 0; nRound < 20; ++nRound)  // the folders it made (TempDir removes files alone)
        std::filesystem::remove_all(temp.Path() + "/r" + std::to_string(nRound));
}
