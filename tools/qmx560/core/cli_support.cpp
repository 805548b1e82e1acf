// cli_support.cpp - name matching, names the player cannot hold, dates, JSON
// escaping and version numbers of the qmx560 client (see cli_support.h).
#include "cli_support.h"

#ifndef _WIN32
#include <iconv.h>
#endif

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "messages.h"

namespace qmx560::cli {

namespace {

std::string Trimmed(const char *lpszField, size_t nMax) {
    // The field need not end in a NUL when it is full, so strnlen bounds the read at nMax. Only
    // trailing spaces go; a space inside the name stays.
    std::string strText(lpszField, strnlen(lpszField, nMax));
    while (!strText.empty() && strText.back() == ' ') strText.pop_back();
    return strText;
}

}  // namespace

std::string ShortName(const QMX560_ENTRY &entry) {
    // The two fields are stored apart, padded and without a dot: "README  " and "TXT" give
    // "README.TXT", and a blank extension gives no dot.
    std::string strName = Trimmed(entry.szName, 8);
    std::string strExt = Trimmed(entry.szExt, 3);
    return strExt.empty() ? strName : strName + "." + strExt;
}

std::string DisplayName(const QMX560_ENTRY &entry) {
    // A long name that fills its whole array has no NUL, hence the bounded length.
    size_t nLen = strnlen(entry.szLongFileName, sizeof entry.szLongFileName);
    if (nLen > 0) return std::string(entry.szLongFileName, nLen);
    return ShortName(entry);
}

std::string Printable(const std::string &text, bool bKeepNewlines) {
    std::string strOut = text;
    // Each control byte becomes one '?', so the length stays the same. The cast matters where char
    // is signed: bytes from 0x80 would be negative, count as below 0x20, and every UTF-8 letter
    // would be lost.
    for (char &c : strOut)
        if ((static_cast<unsigned char>(c) < 0x20 && !(bKeepNewlines && c == '\n')) || c == 0x7F) c = '?';
    return strOut;
}

namespace {

// The length of the UTF-8 sequence at p (of nLeft bytes), 0 when it is not one:
// no overlong forms, no surrogates, nothing above U+10FFFF.
size_t Utf8Length(const unsigned char *p, size_t nLeft) {
    // Needs at least one byte at p; callers check that before the call.
    if (p[0] < 0x80) return 1;
    // The lead byte fixes the length: 0xE2 in E2 82 AC gives 3. 0xC0 and 0xC1 are left out because
    // they could only start overlong forms, and 0x80 to 0xBF because they only continue a
    // sequence.
    size_t nLength = p[0] >= 0xC2 && p[0] <= 0xDF ? 2 : p[0] >= 0xE0 && p[0] <= 0xEF ? 3 : p[0] >= 0xF0 && p[0] <= 0xF4 ? 4 : 0;
    // Must come before the reads of p[1] and beyond: a sequence cut off by the end of the name is
    // refused here.
    if (nLength == 0 || nLength > nLeft) return 0;
    for (size_t n = 1; n < nLength; ++n)
        if ((p[n] & 0xC0) != 0x80) return 0;
    // The second byte's range is narrower after four lead bytes. E0 80 80, for example, has
    // well-formed continuation bytes but would be an overlong zero.
    if (p[0] == 0xE0 && p[1] < 0xA0) return 0;  // overlong
    if (p[0] == 0xED && p[1] >= 0xA0) return 0;  // a surrogate
    if (p[0] == 0xF0 && p[1] < 0x90) return 0;  // overlong
    if (p[0] == 0xF4 && p[1] >= 0x90) return 0;  // above U+10FFFF
    return nLength;
}

// The position of the first byte of strName that is not text in code set
// strCodeSet, or npos.
size_t FirstInvalidByte(const std::string &strName, const std::string &strCodeSet) {
    if (EqualNoCase(strCodeSet, "UTF-8") || EqualNoCase(strCodeSet, "utf8")) {
        const auto *p = reinterpret_cast<const unsigned char *>(strName.data());
        for (size_t n = 0; n < strName.size();) {
            size_t nLength = Utf8Length(p + n, strName.size() - n);
            if (nLength == 0) return n;
            n += nLength;
        }
        return std::string::npos;
    }
#ifdef _WIN32
    return std::string::npos;
#else
    // Another code set: whatever iconv does not take as text in it. The conversion
    // is opened once (the client and the mount's library thread call this alone).
    static std::string strOpened;
    static iconv_t toWide = reinterpret_cast<iconv_t>(-1);
    // The name is remembered even when iconv_open fails, so an unknown code set is not tried again
    // for each name.
    if (strOpened != strCodeSet) {
        if (toWide != reinterpret_cast<iconv_t>(-1)) iconv_close(toWide);
        toWide = iconv_open("UTF-16LE", strCodeSet.c_str());
        strOpened = strCodeSet;
    }
    if (toWide == reinterpret_cast<iconv_t>(-1)) return std::string::npos;  // unknown here: the library decides
    // Puts the conversion back in its initial state; otherwise a shift state or an error left by
    // the previous name would affect this one.
    iconv(toWide, nullptr, nullptr, nullptr, nullptr);
    char *lpIn = const_cast<char *>(strName.data());
    size_t nIn = strName.size();
    char abOut[1024];
    // The converted text is thrown away, as only iconv's acceptance counts. A long name fills
    // abOut and gives E2BIG, and the loop then goes on from lpIn with the buffer empty again.
    while (nIn > 0) {
        char *lpOut = abOut;
        size_t nOut = sizeof abOut;
        if (iconv(toWide, &lpIn, &nIn, &lpOut, &nOut) != static_cast<size_t>(-1)) break;
        // On any other error iconv leaves lpIn at the start of the sequence it refused, so the
        // difference is that byte's position. A multibyte character cut off at the end of the name
        // is found this way too.
        if (errno != E2BIG) return static_cast<size_t>(lpIn - strName.data());
    }
    return std::string::npos;
#endif
}

}  // namespace

std::string HostCodeSet() {
#ifdef _WIN32
    return "";
#else
    // As the library reads it: the first of LC_ALL, LC_CTYPE and LANG that is set,
    // its part after the dot; UTF-8 when none names one.
    for (const char *lpszVar : {"LC_ALL", "LC_CTYPE", "LANG"}) {
        const char *lpszValue = std::getenv(lpszVar);
        // A variable set to nothing counts as unset, and the next one is asked.
        if (lpszValue == nullptr || *lpszValue == '\0') continue;
        const char *lpszDot = std::strchr(lpszValue, '.');
        // The first variable with a value decides alone: with LC_ALL=C the answer is UTF-8,
        // whatever LANG names.
        if (lpszDot == nullptr) return "UTF-8";
        std::string strCodeSet(lpszDot + 1);
        // Cuts a modifier off: "de_DE.ISO-8859-15@euro" gives "ISO-8859-15". Without an "@" find
        // returns npos and the whole text stays.
        strCodeSet = strCodeSet.substr(0, strCodeSet.find('@'));
        return strCodeSet.empty() ? "UTF-8" : strCodeSet;
    }
    return "UTF-8";
#endif
}

std::string ForbiddenCharacter(const std::string &strName) {
    static const char kForbidden[] = "\"*/:<>?\\|";
    for (char c : strName) {
        unsigned char b = static_cast<unsigned char>(c);
        // Has to precede the strchr below, which would find a NUL byte at the terminator of
        // kForbidden and take it for a forbidden character.
        if (b < 0x20 || b == 0x7F) {
            char szText[40];
            std::snprintf(szText, sizeof szText, "the control character 0x%02X", b);
            return szText;
        }
        if (std::strchr(kForbidden, c) != nullptr) return std::string("'") + c + "'";
    }
    // A byte that is no character of this computer's code set would reach the
    // player as a replacement character, and two such names as one.
    const std::string strCodeSet = HostCodeSet();
    if (strCodeSet.empty()) return "";
    size_t nBad = FirstInvalidByte(strName, strCodeSet);
    if (nBad == std::string::npos) return "";
    char szText[96];
    // snprintf cuts the text to the buffer when the environment names a very long code set.
    std::snprintf(szText, sizeof szText, "the byte 0x%02X, which is no character in this computer's %s",
                  static_cast<unsigned char>(strName[nBad]), strCodeSet.c_str());
    return szText;
}

bool IsShortName(const std::string &strName, bool *lpbTooLong) {
    // The last dot divides the name. An earlier one lands in the base and fails the character
    // check: in "a.b.c" the base is "a.b".
    size_t nDot = strName.rfind('.');
    size_t nBase = nDot == std::string::npos ? strName.size() : nDot;
    size_t nExt = nDot == std::string::npos ? 0 : strName.size() - nDot - 1;
    // Set before any return, so the caller gets a value in each case. A name with an empty base,
    // such as ".profile", is not called too long, although its extension has 7 characters.
    if (lpbTooLong != nullptr) *lpbTooLong = nBase >= 1 && (nBase > 8 || nExt > 3);
    // The last condition refuses a trailing dot: "NAME." would be stored as "NAME" and so not as
    // given.
    if (nBase < 1 || nBase > 8 || nExt > 3 || (nDot != std::string::npos && nExt == 0)) return false;
    for (size_t n = 0; n < strName.size(); ++n) {
        unsigned char b = static_cast<unsigned char>(strName[n]);
        if (n == nDot) continue;
        if (b <= 0x20 || b >= 0x7F || std::strchr("\"*+,./:;<=>?[\\]|", b) != nullptr) return false;
    }
    return true;
}

std::string LibraryShortName(const std::string &strName) {
    // The extension's dot: the last byte of ".\\/:" met from the end.
    size_t nStop = strName.find_last_of(".\\/:");
    if (nStop == 0 && strName[0] == '.') return "";
    size_t nDot = nStop != std::string::npos && strName[nStop] == '.' ? nStop : std::string::npos;
    size_t nPartStart = strName.find_last_of("\\/:");
    nPartStart = nPartStart == std::string::npos ? 0 : nPartStart + 1;
    // Letters upper-cased; spaces, control bytes and bytes from 0x80 dropped.
    auto take = [&](size_t nFrom, size_t nEnd, size_t nMax) {
        // The limit counts characters kept, not bytes read, so dropped ones make room for later
        // ones: "My Song Title.mp3" becomes "MYSONGTI.MP3".
        std::string strOut;
        for (size_t n = nFrom; n < nEnd && strOut.size() < nMax; ++n) {
            unsigned char b = static_cast<unsigned char>(strName[n]);
            if (b == 0) break;
            if (b <= 0x20 || b >= 0x80) continue;
            strOut += static_cast<char>(b >= 'a' && b <= 'z' ? b - 0x20 : b);
        }
        return strOut;
    };
    std::string strExt = nDot == std::string::npos ? "" : take(nDot + 1, strName.size(), 3);
    std::string strBase = take(nPartStart, nDot == std::string::npos ? strName.size() : nDot, 8);
    // Reached when nothing of the base survives the cleaning, for instance a name written wholly
    // in letters outside ASCII. The extension is still added.
    if (strBase.empty()) strBase = "qmx560";
    return strExt.empty() ? strBase : strBase + "." + strExt;
}

// Builds the failure without throwing it, so a caller can either throw it or report it and go on.
Failure NameRefusal(const std::string &strName, const std::string &strCharacter) {
    return Failure{kExitUsage, Text(msg::kNameCannotHold, {strName, strCharacter})};
}

void CheckPlayerName(const std::string &strName) {
    std::string strCharacter = ForbiddenCharacter(strName);
    if (!strCharacter.empty()) throw NameRefusal(strName, strCharacter);
}

std::string LocalName(const std::string &strName) {
    // Such a name would lead to another directory, or to the directory itself, instead of a file
    // in it. Any other name comes back unchanged.
    if (strName.empty() || strName == "." || strName == ".." || strName.find('/') != std::string::npos)
        throw Failure{kExitRefused, Text(msg::kNotUsableHere, {Printable(strName)})};
    return strName;
}

bool EqualNoCase(const std::string &a, const std::string &b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        unsigned char ca = static_cast<unsigned char>(a[i]);
        unsigned char cb = static_cast<unsigned char>(b[i]);
        // Bytes from 0x80 must match exactly, so accented letters in different cases are different
        // names. FoldCase has to follow the same rule: two names are equal here exactly when their
        // folded forms are.
        if (ca < 0x80 && cb < 0x80) {
            if (std::tolower(ca) != std::tolower(cb)) return false;
        } else if (ca != cb) {
            return false;
        }
    }
    return true;
}

