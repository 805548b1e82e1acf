// fault_session.h - the session the fault tests run each case in: a simulated
// player in a scratch folder, attached and opened through the public calls, with a
// known content (files in the root and in a directory, a font), the recording
// window layer, and what a test compares before and after an operation: the
// volume's tree with each file's checksum, the open host file descriptors, the
// windows left alive and fsck.fat's verdict.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "qmx560sim.h"
#include "qmx560usb.h"
#include "support/recording_windows.h"
#include "support/test_data.h"

namespace qmx560::faults {

using Bytes = std::vector<uint8_t>;

inline constexpr unsigned kId = 1;

using qmx560::test::Exists;
using qmx560::test::Pattern;
using qmx560::test::ReadBytes;
using qmx560::test::ShownName;
using qmx560::test::WriteBytes;

// The volume as the library lists it: each entry of the root and of its
// directories by path, a file with its size and checksum.
using Tree = std::map<std::string, std::string>;

class Session {
public:
    Session();
    ~Session();
    Session(const Session &) = delete;
    Session &operator=(const Session &) = delete;

    // Installs the simulation and plugs the player in (a new, empty one).
    void Start();
    // Puts the known content on the player: "keep.txt", "song.mp3" and the
    // directory "album" holding "inner.bin" and the empty "empty"; a font; and
    // the host files the operations send.
    void Prepare();
    // Closes the handle and opens it again; the player is plugged in again first
    // when it is not on the bus.
    void Reopen();
    void Unplug();
    void Plug();
    bool Plugged();

    Tree Snapshot();  // after Reopen: the player's tree, back in the root
    void ExpectFsckClean();
    // The process's open descriptors but the player's own (its folder and images).
    int OpenDescriptors() const;
    // Windows the library created and left alive.
    int WindowsAlive() const;

    std::string Dir() const { return m_dir; }
    std::string Media() const { return m_dir + "/media"; }
    std::string HostPath(const std::string &sName) const { return m_dir + "/host/" + sName; }

    // The listing of the current directory of M.
    bool List(std::vector<QMX560_ENTRY> *lpFiles, std::vector<QMX560_ENTRY> *lpDirs);
    int IndexOf(const std::string &sName);
    QMX560_ENTRY DirNamed(const std::string &sName);

    HQMX560 h = nullptr;
    std::unique_ptr<test::RecordingWindows> windows;
    // what Prepare sent
    Bytes song, keep, inner, font;
    uint32_t dwFontSize = 0;

private:
    void WalkInto(Tree *lpTree, const std::string &sPrefix, int nDepth);
    std::string m_dir;
};

}  // namespace qmx560::faults
