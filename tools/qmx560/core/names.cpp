// names.cpp - names on the player as the client matches and checks them (see
// names.h): entries' names, the keys of the player's matching, the characters and
// forms a name may have, the short names the library makes, and the names the
// player's files take on this computer.
#include "names.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "formats.h"
#include "host.h"
#include "messages.h"

namespace qmx560::cli {

namespace {

// The field need not be null-terminated: strnlen stops at nMax, so a full eight-character base is
// read without running into what follows. Only trailing spaces go; spaces inside the name stay.
std::string Trimmed(const char *lpszField, size_t nMax) {
    std::string strText(lpszField, strnlen(lpszField, nMax));
    while (!strText.empty() && strText.back() == ' ') strText.pop_back();
    return strText;
}

}  // namespace

std::string ShortName(const QMX560_ENTRY &entry) {
    std::string strName = Trimmed(entry.szName, 8);
    std::string strExt = Trimmed(entry.szExt, 3);
    // The dot is not stored in the entry and is added only when there is an extension: "SONG    "
    // and "MP3" give "SONG.MP3", while a blank extension gives plain "SONG".
    return strExt.empty() ? strName : strName + "." + strExt;
}

std::string DisplayName(const QMX560_ENTRY &entry) {
    // A long name may fill its whole array with no null, hence the bounded length. When it is
    // empty the short name stands in, so every entry goes through one of the two.
    size_t nLen = strnlen(entry.szLongFileName, sizeof entry.szLongFileName);
    if (nLen > 0) return std::string(entry.szLongFileName, nLen);
    return ShortName(entry);
}

namespace {

// The length of the UTF-8 sequence at p (of nLeft bytes), 0 when it is not one:
// no overlong forms, no surrogates, nothing above U+10FFFF.
size_t Utf8Length(const unsigned char *p, size_t nLeft) {
    if (p[0] < 0x80) return 1;
    // Lead bytes 0xC0 and 0xC1 could only begin overlong forms and 0xF5 upward would pass
    // U+10FFFF, so both fall to 0, as do continuation bytes met in first place.
    size_t nLength = p[0] >= 0xC2 && p[0] <= 0xDF ? 2 : p[0] >= 0xE0 && p[0] <= 0xEF ? 3 : p[0] >= 0xF0 && p[0] <= 0xF4 ? 4 : 0;
    // This has to come before the loop and the checks on p[1], which read past the first byte. A
    // sequence cut off by the end of the text is refused here.
    if (nLength == 0 || nLength > nLeft) return 0;
    for (size_t n = 1; n < nLength; ++n)
        if ((p[n] & 0xC0) != 0x80) return 0;
    if (p[0] == 0xE0 && p[1] < 0xA0) return 0;  // overlong
    if (p[0] == 0xED && p[1] >= 0xA0) return 0;  // a surrogate
    if (p[0] == 0xF0 && p[1] < 0x90) return 0;  // overlong
    if (p[0] == 0xF4 && p[1] >= 0x90) return 0;  // above U+10FFFF
    return nLength;
}

// The position of the first byte of strName that is not text in code set
// strCodeSet, or npos.
size_t FirstInvalidByte(const std::string &strName, const std::string &strCodeSet) {
    // UTF-8 is judged by the decoder above under either spelling of its name; every other code set
    // is left to the host layer.
    if (EqualNoCase(strCodeSet, "UTF-8") || EqualNoCase(strCodeSet, "utf8")) {
        const auto *p = reinterpret_cast<const unsigned char *>(strName.data());
        for (size_t n = 0; n < strName.size();) {
            size_t nLength = Utf8Length(p + n, strName.size() - n);
            if (nLength == 0) return n;
            n += nLength;
        }
        return std::string::npos;
    }
    return host::FirstInvalidByte(strName, strCodeSet);
}

}  // namespace

std::string HostCodeSet() { return host::CodeSet(); }

std::string ForbiddenCharacter(const std::string &strName) {
    static const char kForbidden[] = "\"*/:<>?\\|";
    for (char c : strName) {
        unsigned char b = static_cast<unsigned char>(c);
        // Control bytes are tested first, which also keeps a null byte away from strchr below:
        // strchr would match it against the terminator of kForbidden.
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
    // With no known code set the bytes can't be judged, so the name passes on the character tests
    // alone.
    if (strCodeSet.empty()) return "";
    size_t nBad = FirstInvalidByte(strName, strCodeSet);
    if (nBad == std::string::npos) return "";
    char szText[96];
    std::snprintf(szText, sizeof szText, "the byte 0x%02X, which is no character in this computer's %s",
                  static_cast<unsigned char>(strName[nBad]), strCodeSet.c_str());
    return szText;
}

bool IsDotOnlyName(const std::string &strName) {
    // The search for a second dot starts at 1, so ".abc" is such a name, while ".a.b", "a.b" and
    // "." are not.
    return strName.size() > 1 && strName[0] == '.' && strName.find('.', 1) == std::string::npos && strName != "..";
}

// Returns the first reason found, or an empty text when the name can be held. An empty name, "."
// and ".." pass here, so callers that must refuse them test for that themselves. The length limit
// counts bytes, not characters.
std::string CannotHold(const std::string &strName) {
    std::string strCharacter = ForbiddenCharacter(strName);
    if (!strCharacter.empty()) return Text(msg::kPlayerCannotHold, {strCharacter});
    if (IsDotOnlyName(strName)) return msg::kDotOnlyName;
    if (strName.size() > kMaxNameBytes)
        return Text(msg::kNameTooLong, {std::to_string(kMaxNameBytes), std::to_string(strName.size())});
    return "";
}

bool IsShortName(const std::string &strName, bool *lpbTooLong) {
    // The last dot splits base from extension. Without one the whole name is the base and the
    // extension length is 0.
    size_t nDot = strName.rfind('.');
    size_t nBase = nDot == std::string::npos ? strName.size() : nDot;
    size_t nExt = nDot == std::string::npos ? 0 : strName.size() - nDot - 1;
    // Set before any return, so the caller gets it whatever the result. It speaks of length only:
    // "my long name.mp3" has a base of 12 and counts as too long, although its spaces would refuse
    // it as well.
    if (lpbTooLong != nullptr) *lpbTooLong = nBase >= 1 && (nBase > 8 || nExt > 3);
    if (nBase < 1 || nBase > 8 || nExt > 3 || (nDot != std::string::npos && nExt == 0)) return false;
    for (size_t n = 0; n < strName.size(); ++n) {
        unsigned char b = static_cast<unsigned char>(strName[n]);
        // Only the dot that splits the name is skipped. An earlier one is caught by the list
        // below, so "a.b.mp3" fails although its lengths fit.
        if (n == nDot) continue;
        if (b <= 0x20 || b >= 0x7F || std::strchr("\"*+,./:;<=>?[\\]|", b) != nullptr) return false;
    }
    return true;
}

std::string LibraryShortName(const std::string &strName) {
    // The extension's dot: the last byte of ".\\/:" met from the end.
    size_t nStop = strName.find_last_of(".\\/:");
    // A name whose only stop is a leading dot, such as ".abc", has no base to shorten, and the
    // empty result tells the caller so. An empty name gives npos above and does not reach
    // strName[0].
    if (nStop == 0 && strName[0] == '.') return "";
    // A separator after the last dot means there is no extension: in "a.b/c" the stop is the
    // slash, and the result is "C".
    size_t nDot = nStop != std::string::npos && strName[nStop] == '.' ? nStop : std::string::npos;
    size_t nPartStart = strName.find_last_of("\\/:");
    nPartStart = nPartStart == std::string::npos ? 0 : nPartStart + 1;
    // Letters upper-cased; spaces, control bytes and bytes from 0x80 dropped.
    auto take = [&](size_t nFrom, size_t nEnd, size_t nMax) {
        std::string strOut;
        // The limit counts characters kept, not bytes read, so dropped ones use up no room: "my
        // long song.mpeg" becomes "MYLONGSO.MPE".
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
    // A base with nothing left, as when all its characters are beyond ASCII, gets this fixed name.
    // It does not go through take and so stays in lower case, and different names can end up
    // sharing it.
    if (strBase.empty()) strBase = "qmx560";
    return strExt.empty() ? strBase : strBase + "." + strExt;
}

NameFault CheckEntryName(const std::string &strName, bool bLongNames) {
    if (strName.empty() || strName == "." || strName == "..") return NameFault::kNotAName;
    // Must precede CannotHold, which refuses long names too; otherwise they would be reported as
    // kCannotHold instead of kTooLong.
    if (strName.size() > kMaxNameBytes) return NameFault::kTooLong;
    if (!CannotHold(strName).empty()) return NameFault::kCannotHold;
    bool bTooLong = false;
    // The short form is asked for only where long names are not available. bTooLong then tells a
    // name that is merely too long from one with a wrong character or shape.
    if (!bLongNames && !IsShortName(strName, &bTooLong))
        return bTooLong ? NameFault::kShortNameTooLong : NameFault::kNotShortName;
    return NameFault::kNone;
}

// Builds the failure without throwing it, so the caller decides when to throw, as CheckPlayerName
// does.
Failure NameRefusal(const std::string &strName, const std::string &strWhy) {
    return Failure{kExitUsage, Text(msg::kNameCannotHold, {strName, strWhy})};
}

void CheckPlayerName(const std::string &strName) {
    std::string strWhy = CannotHold(strName);
    if (!strWhy.empty()) throw NameRefusal(strName, strWhy);
}

std::string LocalName(const std::string &strName) {
    // A slash would make the name a path, and "." and ".." name directories, so none of them may
    // become a file name here. Other names come back unchanged.
    if (strName.empty() || strName == "." || strName == ".." || strName.find('/') != std::string::npos)
        throw Failure{kExitRefused, Text(msg::kNotUsableHere, {Printable(strName)})};
    return strName;
}

// Only ASCII letters are compared without case; bytes from 0x80 must be identical. Folding never
// changes the byte count, so names of different sizes can be told apart at once.
bool EqualNoCase(const std::string &a, const std::string &b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        unsigned char ca = static_cast<unsigned char>(a[i]);
        unsigned char cb = static_cast<unsigned char>(b[i]);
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

std::string NameKey(const std::string &strName) { return FoldCase(strName); }

std::string EntryKey(const QMX560_ENTRY &entry) { return NameKey(DisplayName(entry)); }

// Empty for an entry without a long name, because EntryKey already gives its short name there. A
// caller must treat the empty key as no key.
std::string CutShortNameKey(const QMX560_ENTRY &entry) {
    return entry.szLongFileName[0] != '\0' ? NameKey(ShortName(entry)) : std::string();
}

namespace {

// The lower case of code point c among the letters LooseKey folds.
char32_t LowerLetter(char32_t c) {
    // In these ranges the small letter lies 0x20 above the capital, so U+00C9 gives U+00E9. U+00D7
    // is the multiplication sign and U+03A2 is unassigned, so both are left out.
    if ((c >= 0xC0 && c <= 0xDE && c != 0xD7) || (c >= 0x391 && c <= 0x3AB && c != 0x3A2) || (c >= 0x410 && c <= 0x42F))
        return c + 0x20;
    if (c >= 0x400 && c <= 0x40F) return c + 0x50;
    // The small form of U+0178 lies back in Latin-1, outside the pairs handled below.
    if (c == 0x178) return 0xFF;
    // Latin Extended-A and the Cyrillic beyond the basic letters come in pairs, capital first.
    bool bEvenPairs = (c >= 0x100 && c <= 0x137) || (c >= 0x14A && c <= 0x177) || (c >= 0x460 && c <= 0x4BF) ||
                      (c >= 0x4D0 && c <= 0x52F);
    // Here the capitals have odd numbers: U+0139 goes to U+013A. The parity test leaves small
    // letters as they are.
    bool bOddPairs = (c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E) || (c >= 0x4C1 && c <= 0x4CE);
    if ((bEvenPairs && c % 2 == 0) || (bOddPairs && c % 2 == 1)) return c + 1;
    return c < 0x80 && c >= 'A' && c <= 'Z' ? c + 0x20 : c;
}

// Writes at most three bytes, so c must not exceed U+FFFF. LooseKey keeps to that by passing on
// only what it decoded from two- and three-byte sequences.
void AppendUtf8(std::string *lpstrOut, char32_t c) {
    if (c < 0x80) {
        *lpstrOut += static_cast<char>(c);
    } else if (c < 0x800) {
        *lpstrOut += static_cast<char>(0xC0 | (c >> 6));
        *lpstrOut += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        *lpstrOut += static_cast<char>(0xE0 | (c >> 12));
        *lpstrOut += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        *lpstrOut += static_cast<char>(0x80 | (c & 0x3F));
    }
}

}  // namespace

// Looser than NameKey, which folds ASCII alone: the bytes C3 89 decode to U+00C9, fold to U+00E9
// and are written back as C3 A9, so both cases of that letter share a key.
std::string LooseKey(const std::string &strName) {
    std::string strOut;
    const auto *p = reinterpret_cast<const unsigned char *>(strName.data());
    for (size_t n = 0; n < strName.size();) {
        size_t nLength = Utf8Length(p + n, strName.size() - n);
        if (nLength == 2 || nLength == 3) {
            char32_t c = nLength == 2 ? ((p[n] & 0x1Fu) << 6) | (p[n + 1] & 0x3Fu)
                                      : ((p[n] & 0x0Fu) << 12) | ((p[n + 1] & 0x3Fu) << 6) | (p[n + 2] & 0x3Fu);
            AppendUtf8(&strOut, LowerLetter(c));
        } else {
            // ASCII, four-byte characters and bytes that are no UTF-8 stay as they are
            // (but for the case of ASCII letters).
            size_t nTake = nLength == 0 ? 1 : nLength;
            for (size_t k = 0; k < nTake; ++k)
                strOut += static_cast<char>(p[n + k] < 0x80 ? std::tolower(p[n + k]) : p[n + k]);
            n += nTake;
            continue;
        }
        n += nLength;
    }
    return strOut;
}

namespace {

// A text as characters: UTF-8 sequences decoded, any other byte one character.
std::u32string Characters(const std::string &strText) {
    std::u32string chars;
    const auto *p = reinterpret_cast<const unsigned char *>(strText.data());
    for (size_t n = 0; n < strText.size();) {
        size_t nLength = Utf8Length(p + n, strText.size() - n);
        if (nLength <= 1) {
            chars += static_cast<char32_t>(p[n++]);
            continue;
        }
        // The mask strips the length bits from the lead byte: 0x1F for two bytes, 0x0F for three,
        // 0x07 for four.
        char32_t c = p[n] & (0xFFu >> (nLength + 1));
        for (size_t k = 1; k < nLength; ++k) c = (c << 6) | (p[n + k] & 0x3Fu);
        chars += c;
        n += nLength;
    }
    return chars;
}

// The class at pattern[nAt] ("[" already met at nAt - 1): whether c is in it, and
// where the pattern goes on; false with *lpnNext == npos when the class is not closed.
bool InClass(const std::u32string &pattern, size_t nAt, char32_t c, size_t *lpnNext) {
    bool bNegated = nAt < pattern.size() && (pattern[nAt] == U'!' || pattern[nAt] == U'^');
    if (bNegated) ++nAt;
    bool bIn = false;
    for (size_t n = nAt; n < pattern.size(); ++n) {
        // A "]" in first place, after any negation mark, is a member and does not close the class:
        // "[]a]" holds "]" and "a".
        if (pattern[n] == U']' && n > nAt) {
            *lpnNext = n + 1;
            return bIn != bNegated;
        }
        // A "-" makes a range only with an end after it that is not "]", so "[a-]" holds "a" and
        // "-". The loop's own step then passes the third character of the range.
        if (n + 2 < pattern.size() && pattern[n + 1] == U'-' && pattern[n + 2] != U']') {
            bIn = bIn || (c >= pattern[n] && c <= pattern[n + 2]);
            n += 2;
        } else {
            bIn = bIn || c == pattern[n];
        }
    }
    *lpnNext = std::u32string::npos;
    return false;
}

// Compares from p and n to the end of both; the whole name has to be used up. Only a star
// recurses, everything else moves forward in the loop.
bool Matches(const std::u32string &pattern, size_t p, const std::u32string &name, size_t n) {
    while (p < pattern.size()) {
        char32_t c = pattern[p];
        if (c == U'*') {
            while (p < pattern.size() && pattern[p] == U'*') ++p;
            if (p == pattern.size()) return true;
            // k starts at n, so the star may stand for nothing, and runs to name.size(), so it may
            // take all the rest. For "a*c" and "abc", k = 1 fails on "b" and k = 2 matches.
            for (size_t k = n; k <= name.size(); ++k)
                if (Matches(pattern, p, name, k)) return true;
            return false;
        }
        // Only stars can match an exhausted name, and they are handled above. The branches below
        // rely on this when they read name[n].
        if (n == name.size()) return false;
        if (c == U'?') {
            ++p;
        } else if (c == U'[') {
            size_t nNext = 0;
            bool bIn = InClass(pattern, p + 1, name[n], &nNext);
            if (nNext == std::u32string::npos) {
                if (name[n] != U'[') return false;  // an unclosed "[" is itself
                ++p;
            } else {
                if (!bIn) return false;
                p = nNext;
            }
        } else {
            if (c != name[n]) return false;
            ++p;
        }
        ++n;
    }
    return n == name.size();
}

}  // namespace

bool HasWildcard(const std::string &strName) {
    if (strName.find_first_of("*?") != std::string::npos) return true;
    size_t nOpen = strName.find('[');
    // The search starts two past the "[" because a class needs at least one member: "a[]" is a
    // plain name, "a[b]" a pattern.
    return nOpen != std::string::npos && strName.find(']', nOpen + 2) != std::string::npos;
}

bool MatchesPattern(const std::string &strPattern, const std::string &strName) {
    const std::u32string pattern = Characters(FoldCase(strPattern)), name = Characters(FoldCase(strName));
    // A leading dot must be written out in the pattern: "*.mp3" does not match ".mp3". Folding
    // both sides first also folds class ranges, so "[A-Z]" works as "[a-z]".
    if (!name.empty() && name[0] == U'.' && (pattern.empty() || pattern[0] != U'.')) return false;
    return Matches(pattern, 0, name, 0);
}

// Returns positions in entries, in ascending order, and empty when nothing matches. Names
// differing only in ASCII case all match, so callers must expect several. An entry with a long
// name is not found by its short one.
std::vector<size_t> MatchName(const std::vector<const QMX560_ENTRY *> &entries, const std::string &name) {
    std::vector<size_t> matches;
    const std::string strKey = NameKey(name);
    for (size_t i = 0; i < entries.size(); ++i)
        if (EntryKey(*entries[i]) == strKey) matches.push_back(i);
    return matches;
}

}  // namespace qmx560::cli