std::string FoldCase(const std::string &text) {
    std::string folded = text;
    for (char &c : folded)
        if (static_cast<unsigned char>(c) < 0x80) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return folded;
}

std::vector<size_t> MatchName(const std::vector<const QMX560_ENTRY *> &entries, const std::string &name) {
    std::vector<size_t> matches;
    // The search doesn't stop at the first match, so the caller can tell an ambiguous name from a
    // unique one. The positions index entries, in its order; no match gives an empty vector.
    for (size_t i = 0; i < entries.size(); ++i)
        if (EqualNoCase(DisplayName(*entries[i]), name)) matches.push_back(i);
    return matches;
}

std::string FatDateTime(unsigned short wDate, unsigned short wTime) {
    // A zero date would otherwise print month 00 and day 00.
    if (wDate == 0) return "-";
    char szText[32];
    // The date packs 7 bits of years since 1980, 4 of month and 5 of day; the time packs 5 bits of
    // hours, 6 of minutes and 5 of two-second steps. Time 0x6A2F is 13, 17 and 15 steps, printed
    // as 13:17:30.
    std::snprintf(szText, sizeof szText, "%04u-%02u-%02u %02u:%02u:%02u", 1980u + (wDate >> 9),
                  (wDate >> 5) & 0x0Fu, wDate & 0x1Fu, wTime >> 11, (wTime >> 5) & 0x3Fu, (wTime & 0x1Fu) * 2u);
    return szText;
}

