// e2e_fs.h - the fixture of the file-system end-to-end tests: a simulated player
// with its media in a scratch folder, opened through the public C API only
// (qmx560usb.h, qmx560sim.h), host files to send and compare, listings by long or
// short name, and the peer tools (mtools, fsck.fat) run on the player's images.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "qmx560sim.h"
#include "qmx560usb.h"

#include "support/peer_tools.h"
#include "support/test_data.h"

namespace qmx560::e2e {

using Bytes = std::vector<uint8_t>;

inline constexpr unsigned int kUniqueId = 1;
inline constexpr uint64_t kMiB = 1024 * 1024;

using qmx560::test::Quote;
using qmx560::test::RunTool;
using qmx560::test::ToolResult;
// mdir, mcopy, mmd and fsck.fat are present.
bool HavePeers();

using qmx560::test::Exists;
using qmx560::test::Pattern;
using qmx560::test::ReadBytes;
using qmx560::test::ShownName;
using qmx560::test::WriteBytes;

class PlayerFsTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Installs the simulation, attaches the player with this firmware version text,
    // starts the library and opens the player.
    void Start(const char *lpszFirmware = "1.43");
    // Closes and opens the player again (the device is selected anew).
    void Reopen();

    std::string MediaDir() const { return m_sDir + "/media"; }
    std::string HostDir() const { return m_sDir + "/host"; }
    std::string Image(int nTarget) const { return MediaDir() + (nTarget == QMX560_TARGET_S ? "/S.img" : "/M.img"); }
    // A host file in the host folder with nSize pattern bytes; returns its path.
    std::string HostFile(const std::string &sName, size_t nSize, uint32_t nSeed = 1);

    // The files of the current directory (QMX560_Refresh); asserts success.
    std::vector<QMX560_ENTRY> Files(int nTarget = QMX560_TARGET_M, QMX560_DRIVEINFO *lpInfo = nullptr);
    // Files and directories (QMX560_RefreshEx).
    void List(int nTarget, std::vector<QMX560_ENTRY> *lpFiles, std::vector<QMX560_ENTRY> *lpDirs,
              QMX560_DRIVEINFO *lpInfo = nullptr);
    // The index of the file shown under this name, -1 when there is none.
    int IndexOf(const std::string &sName, int nTarget = QMX560_TARGET_M);
    // The directory shown under this name; dwFirstCluster 0 and an empty name when none.
    QMX560_ENTRY DirectoryNamed(const std::string &sName, int nTarget = QMX560_TARGET_M);
    // Downloads the host file; true on success.
    bool Put(const std::string &sPath, int nTarget = QMX560_TARGET_M);
    // Uploads the file shown under this name into the host folder; its bytes, and
    // *lpbOk whether the upload succeeded.
    Bytes Get(const std::string &sName, int nTarget = QMX560_TARGET_M, bool *lpbOk = nullptr);
    std::string CurrentDirectory(int nTarget = QMX560_TARGET_M);

    // The peers on an image: fsck.fat -n must find nothing; mdir's bare listing of a
    // folder; a file's bytes through mcopy.
    void ExpectFsckClean(int nTarget = QMX560_TARGET_M);
    std::vector<std::string> Mdir(int nTarget, const std::string &sFolder = "");
    Bytes Mcopy(int nTarget, const std::string &sFile);

    HQMX560 h = nullptr;
    std::string m_sDir;
};

#define QMX560_NEED_PEERS()                                                                   \
    do {                                                                                      \
        if (!::qmx560::e2e::HavePeers()) GTEST_SKIP() << "mtools or dosfstools missing";      \
    } while (0)

}  // namespace qmx560::e2e
