// transcode_record.h - what sync --transcode keeps on this computer of the files it
// encoded (or rewrote) onto a player, which itself records no settings: for each
// such file, by its path on the player, the settings it was made with (their key)
// and its entry (size and time) as the player then held it. A later sync with
// other settings encodes again a file whose entry is still as recorded; one
// replaced since, or never recorded, is judged as any other. One record per player
// (its unique id) and target, in $XDG_CACHE_HOME/qmx560/players/, read as untrusted
// text, bounded, and written whole (aside, then renamed).
#pragma once

#include <map>
#include <string>

#include "sync.h"

namespace qmx560::cli {

class EncodeRecord {
public:
    // The record of the player strPlayer (a key of its unique id and target, of
    // letters, digits and "-"); empty when there is none or it cannot be read.
    explicit EncodeRecord(const std::string &strPlayer);
    EncodeRecord(const EncodeRecord &) = delete;
    EncodeRecord &operator=(const EncodeRecord &) = delete;

    // Whether the player's file strPath (absolute), whose entry is now `entry`, was
    // made with other settings than strSettings: a record of it is there, the entry
    // is as recorded (size, and the time where one was recorded) and the settings
    // differ.
    bool MadeOtherwise(const std::string &strPath, const SyncEntry &entry, const std::string &strSettings) const;
    // The file strPath was sent, made with strSettings; `entry`: its size and the
    // time the player's entry takes (date 0 where the player dates it itself).
    void Sent(const std::string &strPath, const SyncEntry &entry, const std::string &strSettings);
    // Writes the record when it changed, the newest kMaxFiles files; a record that
    // cannot be written is left as it was (the files are then judged as today).
    void Save();

    static constexpr size_t kMaxFiles = 100000;

private:
    struct File {
        std::string strSettings;  // the settings' key
        unsigned long long qwSize = 0;
        unsigned short wDate = 0, wTime = 0;
        unsigned long long qwOrder = 0;  // when it was recorded: the oldest go past the bound
    };
    std::string m_strFile;
    std::map<std::string, File> m_files;  // by the path as the player matches it
    unsigned long long m_qwNext = 0;
    bool m_bChanged = false;
};

// The key of a player for its record: "VVVV-PPPP-UNIQUE-T" (vendor, product, unique
// id, target).
std::string PlayerRecordKey(unsigned int dwVendor, unsigned int dwProduct, unsigned int dwUnique, int nTarget);

}  // namespace qmx560::cli