void ToFatDateTime(std::time_t tWhen, unsigned short *lpwDate, unsigned short *lpwTime) {
    std::tm local{};
    // localtime_r fails when the year doesn't fit its result; the sign of tWhen then tells which
    // end of the FAT range applies.
    bool bLocal = localtime_r(&tWhen, &local) != nullptr;
    if ((bLocal && local.tm_year < 80) || (!bLocal && tWhen < 0)) {
        *lpwDate = (1 << 5) | 1;
        *lpwTime = 0;
        return;
    }
    // tm_year counts from 1900, so 207 is 2107: 127 years after 1980, the most that seven bits
    // hold. A larger year would spill out of the 16-bit date.
    if (!bLocal || local.tm_year > 207) {
        *lpwDate = (127 << 9) | (12 << 5) | 31;
        *lpwTime = (23 << 11) | (59 << 5) | 29;
        return;
    }
    const int nSecond = local.tm_sec > 59 ? 59 : local.tm_sec;  // a leap second
    *lpwDate = static_cast<unsigned short>(((local.tm_year - 80) << 9) | ((local.tm_mon + 1) << 5) | local.tm_mday);
    *lpwTime = static_cast<unsigned short>((local.tm_hour << 11) | (local.tm_min << 5) | (nSecond / 2));
}

