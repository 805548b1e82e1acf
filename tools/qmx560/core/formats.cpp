// formats.cpp - text for a terminal, attribute letters, JSON escaping, the
// medium information's sizes and version numbers of the qmx560 client (see
// formats.h).
#include "formats.h"

#include <cstdint>
#include <cstdio>

namespace qmx560::cli {

// Turns raw bytes and packed numbers into text, and reads the medium answer and version text back
// into numbers. The text functions work byte by byte and pass bytes from 0x80 up unchanged, so
// UTF-8 names survive. Both parsers write their result only on success, so a caller must test the
// return value first. No state is shared, and the calls need no order.
std::string Printable(const std::string &text, bool bKeepNewlines) {
    std::string strOut = text;
    for (char &c : strOut)
        if ((static_cast<unsigned char>(c) < 0x20 && !(bKeepNewlines && c == '\n')) || c == 0x7F) c = '?';
    return strOut;
}

std::string OneLine(const std::string &text) {
    std::string strLine = text;
    for (size_t n = strLine.find('\n'); n != std::string::npos; n = strLine.find('\n', n)) strLine.replace(n, 1, "; ");
    return strLine;
}

// Each letter has a fixed place, so 0x21 gives "-r--a".
std::string AttrLetters(unsigned char bAttr) {
    static const char kLetters[] = "drhsa";
    static const unsigned char kBits[] = {0x10, 0x01, 0x02, 0x04, 0x20};
    std::string strText;
    for (size_t i = 0; i < 5; ++i) strText += (bAttr & kBits[i]) ? kLetters[i] : '-';
    return strText;
}

std::string JsonString(const std::string &text) {
    std::string strOut = "\"";
    // Unsigned, or bytes from 0x80 up could compare as negative and be escaped as control
    // characters.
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
    if (ab[0] != '#' || ab[3] != ':' || ab[4] != 0) return false;
    const unsigned char *lpData = ab + 5;
    auto BE32 = [](const unsigned char *p) {
        return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | uint32_t{p[3]};
    };
    if (lpData[0] != static_cast<unsigned char>(cTarget)) return false;
    // The product needs 64 bits: 0x01000000 sectors are already 8589934592 bytes.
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
    // Four digits fill the 16 bits each half has; a fifth would spill over. The minor part may be
    // missing, but not after a dot.
    if (strMajor.empty() || strMajor.size() > 4 || strMinor.size() > 4) return false;
    if (nDot != std::string::npos && strMinor.empty()) return false;
    unsigned int dwMajor = 0, dwMinor = 0;
    for (char c : strMajor) {
        if (c < '0' || c > '9') return false;
        dwMajor = (dwMajor << 4) | static_cast<unsigned int>(c - '0');
    }
    for (size_t i = 0; i < strMinor.size(); ++i) {
        char c = strMinor[i];
        if (c < '0' || c > '9') return false;
        // Minor digits fill from the top nibble down, so "1.43" gives 0x4300 and "1.5" gives
        // 0x5000, which compares as the higher.
        dwMinor |= static_cast<unsigned int>(c - '0') << (12 - 4 * i);
    }
    *lpdwVersion = (dwMajor << 16) | dwMinor;
    return true;
}

std::string VersionText(unsigned int dwVersion) {
    std::string strMajor;
    for (int nShift = 28; nShift >= 16; nShift -= 4) {
        unsigned int n = (dwVersion >> nShift) & 0xF;
        // Leading zeros are dropped, but the units digit stays, so 0x5000 reads "0.5".
        if (n != 0 || !strMajor.empty() || nShift == 16) strMajor += static_cast<char>('0' + (n % 10));
    }
    std::string strMinor;
    for (int nShift = 12; nShift >= 0; nShift -= 4) strMinor += static_cast<char>('0' + ((dwVersion >> nShift) & 0xF) % 10);
    while (strMinor.size() > 1 && strMinor.back() == '0') strMinor.pop_back();
    // Trailing zeros are gone by now, so a lone 0 means no minor part: 0x10000 reads "1".
    if (strMinor.size() == 1 && strMinor[0] == '0') return strMajor;
    return strMajor + "." + strMinor;
}

}  // namespace qmx560::cli
