// transcode_profile.cpp - the profiles of sync --transcode (see transcode_profile.h):
// the profile file's lines, each checked before any setting is taken from it, and
// the settings keys.
#include "transcode_profile.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>

#include "failure.h"
#include "formats.h"
#include "messages.h"

namespace qmx560::cli {

namespace {

// A profile file larger than this is no profile file.
constexpr std::streamoff kMaxFileBytes = 1 << 20;

// Strips spaces and tabs only, so a "\r" at the end would stay; Line takes that off before calling
// this. Text that is all blanks gives "".
std::string Trim(const std::string &strText) {
    const size_t nFirst = strText.find_first_not_of(" \t");
    if (nFirst == std::string::npos) return "";
    return strText.substr(nFirst, strText.find_last_not_of(" \t") - nFirst + 1);
}

// The cast matters where char is signed: the bytes of a UTF-8 name from 0x80 up would be negative
// there and count as below 0x20.
bool HasControl(const std::string &strText) {
    for (char c : strText)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return true;
    return false;
}

// A whole number from nLow to nHigh, nothing else (no sign, no spaces, no suffix).
bool ParseNumber(const std::string &strValue, int nLow, int nHigh, int *lpnValue) {
    // At most six digits get through, so atoi cannot overflow: 999999 fits an int, "1234567" is
    // refused here. Leading zeros pass ("007" is 7).
    if (strValue.empty() || strValue.size() > 6 || strValue.find_first_not_of("0123456789") != std::string::npos)
        return false;
    const int nValue = std::atoi(strValue.c_str());
    if (nValue < nLow || nValue > nHigh) return false;
    *lpnValue = nValue;
    return true;
}

// Spelling is exact, case included: "Yes" is refused. A refused value leaves *lpbValue as it was.
bool ParseSwitch(const std::string &strValue, bool *lpbValue) {
    for (const char *lpYes : {"yes", "true", "on", "1"})
        if (strValue == lpYes) return *lpbValue = true;
    for (const char *lpNo : {"no", "false", "off", "0"})
        if (strValue == lpNo) {
            *lpbValue = false;
            return true;
        }
    return false;
}

bool GoodProfileName(const std::string &strName) {
    if (strName.empty() || strName.size() > 64) return false;
    for (char c : strName)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
              c == '-'))
            return false;
    return true;
}

// One [section] as read: its settings, and on which line each key came first.
struct Section {
    int nLine = 0;
    TranscodeProfile profile;
    // include and exclude are not entered here, since they may be given on several lines.
    std::map<std::string, int> seen;
};

// Read hands each line to Line, which opens a section or passes a key and its value to Setting;
// that writes into the open section's profile. The first bad line throws, whichever section it is
// in, so a mistake in one profile stops the loading of any other from the same file.
class ProfileFileReader {
public:
    explicit ProfileFileReader(std::string strFile) : m_strFile(std::move(strFile)) {}

    // Reads and checks the whole file; false when there is none.
    bool Read() {
        std::ifstream in(m_strFile, std::ios::binary);
        if (!in) {
            // Only a file that does not exist counts as "no profiles"; one that exists but cannot
            // be opened is an error, so its settings are not silently passed over.
            if (errno == ENOENT) return false;
            throw Failure{kExitUsage, Text(msg::kProfileFileUnreadable, {m_strFile, std::strerror(errno)})};
        }
        in.seekg(0, std::ios::end);
        if (in.tellg() > kMaxFileBytes) throw Failure{kExitUsage, Text(msg::kProfileFileTooLarge, {m_strFile})};
        in.seekg(0);
        std::string strLine;
        for (int nLine = 1; std::getline(in, strLine); ++nLine) Line(nLine, strLine);
        // The loop also ends at the normal end of the file, which sets other flags; bad() singles
        // out a read that failed midway, where the sections would be incomplete.
        if (in.bad()) throw Failure{kExitUsage, Text(msg::kProfileFileUnreadable, {m_strFile, "read error"})};
        return true;
    }

    // The pointer is into m_sections, so it is good only while the reader lives; LoadProfile
    // copies the profile out.
    const Section *Find(const std::string &strName) const {
        auto found = m_sections.find(strName);
        return found == m_sections.end() ? nullptr : &found->second;
    }

private:
    [[noreturn]] void Bad(int nLine, const std::string &strWhy) const {
        throw Failure{kExitUsage, Text(msg::kProfileBadLine, {m_strFile, std::to_string(nLine), strWhy})};
    }

