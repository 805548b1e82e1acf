// transcode_record.cpp - the record of what sync --transcode made on a player (see
// transcode_record.h). A line per file: the settings' key, the size, the FAT date
// and time, and the path, separated by tabs (no name on the player holds a control
// character); a line that is not so is passed over.
#include "transcode_record.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <vector>

#include "failure.h"
#include "host_tree.h"
#include "names.h"

namespace qmx560::cli {

namespace {

// A record whose first line differs from this by even one character is read as empty, so a new
// line format needs a new header; the next Save after a Sent then replaces the old file.
constexpr char kHeader[] = "qmx560 encode record 1";
constexpr size_t kMaxLine = 4096;

// The settings by a short key: FNV-1a of their text.
std::string SettingsKey(const std::string &strSettings) {
    // Unsigned overflow wraps, as FNV-1a needs. Zero padding makes the key exactly 16 digits long,
    // which the constructor demands of a line's first field.
    unsigned long long qwHash = 14695981039346656037ull;
    for (unsigned char c : strSettings) qwHash = (qwHash ^ c) * 1099511628211ull;
    char szKey[17];
    std::snprintf(szKey, sizeof szKey, "%016llx", qwHash);
    return szKey;
}

std::string RecordFolder() {
    // An unset, empty or relative variable is passed over for the next choice. With neither usable
    // the result is "", which leaves m_strFile empty and makes Sent and Save do nothing.
    const char *lpszCache = std::getenv("XDG_CACHE_HOME");
    if (lpszCache && *lpszCache == '/') return std::string(lpszCache) + "/qmx560/players";
    const char *lpszHome = std::getenv("HOME");
    if (lpszHome && *lpszHome == '/') return std::string(lpszHome) + "/.cache/qmx560/players";
    return "";
}

bool ParseUnsigned(const std::string &strText, unsigned long long qwMax, unsigned long long *lpqwValue) {
    // Digits are checked first because strtoull would also take leading spaces and a sign. Twenty
    // digits can still exceed 64 bits, which errno reports below.
    if (strText.empty() || strText.size() > 20 || strText.find_first_not_of("0123456789") != std::string::npos)
        return false;
    errno = 0;
    const unsigned long long qwValue = std::strtoull(strText.c_str(), nullptr, 10);
    if (errno != 0 || qwValue > qwMax) return false;
    *lpqwValue = qwValue;
    return true;
}

}  // namespace

std::string PlayerRecordKey(unsigned int dwVendor, unsigned int dwProduct, unsigned int dwUnique, int nTarget) {
    char szKey[64];
    // Masking keeps each id to four digits: 0x45e, 0x1234, 77 and 0 give "045e-1234-77-0", all
    // characters the EncodeRecord constructor accepts.
    std::snprintf(szKey, sizeof szKey, "%04x-%04x-%u-%d", dwVendor & 0xFFFF, dwProduct & 0xFFFF, dwUnique, nTarget);
    return szKey;
}

EncodeRecord::EncodeRecord(const std::string &strPlayer) {
    const std::string strFolder = RecordFolder();
    // The key becomes a file name, so a "/" or "." in it must not get through.
    if (strFolder.empty() || strPlayer.empty() || strPlayer.find_first_not_of("0123456789abcdef-") != std::string::npos)
        return;
    // Set before the file is opened, so that a player without a record yet gets one from Save.
    m_strFile = strFolder + "/" + strPlayer;
    std::ifstream in(m_strFile, std::ios::binary);
    std::string strLine;
    if (!in || !std::getline(in, strLine) || strLine != kHeader) return;
    // A record is written with kMaxFiles files at most; one that holds more (made
    // elsewhere) is read a few times that far, its newest kept.
    for (size_t nLines = 0; nLines < 4 * kMaxFiles && std::getline(in, strLine); ++nLines) {
        if (strLine.size() > kMaxLine) continue;
        std::vector<std::string> fields;
        std::istringstream parts(strLine);
        for (std::string strField; fields.size() < 5 && std::getline(parts, strField, '\t');) fields.push_back(strField);
        unsigned long long qwSize = 0, qwDate = 0, qwTime = 0;
        // The limits make the casts to unsigned short below lossless.
        if (fields.size() != 5 || fields[0].size() != 16 || !ParseUnsigned(fields[1], 0xFFFFFFFFull, &qwSize) ||
            !ParseUnsigned(fields[2], 0xFFFF, &qwDate) || !ParseUnsigned(fields[3], 0xFFFF, &qwTime) ||
            fields[4].empty() || fields[4][0] != '/')
            continue;
        // Save writes the oldest first, so numbering the lines as they come restores their order;
        // a later line for the same folded path replaces the earlier one.
        File &file = m_files[FoldCase(fields[4])];
        file = File{fields[0], qwSize, static_cast<unsigned short>(qwDate), static_cast<unsigned short>(qwTime),
                    m_qwNext++};
    }
    if (m_files.size() > kMaxFiles) {
        std::vector<std::pair<unsigned long long, std::string>> order;
        for (const auto &[strPath, file] : m_files) order.push_back({file.qwOrder, strPath});
        std::sort(order.begin(), order.end());
        // Adding to i avoids subtracting below zero in size_t. With 100002 files, i takes 0 and 1
        // and the two oldest go.
        for (size_t i = 0; i + kMaxFiles < order.size(); ++i) m_files.erase(order[i].second);
    }
}

bool EncodeRecord::MadeOtherwise(const std::string &strPath, const SyncEntry &entry,
                                 const std::string &strSettings) const {
    auto found = m_files.find(FoldCase(strPath));
    if (found == m_files.end()) return false;
    const File &file = found->second;
    if (file.qwSize != entry.qwSize) return false;  // replaced since: judged as any other
    // A recorded date of 0 means the player dated the file itself, so size alone has to match.
    if (file.wDate != 0 && (file.wDate != entry.wFatDate || file.wTime != entry.wFatTime)) return false;
    return file.strSettings != SettingsKey(strSettings);
}

void EncodeRecord::Sent(const std::string &strPath, const SyncEntry &entry, const std::string &strSettings) {
    if (m_strFile.empty()) return;
    m_files[FoldCase(strPath)] = File{SettingsKey(strSettings), entry.qwSize, entry.wFatDate, entry.wFatTime, m_qwNext++};
    m_bChanged = true;
}

void EncodeRecord::Save() {
    if (!m_bChanged || m_strFile.empty()) return;
    // Cleared before writing: a save that fails is not tried again until another Sent.
    m_bChanged = false;
    // These point into m_files, which must not change until the lines are written.
    std::vector<std::pair<const std::string *, const File *>> newest;
    for (const auto &[strPath, file] : m_files) newest.push_back({&strPath, &file});
    std::sort(newest.begin(), newest.end(), [](const auto &a, const auto &b) { return a.second->qwOrder < b.second->qwOrder; });
    if (newest.size() > kMaxFiles) newest.erase(newest.begin(), newest.end() - kMaxFiles);
    // The same folder keeps the rename within one file system, and the process id keeps two runs
    // from writing to one file.
    const std::string strAside = m_strFile + ".new-" + std::to_string(getpid());
    try {
        MakeLocalDirectory(m_strFile.substr(0, m_strFile.rfind('/')), true);
    } catch (const Failure &) {
        return;
    }
    {
        std::ofstream out(strAside, std::ios::binary | std::ios::trunc);
        out << kHeader << '\n';
        for (const auto &[lpPath, lpFile] : newest)
            out << lpFile->strSettings << '\t' << lpFile->qwSize << '\t' << lpFile->wDate << '\t' << lpFile->wTime
                << '\t' << *lpPath << '\n';
        // Flushing brings out a write error, such as a full disk, before the rename can replace
        // the good record.
        out.flush();
        if (!out) {
            out.close();
            unlink(strAside.c_str());
            return;
        }
    }
    if (std::rename(strAside.c_str(), m_strFile.c_str()) != 0) unlink(strAside.c_str());
}

}  // namespace qmx560::cli
