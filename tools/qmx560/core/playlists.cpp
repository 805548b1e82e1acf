// playlists.cpp - playlists rewritten for the player (see playlists.h): the lines
// split as they stand, each entry resolved in the library and spelled as the player
// keeps it, and the text carried from the source's encoding into the player's.
#include "playlists.h"

#include <sys/stat.h>

#include <cerrno>
#include <fstream>
#include <iterator>

#ifndef _WIN32
#include <iconv.h>
#endif

#include "failure.h"
#include "formats.h"
#include "host.h"
#include "messages.h"
#include "names.h"
#include "transcode.h"

namespace qmx560::cli {

namespace {

const char kByteOrderMark[] = "\xEF\xBB\xBF";

bool IsUtf8(const std::string &strCodeSet) { return EqualNoCase(strCodeSet, "UTF-8") || EqualNoCase(strCodeSet, "UTF8"); }

// This computer's code set for names and playlists of code pages: the library's.
std::string HostText() {
    const std::string strCodeSet = HostCodeSet();
    return strCodeSet.empty() ? "UTF-8" : strCodeSet;
}

std::string ExtensionOf(const std::string &strName) {
    const size_t nDot = strName.rfind('.');
    return nDot == std::string::npos || nDot == 0 ? "" : FoldCase(strName.substr(nDot + 1));
}

std::vector<std::string> SplitParts(const std::string &strPath) {
    std::vector<std::string> parts;
    for (size_t nPart = 0;;) {
        const size_t nNext = strPath.find_first_of("/\\", nPart);
        parts.push_back(strPath.substr(nPart, nNext == std::string::npos ? std::string::npos : nNext - nPart));
        if (nNext == std::string::npos) return parts;
        nPart = nNext + 1;
    }
}

std::vector<std::string> FolderParts(const std::string &strFolder) {
    return strFolder.empty() ? std::vector<std::string>{} : SplitParts(strFolder);
}

// The file an entry names, as parts relative to the library's top; false when it
// names no place inside the library.
bool ResolveEntry(const std::string &strEntry, const PlaylistTarget &target, std::vector<std::string> *lpParts) {
    std::vector<std::string> parts = SplitParts(strEntry), resolved;
    if (parts[0].empty()) {
        // An absolute path: inside the library, or nothing of it (its folder and the
        // library's compared with their links followed).
        const size_t nLeaf = strEntry.find_last_of("/\\");
        std::string strFolder, strTop;
        if (!host::RealPath(nLeaf == 0 ? "/" : strEntry.substr(0, nLeaf), &strFolder) ||
            !host::RealPath(target.strLibrary, &strTop))
            return false;
        if (strTop.back() != '/') strTop += '/';
        strFolder += '/';
        if (strFolder.compare(0, strTop.size(), strTop) != 0) return false;
        parts = SplitParts(strFolder.substr(strTop.size()) + strEntry.substr(nLeaf + 1));
    } else {
        resolved = FolderParts(target.strFolder);
    }
    for (const std::string &strPart : parts) {
        if (strPart.empty() || strPart == ".") continue;
        if (strPart == "..") {
            if (resolved.empty()) return false;  // above the library
            resolved.pop_back();
            continue;
        }
        resolved.push_back(strPart);
    }
    if (resolved.empty()) return false;
    *lpParts = resolved;
    return true;
}

}  // namespace

bool IsPlaylistName(const std::string &strName) {
    const std::string strExt = ExtensionOf(strName);
    return strExt == "m3u" || strExt == "m3u8";
}

bool ConvertText(const std::string &strText, const std::string &strFrom, const std::string &strTo,
                 std::string *lpOut) {
    if (EqualNoCase(strFrom, strTo) || (IsUtf8(strFrom) && IsUtf8(strTo))) {
        *lpOut = strText;
        return true;
    }
#ifndef _WIN32
    iconv_t convert = iconv_open(strTo.c_str(), strFrom.c_str());
    if (convert == reinterpret_cast<iconv_t>(-1)) return false;
    std::string strOut;
    char *lpIn = const_cast<char *>(strText.data());
    size_t nIn = strText.size();
    bool bWhole = true;
    while (nIn > 0) {
        char abOut[1024];
        char *lpOut = abOut;
        size_t nOut = sizeof abOut;
        const size_t nDone = iconv(convert, &lpIn, &nIn, &lpOut, &nOut);
        strOut.append(abOut, static_cast<size_t>(lpOut - abOut));
        // A character without a form there, or bytes that are none (glibc counts
        // characters it replaced in nDone; none is allowed).
        if (nDone == static_cast<size_t>(-1) ? errno != E2BIG : nDone != 0) {
            bWhole = false;
            break;
        }
    }
    iconv_close(convert);
    if (!bWhole) return false;
    *lpOut = strOut;
    return true;
#else
    return false;
#endif
}

void RewritePlaylist(const TranscodeProfile &profile, const std::string &strPlaylist, const std::string &strShown,
                     const PlaylistTarget &target, const std::string &strOut,
                     const std::function<std::string(const std::string &)> &keptName,
                     std::vector<std::string> *lpProblems) {
    std::ifstream in(strPlaylist, std::ios::binary);
    if (!in) throw HostFailure(strPlaylist, errno);
    std::string strText((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) throw HostFailure(strPlaylist, EIO);
    // The encodings: the source's by its extension (or its byte-order mark), the
    // player's by the name it keeps.
    const bool bMark = strText.compare(0, 3, kByteOrderMark) == 0;
    if (bMark) strText.erase(0, 3);
    const std::string strFrom = bMark || ExtensionOf(strPlaylist) == "m3u8" ? "UTF-8" : HostText();
    const bool bUtf8Out = ExtensionOf(target.strKeptName) == "m3u8";
    const std::string strTo = bUtf8Out ? "UTF-8" : HostText(), strNames = HostText();
    const std::vector<std::string> here = FolderParts(target.strFolder);
    // The byte-order mark stays where the text stays UTF-8.
    std::string strWritten = bMark && IsUtf8(strTo) ? kByteOrderMark : "";
    int nLine = 0;
    for (size_t nAt = 0; nAt < strText.size();) {
        size_t nEnd = strText.find('\n', nAt);
        nEnd = nEnd == std::string::npos ? strText.size() : nEnd + 1;
        std::string strLine = strText.substr(nAt, nEnd - nAt);
        nAt = nEnd;
        ++nLine;
        // The line's own end stays as it is.
        std::string strEnd;
        while (!strLine.empty() && (strLine.back() == '\n' || strLine.back() == '\r')) {
            strEnd.insert(0, 1, strLine.back());
            strLine.pop_back();
        }
        std::string strWrite = strLine;
        std::vector<std::string> parts;
        std::string strHostEntry;
        bool bMapped = false;  // strWrite is an entry spelled in this computer's code set
        const bool bEntry = !strLine.empty() && strLine[0] != '#' && strLine.find("://") == std::string::npos;
        if (bEntry) {
            // The file it names, by this computer's names.
            struct stat st {};
            std::string strHost = target.strLibrary;
            bool bResolves = ConvertText(strLine, strFrom, strNames, &strHostEntry) &&
                             ResolveEntry(strHostEntry, target, &parts);
            for (const std::string &strPart : parts) strHost += "/" + strPart;
            if (bResolves)
                bResolves = stat(strHost.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
                            KindOf(profile, parts.back()) != TranscodeKind::Skip;
            if (!bResolves) {
                lpProblems->push_back(Printable(Text(msg::kPlaylistUnresolved, {strShown, strLine})));
            } else {
                if (KindOf(profile, parts.back()) == TranscodeKind::Encode) parts.back() = EncodedName(parts.back());
                // Relative to where the playlist lands: up from its folder to the one
                // both share, then down.
                size_t nShared = 0;
                while (nShared < here.size() && nShared + 1 < parts.size() && EqualNoCase(here[nShared], parts[nShared]))
                    ++nShared;
                const char cOwn = strHostEntry.find('\\') != std::string::npos && strHostEntry.find('/') == std::string::npos
                                      ? '\\'
                                      : '/';
                const char cSep = profile.cPlaylistSep ? profile.cPlaylistSep : cOwn;
                std::string strMapped;
                for (size_t i = nShared; i < here.size(); ++i) strMapped += std::string("..") + cSep;
                for (size_t i = nShared; i < parts.size(); ++i)
                    strMapped += (i > nShared ? std::string(1, cSep) : "") + keptName(parts[i]);
                strWrite = strMapped;
                bMapped = true;
            }
        }
        // Into the player's encoding: what it cannot hold is left out, and said.
        std::string strConverted;
        if (!ConvertText(strWrite, bMapped ? strNames : strFrom, strTo, &strConverted)) {
            lpProblems->push_back(Printable(
                Text(msg::kPlaylistNotWritable, {strShown, std::to_string(nLine), target.strKeptName, strTo})));
            continue;
        }
        strWritten += strConverted + strEnd;
    }
    std::ofstream out(strOut, std::ios::binary | std::ios::trunc);
    out << strWritten;
    out.flush();
    if (!out) throw HostFailure(strOut, errno ? errno : EIO);
}

}  // namespace qmx560::cli