    void Line(int nLine, std::string strLine) {
        if (!strLine.empty() && strLine.back() == '\r') strLine.pop_back();
        // A byte order mark would otherwise stand before the "[" or "#" of the first line and hide
        // it.
        if (nLine == 1 && strLine.compare(0, 3, "\xEF\xBB\xBF") == 0) strLine.erase(0, 3);
        strLine = Trim(strLine);
        // A comment takes a whole line. After a value, "#" belongs to the value: "quality = 2 #
        // good" fails as a number.
        if (strLine.empty() || strLine[0] == '#' || strLine[0] == ';') return;
        if (strLine[0] == '[') {
            if (strLine.back() != ']') Bad(nLine, msg::kProfileNotALine);
            const std::string strName = Trim(strLine.substr(1, strLine.size() - 2));
            if (!GoodProfileName(strName)) Bad(nLine, Text(msg::kProfileBadName, {Printable(strName)}));
            // Looked up before m_sections[strName] below, which creates the entry and would make
            // every name look taken.
            if (const Section *lpOld = Find(strName))
                Bad(nLine, Text(msg::kProfileTwice, {strName, std::to_string(lpOld->nLine)}));
            Section &section = m_sections[strName];
            section.nLine = nLine;
            section.profile.strName = strName;
            // Stays valid as more sections are added: a std::map does not move its elements.
            m_lpCurrent = &section;
            return;
        }
        // The first "=" divides the line, so a value may hold more of them: "include = a=b*" gives
        // the pattern "a=b*".
        const size_t nEquals = strLine.find('=');
        if (nEquals == std::string::npos) Bad(nLine, msg::kProfileNotALine);
        const std::string strKey = Trim(strLine.substr(0, nEquals)), strValue = Trim(strLine.substr(nEquals + 1));
        if (m_lpCurrent == nullptr) Bad(nLine, msg::kProfileKeyOutside);
        Setting(nLine, *m_lpCurrent, strKey, strValue);
    }

    void Setting(int nLine, Section &section, const std::string &strKey, const std::string &strValue) {
        TranscodeProfile &profile = section.profile;
        const bool bList = strKey == "include" || strKey == "exclude";
        // Bad throws, so the code after a call of bad runs only with an accepted value.
        auto bad = [&](const char *lpszWhat) {
            Bad(nLine, Text(msg::kProfileBadValue, {strKey, lpszWhat, Printable(strValue)}));
        };
        if (!bList) {
            // emplace leaves an existing entry alone, so at->second is the line where the key
            // first stood.
            auto [at, bNew] = section.seen.emplace(strKey, nLine);
            if (!bNew) Bad(nLine, Text(msg::kProfileKeyTwice, {strKey, profile.strName, std::to_string(at->second)}));
        }
        if (strKey == "format") {
            if (strValue != "mp3") bad("mp3 (the one encoding sync makes)");
        } else if (strKey == "quality" || strKey == "bitrate") {
            const char *lpOther = strKey == "quality" ? "bitrate" : "quality";
            // Whichever of the two comes second is refused, so the order in the file does not
            // matter.
            if (section.seen.count(lpOther)) Bad(nLine, Text(msg::kProfileQualityAndRate, {profile.strName}));
            if (strKey == "quality" && !ParseNumber(strValue, 0, 9, &profile.nQuality))
                bad("a whole number from 0 (best) to 9");
            if (strKey == "bitrate" && !ParseNumber(strValue, 32, 320, &profile.nBitrate))
                bad("a whole number of kbit/s from 32 to 320");
            // Encode uses the bitrate whenever it is above 0, so a quality takes effect only with
            // the bitrate cleared.
            if (strKey == "quality") profile.nBitrate = 0;
        } else if (strKey == "art-size") {
            if (!ParseNumber(strValue, 16, 4096, &profile.nArtSize)) bad("a whole number of pixels from 16 to 4096");
        } else if (strKey == "id3v1") {
            if (!ParseSwitch(strValue, &profile.bId3v1)) bad("yes or no");
        } else if (strKey == "retag") {
            if (!ParseSwitch(strValue, &profile.bRetag)) bad("yes or no");
        } else if (strKey == "keep") {
            if (!ParseExtensionList(strValue, &profile.keep)) bad("extensions separated by commas (mp3,wma)");
        } else if (bList) {
            // The value is one pattern, commas included; further patterns need further lines, and
            // each is added to the list.
            if (strValue.empty() || HasControl(strValue)) bad("a name pattern (cover.*)");
            (strKey == "include" ? profile.include : profile.exclude).push_back(strValue);
        } else if (strKey == "playlist-sep") {
            if (strValue != "/" && strValue != "\\") bad("/ or \\");
            profile.cPlaylistSep = strValue[0];
        } else {
            Bad(nLine, Text(msg::kProfileUnknownKey, {Printable(strKey)}));
        }
    }

    std::string m_strFile;
    std::map<std::string, Section> m_sections;
    Section *m_lpCurrent = nullptr;
};

std::string Join(const std::vector<std::string> &items) {
    std::string strText;
    for (const std::string &strItem : items) strText += (strText.empty() ? "" : ",") + strItem;
    return strText;
}

}  // namespace

