// e2e_media_fixture.h - the end-to-end fixture of the medium-wide operations: a
// simulated player in a folder of its own, attached to the simulated bus and
// opened through the C API, with the recording window layer installed, and the
// helpers the tests read the player's folder, its volume images and the bus log
// with.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "qmx560sim.h"
#include "qmx560usb.h"
#include "sim/player/player.h"
#include "sim/player/player_media.h"
#include "sim/sim_bus.h"
#include "sim/sim_install.h"
#include "support/recording_windows.h"

#include "support/peer_tools.h"

namespace qmx560::test {

using Bytes = std::vector<uint8_t>;

inline Bytes ReadFileBytes(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void WriteFileBytes(const std::string &path, const Bytes &bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// bytes [qwOffset, qwOffset + nCount) of a file; short when the file is.
inline Bytes ReadFileRange(const std::string &path, uint64_t qwOffset, size_t nCount) {
    std::ifstream in(path, std::ios::binary);
    in.seekg(static_cast<std::streamoff>(qwOffset));
    Bytes bytes(nCount);
    in.read(reinterpret_cast<char *>(bytes.data()), static_cast<std::streamsize>(nCount));
    bytes.resize(static_cast<size_t>(in.gcount()));
    return bytes;
}

inline void WriteFileRange(const std::string &path, uint64_t qwOffset, const Bytes &bytes) {
    std::fstream out(path, std::ios::binary | std::ios::in | std::ios::out);
    out.seekp(static_cast<std::streamoff>(qwOffset));
    out.write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// A recognisable pattern: byte i of the run is (i * 7 + bSeed) & 0xFF.
inline Bytes Pattern(size_t nSize, uint8_t bSeed = 1) {
    Bytes bytes(nSize);
    for (size_t i = 0; i < nSize; ++i) bytes[i] = static_cast<uint8_t>(i * 7 + bSeed);
    return bytes;
}

class E2eMedia : public ::testing::Test {
protected:
    static constexpr unsigned int kId = 1;
    RecordingWindows windows;
    std::string dir = ::testing::TempDir() + "qmx560_e2e_media_" + std::to_string(::getpid());
    HQMX560 h = nullptr;

    void SetUp() override { ASSERT_EQ(0, ::system(("rm -rf " + dir + " && mkdir -p " + dir).c_str())); }
    void TearDown() override {
        if (h != nullptr) {
            QMX560_Close(h);
            QMX560_Free(h);
        }
        QMX560SIM_Uninstall();
        (void)::system(("rm -rf " + dir).c_str());
    }

    // Attaches the player (firmware version text) and opens it; files a test puts
    // into the folder before are what the player finds.
    void Start(const char *lpszFirmware = "1.43") {
        ASSERT_EQ(1, QMX560SIM_Install(602, 0));
        ASSERT_EQ(1, QMX560SIM_AttachPlayer(0x11BB, 0x9003, kId, dir.c_str(), lpszFirmware));
        QMX560_StartDLL();
        ASSERT_EQ(1, QMX560_Open(&h));
        sim::InstalledBus()->EnableLog();
    }
    sim::Player &Player() { return *sim::InstalledPlayer(kId); }
    sim::Fat16Volume &Volume(char cTarget) { return *sim::PlayerVolume(Player(), cTarget); }
    std::string Path(const std::string &name) const { return dir + "/" + name; }

    // The command packets the player was sent since Start (bulk-out transfers
    // beginning with "#"; bare data blocks are left out).
    std::vector<Bytes> Commands() const {
        std::vector<Bytes> commands;
        for (const sim::SimTransfer &t : sim::InstalledBus()->Log(kId))
            if (t.kind == sim::SimTransfer::BulkOut && !t.data.empty() && t.data[0] == '#') commands.push_back(t.data);
        return commands;
    }
    // Bytes the player was sent in bulk-out transfers since Start.
    size_t BulkOutCount() const {
        size_t n = 0;
        for (const sim::SimTransfer &t : sim::InstalledBus()->Log(kId)) n += t.kind == sim::SimTransfer::BulkOut;
        return n;
    }

    // Puts a file straight into the volume (without the library), so that a
    // format has something to remove.
    void PutFileInVolume(char cTarget, const char *lpszShortName, const Bytes &bytes) {
        uint32_t nIndex = 0;
        sim::Fat16Volume &volume = Volume(cTarget);
        ASSERT_EQ(0, volume.CreateFileShort(0, lpszShortName, 0x5A21, 0x6000, static_cast<uint32_t>(bytes.size()), &nIndex));
        ASSERT_EQ(0, volume.WriteData(bytes.data(), bytes.size()));
        ASSERT_EQ(0, volume.EndWrite());
    }
    size_t FilesInRoot(char cTarget) {
        std::vector<sim::Fat16FileEntry> files;
        EXPECT_EQ(0, Volume(cTarget).ListFiles(0, &files));
        return files.size();
    }
};

inline bool HaveFsck() { return HaveTool("fsck.fat"); }

}  // namespace qmx560::test
