// damaged_entry_test.cpp - an entry that claims more bytes than its cluster chain
// holds is damaged: the volume refuses to open it for reading (code 8) before any of
// its bytes, and a QMX560_Upload of it through the player fails with that code and
// leaves no host file. Never is such a file completed with zeros.
#include <fcntl.h>
#include <unistd.h>

#include <string>

#include "fat16_test_util.h"
#include "qmx560sim.h"
#include "qmx560usb.h"
#include "support/host_dir.h"

namespace qmx560::sim::test {
namespace {

// Sets the size field of file nIndex of the root directory, as an editor of the image would.
void SetSize(const std::string &sImage, uint32_t nIndex, uint32_t dwSize) {
    Fat16Geometry g;
    std::vector<Fat16FileEntry> files;
    {
        auto v = Fat16Volume::Open(sImage, 0);
        ASSERT_TRUE(v);
        ASSERT_EQ(v->Geometry(&g), kFatOk);
        ASSERT_EQ(v->ListFiles(0, &files), kFatOk);
        ASSERT_LT(nIndex, files.size());
    }
    const uint64_t qwAt = (uint64_t{g.dwReservedSectors} + uint64_t{g.dwFatCount} * g.dwFatSectors) * 512 +
                          uint64_t{files[nIndex].nSlot} * 32 + 28;
    uint8_t ab[4] = {static_cast<uint8_t>(dwSize), static_cast<uint8_t>(dwSize >> 8), static_cast<uint8_t>(dwSize >> 16),
                     static_cast<uint8_t>(dwSize >> 24)};
    const int nFd = open(sImage.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(nFd, 0);
    ASSERT_EQ(pwrite(nFd, ab, 4, static_cast<off_t>(qwAt)), 4);
    close(nFd);
}

TEST_F(Fat16Test, AnEntryLargerThanItsChainIsRefusedBeforeItsData) {
    const uint32_t bpc = 2048;  // the clusters of a 64 MiB volume
    struct Case {
        const char *lpszWhat;
        uint32_t dwData, dwClaimed;
        int nCode;
    } aCases[] = {
        {"the size its chain holds exactly", 5000, 3 * bpc, kFatOk},
        {"one byte more than its chain", 5000, 3 * bpc + 1, kFatInvalidFat},
        {"a whole cluster more", 5000, 4 * bpc, kFatInvalidFat},
        {"a size but no chain at all", 0, 100, kFatInvalidFat},
        {"far more than the volume", 5000, 0x7FFFFFFF, kFatInvalidFat},
    };
    const std::string sImage = Path("M.img");
    for (const Case &c : aCases) {
        SCOPED_TRACE(c.lpszWhat);
        unlink(sImage.c_str());
        {
            auto v = OpenImage("M.img", 64 * kMiB);
            ASSERT_TRUE(v);
            ASSERT_EQ(PutFile(*v, 0, Records(u"claims more.bin", "CLAIMS~1BIN"), Pattern(c.dwData, 1)), kFatOk);
        }
        SetSize(sImage, 0, c.dwClaimed);
        auto v = Fat16Volume::Open(sImage, 0);
        ASSERT_TRUE(v);
        EXPECT_EQ(v->OpenRead(0, 0), c.nCode);
        if (c.nCode != kFatOk) {
            EXPECT_EQ(v->ReadRemaining(), 0u) << "no read stream for a damaged file";
        }
    }
}

TEST(DamagedEntry, UploadFailsWithCode8AndLeavesNoHostFile) {
    qmx560::test::HostDir host("qmx560_damaged");
    const std::string sPlayer = host.Path() + "player";
    const std::string sSource = host.MakeFile("source.bin", 10000);
    const std::string sOut = host.Path() + "copy of it.bin";
    auto attach = [&] {
        QMX560SIM_Install(602, 0);
        QMX560_StartDLL();
        return QMX560SIM_AttachPlayer(0x11BB, 0x9003, 1, sPlayer.c_str(), "1.43") != 0;
    };
    HQMX560 h = nullptr;
    ASSERT_TRUE(attach());
    ASSERT_TRUE(QMX560_Open(&h));
    ASSERT_TRUE(QMX560_Download(nullptr, h, QMX560_TARGET_M, sSource.c_str()));
    QMX560_Close(h);
    QMX560_Free(h);
    h = nullptr;
    QMX560SIM_Uninstall();  // the image is edited between two attaches

    SetSize(sPlayer + "/M.img", 0, 10000 + 3 * 2048);
    ASSERT_TRUE(attach());
    ASSERT_TRUE(QMX560_Open(&h));
    EXPECT_FALSE(QMX560_Upload(nullptr, h, QMX560_TARGET_M, 0, sOut.c_str(), nullptr, 10000 + 3 * 2048, 0));
    EXPECT_EQ(QMX560_GetInternalError(), kFatInvalidFat);
    EXPECT_NE(access(sOut.c_str(), F_OK), 0) << "a host file was left for a damaged entry";
    QMX560_Close(h);
    QMX560_Free(h);
    QMX560SIM_Uninstall();
}

}  // namespace
}  // namespace qmx560::sim::test