// A variable that is unset or not an absolute path is passed over. With neither usable the result
// is "", and LoadProfile then reads no file.
std::string ProfileFile() {
    const char *lpszConfig = std::getenv("XDG_CONFIG_HOME");
    if (lpszConfig && *lpszConfig == '/') return std::string(lpszConfig) + "/qmx560/profiles.conf";
    const char *lpszHome = std::getenv("HOME");
    if (lpszHome && *lpszHome == '/') return std::string(lpszHome) + "/.config/qmx560/profiles.conf";
    return "";
}

// The section of that name is the base, and the overrides are laid over it. "mp3" also works
// without a section, from the defaults of TranscodeProfile, but a [mp3] section in the file takes
// precedence.
TranscodeProfile LoadProfile(const std::string &strName, const ProfileOverrides &overrides) {
    const std::string strFile = ProfileFile();
    ProfileFileReader reader(strFile);
    const bool bRead = !strFile.empty() && reader.Read();
    TranscodeProfile profile;
    if (const Section *lpSection = bRead ? reader.Find(strName) : nullptr)
        profile = lpSection->profile;
    else if (strName != "mp3")
        throw Failure{kExitUsage, Text(msg::kProfileUnknown, {Printable(strName), strFile.empty() ? "(none)" : strFile})};
    // An override list replaces the profile's list; it does not add to it.
    if (overrides.keep) profile.keep = *overrides.keep;
    if (overrides.include) profile.include = *overrides.include;
    if (overrides.exclude) profile.exclude = *overrides.exclude;
    // Quality goes first and clears the profile's bitrate, then a bitrate override is set. With
    // bitrate=192 in the profile, an override of quality 2 alone leaves 2 and 0; with both
    // overrides, the bitrate wins.
    if (overrides.nQuality) profile.nQuality = *overrides.nQuality, profile.nBitrate = 0;
    if (overrides.nBitrate) profile.nBitrate = *overrides.nBitrate;
    if (overrides.nArtSize) profile.nArtSize = *overrides.nArtSize;
    if (overrides.cPlaylistSep) profile.cPlaylistSep = *overrides.cPlaylistSep;
    // These two can only switch a setting on; a "yes" in the profile cannot be undone here.
    if (overrides.bId3v1) profile.bId3v1 = true;
    if (overrides.bRetag) profile.bRetag = true;
    return profile;
}

// ".mp3, wma" gives "mp3" and "wma". The list is built aside, so *lpKeep is untouched on failure.
bool ParseExtensionList(const std::string &strList, std::vector<std::string> *lpKeep) {
    std::vector<std::string> keep;
    std::istringstream items(strList);
    for (std::string strItem; std::getline(items, strItem, ',');) {
        strItem = Trim(strItem);
        if (!strItem.empty() && strItem[0] == '.') strItem.erase(0, 1);
        // A dot left inside is refused, since names are matched by what follows their last dot:
        // "tar.gz" could not match.
        if (strItem.empty() || strItem.find_first_of("./") != std::string::npos || HasControl(strItem)) return false;
        keep.push_back(strItem);
    }
    // getline yields no empty item after a final comma, so "mp3," would pass the loop as "mp3" and
    // is caught here.
    if (keep.empty() || (!strList.empty() && strList.back() == ',')) return false;
    *lpKeep = keep;
    return true;
}

std::vector<std::string> ParseKeepList(const std::string &strList) {
    std::vector<std::string> keep;
    if (!ParseExtensionList(strList, &keep)) throw Failure{kExitUsage, Text(msg::kKeepListBad, {strList})};
    return keep;
}

// Encode puts this text into its cache key, so any change to the wording makes earlier encodings
// unfindable. Quality 2, bitrate 0, art size 300 and no ID3v1 give "mp3 1 q2 b0 art300 v1 no". A
// retag leaves quality and bitrate out, as its audio is copied and they change nothing.
std::string EncodeSettings(const TranscodeProfile &profile, bool bRetag) {
    const std::string strTags = " art" + std::to_string(profile.nArtSize) + " v1 " + (profile.bId3v1 ? "yes" : "no");
    if (bRetag) return "retag 1" + strTags;
    return "mp3 1 q" + std::to_string(profile.nQuality) + " b" + std::to_string(profile.nBitrate) + strTags;
}

std::string PlaylistSettings(const TranscodeProfile &profile) {
    std::string strText = "playlist 1 sep ";
    // With no separator set the char is zero, and "=" stands in so that no NUL byte gets into the
    // text.
    strText += profile.cPlaylistSep ? profile.cPlaylistSep : '=';
    return strText + " keep " + Join(profile.keep) + " include " + Join(profile.include) + " exclude " +
           Join(profile.exclude);
}

}  // namespace qmx560::cli