std::string AttrLetters(unsigned char bAttr) {
    static const char kLetters[] = "drhsa";
    // Runs parallel to kLetters, so the two must change together. 0x21 sets the bits of "r" and
    // "a" and gives "-r--a".
    static const unsigned char kBits[] = {0x10, 0x01, 0x02, 0x04, 0x20};
    std::string strText;
    for (size_t i = 0; i < 5; ++i) strText += (bAttr & kBits[i]) ? kLetters[i] : '-';
    return strText;
}

std::string JsonString(const std::string &text) {
    std::string strOut = "\"";
    // Read as unsigned so that bytes from 0x80 miss the control-character branch and pass through
    // unchanged; the result is therefore UTF-8 only if the input is.
    for (unsigned char c : text) {
        switch (c) {
        case '"': strOut += "\\\""; break;
        case '\\': strOut += "\\\\"; break;
        case '\n': strOut += "\\n"; break;
        case '\r': strOut += "\\r"; break;
        case '\t': strOut += "\\t"; break;
        default:
            if (c < 0x20) {
                char szEscape[8];
                std::snprintf(szEscape, sizeof szEscape, "\\u%04x", c);
                strOut += szEscape;
            } else {
                strOut += static_cast<char>(c);
            }
        }
    }
    return strOut + "\"";
}

