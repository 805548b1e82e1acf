// utf8_code_page_test.cpp - the POSIX host code page converts UTF-8 itself: every
// answer (units or bytes written, the replacement characters, a result that does
// not fit) is the one iconv gives for the same text, over edge cases and random
// texts at every capacity up to what they need.
#include <gtest/gtest.h>
#include <iconv.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "platform/code_page.h"

namespace {

using qmx560::platform::HostCodePage;

// The locale names UTF-8 before the code page first reads it.
const bool g_bUtf8Locale = setenv("LC_ALL", "C.UTF-8", 1) == 0;

// iconv's answers, replacing as the code page does: one U+FFFD per byte of a bad
// sequence, one '?' per unit that cannot be shown, 0 when the output does not fit.
int IconvToUtf16(const std::string &text, uint16_t *lpwOut, int nCapacity) {
    // The target comes first. Naming the byte order keeps iconv from writing a byte order mark,
    // which would count as an extra unit.
    iconv_t cd = iconv_open("UTF-16LE", "UTF-8");
    char *lpIn = const_cast<char *>(text.data());
    // iconv counts bytes, so a capacity in units is doubled.
    size_t nIn = text.size(), nOutLeft = static_cast<size_t>(nCapacity) * 2;
    char *lpOut = reinterpret_cast<char *>(lpwOut);
    int nResult = -1;
    while (nIn > 0) {
        // Success means that all input was converted. On failure iconv has already moved the
        // pointers past what it converted, so they stand at the bad sequence.
        if (iconv(cd, &lpIn, &nIn, &lpOut, &nOutLeft) != static_cast<size_t>(-1)) break;
        // Either iconv ran out of room, or the input is bad and there is no room for its
        // replacement. "\xC3\xA9\xC3" into one unit is the second case: the first two bytes fill
        // it, the last one gives 0.
        if (errno == E2BIG || nOutLeft < 2) {
            nResult = 0;
            break;
        }
        // U+FFFD in little-endian order. Only one input byte is skipped, so the bytes after it are
        // tried afresh: "\xE2\x28\xA1" becomes U+FFFD, '(' and U+FFFD.
        lpOut[0] = static_cast<char>(0xFD), lpOut[1] = static_cast<char>(0xFF);
        lpOut += 2, nOutLeft -= 2, ++lpIn, --nIn;
        // Null arguments put the descriptor back into its initial state before conversion goes on
        // after the skipped byte.
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
    }
    iconv_close(cd);
    // Unless the output did not fit, the count comes from the space used up. Empty text never
    // enters the loop and gives 0 as well.
    return nResult == 0 ? 0 : static_cast<int>((static_cast<size_t>(nCapacity) * 2 - nOutLeft) / 2);
}

int IconvFromUtf16(const std::vector<uint16_t> &units, char *lpszOut, int nCapacity) {
    iconv_t cd = iconv_open("UTF-8", "UTF-16LE");
    char *lpIn = reinterpret_cast<char *>(const_cast<uint16_t *>(units.data()));
    size_t nIn = units.size() * 2, nOutLeft = static_cast<size_t>(nCapacity);
    char *lpOut = lpszOut;
    int nResult = -1;
    while (nIn > 0) {
        if (iconv(cd, &lpIn, &nIn, &lpOut, &nOutLeft) != static_cast<size_t>(-1)) break;
        // The replacement '?' takes one byte here, while the input moves on by a whole unit. So
        // 0xD800, 'a' gives "?a", and 0xD800, 0xD800, 0xDC00 gives '?' and one four-byte
        // character.
        if (errno == E2BIG || nOutLeft < 1) {
            nResult = 0;
            break;
        }
        *lpOut++ = '?', --nOutLeft, lpIn += 2, nIn = nIn >= 2 ? nIn - 2 : 0;
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
    }
    iconv_close(cd);
    return nResult == 0 ? 0 : static_cast<int>(static_cast<size_t>(nCapacity) - nOutLeft);
}

void ExpectSameToUtf16(const std::string &text) {
    // No byte yields more than one unit, so the last capacity has one to spare and the smaller
    // ones cover results that do not fit. A failed ASSERT leaves only this function; the caller
    // goes on with its next text.
    for (int nCapacity = 1; nCapacity <= static_cast<int>(text.size()) + 1; ++nCapacity) {
        std::vector<uint16_t> want(nCapacity, 0x1234), got(nCapacity, 0x1234);
        const int nWant = IconvToUtf16(text, want.data(), nCapacity);
        const int nGot = HostCodePage().ToUtf16(text.data(), static_cast<int>(text.size()), got.data(), nCapacity);
        ASSERT_EQ(nGot, nWant) << testing::PrintToString(text) << " into " << nCapacity;
        // After a 0 only the result is compared, not what was left in the buffers.
        if (nWant > 0) {
            ASSERT_EQ(std::vector<uint16_t>(got.begin(), got.begin() + nGot),
                      std::vector<uint16_t>(want.begin(), want.begin() + nWant))
                << testing::PrintToString(text);
        }
    }
}

void ExpectSameFromUtf16(const std::vector<uint16_t> &units) {
    // A unit needs at most three bytes, and a surrogate pair four for its two units, so three per
    // unit plus one is always enough.
    for (int nCapacity = 1; nCapacity <= static_cast<int>(units.size()) * 3 + 1; ++nCapacity) {
        std::string want(nCapacity, '#'), got(nCapacity, '#');
        const int nWant = IconvFromUtf16(units, want.data(), nCapacity);
        const int nGot = HostCodePage().FromUtf16(units.data(), static_cast<int>(units.size()), got.data(), nCapacity);
        ASSERT_EQ(nGot, nWant) << testing::PrintToString(units) << " into " << nCapacity;
        if (nWant > 0) {
            ASSERT_EQ(got.substr(0, nGot), want.substr(0, nWant)) << testing::PrintToString(units);
        }
    }
}

TEST(Utf8CodePage, ConvertsToUtf16AsIconvDoes) {
    // The variable was set during static initialization, before any test ran. Without it the host
    // code page need not be UTF-8 and the comparison would mean nothing.
    ASSERT_TRUE(g_bUtf8Locale);
    const char *cases[] = {
        "", "plain.mp3", "caf\xC3\xA9", "\xE2\x82\xAC 5", "\xF0\x9F\x8E\xB5 track", "\xEF\xBB\xBF" "bom",
        "\xC0\xAF", "\xC1\xBF", "\xE0\x80\xAF", "\xE0\x9F\xBF", "\xF0\x80\x80\xAF", "\xF0\x8F\xBF\xBF",   // overlong
        "\xED\xA0\x80", "\xED\xBF\xBF", "\xED\x9F\xBF",                                                // surrogates
        "\xF4\x8F\xBF\xBF", "\xF4\x90\x80\x80", "\xF5\x80\x80\x80", "\xFE", "\xFF",                    // the top
        "\xEF\xBF\xBE", "\xEF\xBF\xBF", "\x80", "\xBF" "a", "\xC3", "a\xE2\x82", "\xF0\x9F\x8E", "\xE2\x28\xA1",
        "\xC3\xA9\xC3", "x\x00y",
    };
    for (const char *lpsz : cases) ExpectSameToUtf16(lpsz);
    // The explicit length keeps the zero byte inside the text; a string made from a plain pointer
    // ends there.
    ExpectSameToUtf16(std::string("x\0y", 3));
    // The fixed seed gives the same texts on each run, so a failure can be repeated.
    std::mt19937 random(560);
    // Bytes at the edges of UTF-8's lead and continuation ranges, such as 0x9F and 0xA0, which
    // divide valid from invalid second bytes after 0xE0 and 0xED.
    const uint8_t abPick[] = {0x00, 0x41, 0x7F, 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF, 0xC0, 0xC1, 0xC2, 0xDF,
                              0xE0, 0xE1, 0xED, 0xEE, 0xEF, 0xF0, 0xF1, 0xF4, 0xF5, 0xFF};
    for (int n = 0; n < 3000; ++n) {
        std::string text(random() % 9, '\0');
        // Two bytes in three come from the list on average, the rest from the whole range. Uniform
        // bytes alone would seldom form long or nearly valid sequences.
        for (char &c : text) c = static_cast<char>(random() % 3 ? abPick[random() % sizeof abPick] : random() % 256);
        ExpectSameToUtf16(text);
    }
}

TEST(Utf8CodePage, ConvertsFromUtf16AsIconvDoes) {
    ASSERT_TRUE(g_bUtf8Locale);
    const std::vector<uint16_t> cases[] = {
        {}, {'a'}, {0x00E9}, {0x07FF, 0x0800}, {0x20AC}, {0xFFFD, 0xFFFF}, {0xD83C, 0xDFB5}, {0xD800},
        {0xDC00}, {0xDBFF, 0xDFFF}, {0xD800, 'a'}, {0xD800, 0xD800, 0xDC00}, {0xDC00, 0xD800}, {'a', 0, 'b'},
    };
    for (const auto &units : cases) ExpectSameFromUtf16(units);
    std::mt19937 random(5600);
    // Both sides of the steps from one to two and from two to three UTF-8 bytes, and the ends of
    // both surrogate ranges.
    const uint16_t awPick[] = {0x0000, 0x0041, 0x007F, 0x0080, 0x07FF, 0x0800, 0xD7FF, 0xD800, 0xDBFF,
                               0xDC00, 0xDFFF, 0xE000, 0xFFFE, 0xFFFF};
    for (int n = 0; n < 3000; ++n) {
        std::vector<uint16_t> units(random() % 7);
        // sizeof gives bytes, so it is halved to get the number of units to choose from.
        for (uint16_t &w : units) w = random() % 3 ? awPick[random() % (sizeof awPick / 2)] : random() % 65536;
        ExpectSameFromUtf16(units);
    }
}

}  // namespace