bool ParseMediumInfo(const QMX560_MEDIUMINFO &info, char cTarget, MediumSize *lpSize) {
    const unsigned char *ab = info.abAnswer;
    // The answer's fixed leading bytes are checked before its data is read. *lpSize is written
    // only on success.
    if (ab[0] != '#' || ab[3] != ':' || ab[4] != 0) return false;
    const unsigned char *lpData = ab + 5;
    auto BE32 = [](const unsigned char *p) {
        return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | uint32_t{p[3]};
    };
    if (lpData[0] != static_cast<unsigned char>(cTarget)) return false;
    // The 512ull makes the product 64 bits wide; in 32 bits it would wrap from 4 GiB on.
    // 0x00200000 sectors give 1 GiB.
    unsigned long long qwTotal = 512ull * BE32(lpData + 3), qwFree = 512ull * BE32(lpData + 7);
    if (qwTotal == 0 || qwFree > qwTotal) return false;
    lpSize->qwTotal = qwTotal;
    lpSize->qwFree = qwFree;
    return true;
}

bool ParseVersion(const std::string &text, unsigned int *lpdwVersion) {
    size_t nDot = text.find('.');
    std::string strMajor = text.substr(0, nDot);
    std::string strMinor = nDot == std::string::npos ? "" : text.substr(nDot + 1);
    // Four digits are the most that 16 bits hold at 4 bits each; the limit on the minor part also
    // keeps the shift below from going negative.
    if (strMajor.empty() || strMajor.size() > 4 || strMinor.size() > 4) return false;
    // A dot needs digits after it: "1." is malformed, while "1" alone is accepted with a minor
    // part of 0.
    if (nDot != std::string::npos && strMinor.empty()) return false;
    unsigned int dwMajor = 0, dwMinor = 0;
    for (char c : strMajor) {
        if (c < '0' || c > '9') return false;
        dwMajor = (dwMajor << 4) | static_cast<unsigned int>(c - '0');
    }
    for (size_t i = 0; i < strMinor.size(); ++i) {
        char c = strMinor[i];
        if (c < '0' || c > '9') return false;
        // Minor digits fill from the top nibble, like decimal places: "43" gives 0x4300 and "5"
        // gives 0x5000. So 1.5 equals 1.50 and compares greater than 1.43 as a plain number.
        dwMinor |= static_cast<unsigned int>(c - '0') << (12 - 4 * i);
    }
    *lpdwVersion = (dwMajor << 16) | dwMinor;
    return true;
}

std::string VersionText(unsigned int dwVersion) {
    std::string strMajor;
    for (int nShift = 28; nShift >= 16; nShift -= 4) {
        unsigned int n = (dwVersion >> nShift) & 0xF;
        // Leading zeros are skipped, but the last major digit is written even when it is 0. The
        // remainder keeps the output a digit when a nibble is above 9.
        if (n != 0 || !strMajor.empty() || nShift == 16) strMajor += static_cast<char>('0' + (n % 10));
    }
    std::string strMinor;
    for (int nShift = 12; nShift >= 0; nShift -= 4) strMinor += static_cast<char>('0' + ((dwVersion >> nShift) & 0xF) % 10);
    while (strMinor.size() > 1 && strMinor.back() == '0') strMinor.pop_back();
    // The zeros trimmed above were only padding: 0x14300 yields "4300", then "43". A minor part of
    // zero leaves a single "0" and is dropped with its dot, so 0x20000 gives "2".
    if (strMinor.size() == 1 && strMinor[0] == '0') return strMajor;
    return strMajor + "." + strMinor;
}

}  // namespace qmx560::cli
