// damaged_entry_test.cpp - an entry whose cluster chain is damaged: one that claims
// more bytes than its chain holds, a chain that loops, runs into another entry's
// chain, runs off the volume or holds a free, reserved or bad cluster. The volume
// refuses to open it for reading (code 8) before any of its bytes, and a
// QMX560_Upload of it through the player fails with that code, leaves no host file
// and leaves the volume as it was. Never is such a file completed with zeros or
// with another file's bytes.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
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

// The offset of byte nAt of the root directory's slot of file nIndex, and the
// offset of cluster c's entry in FAT copy nCopy.
struct ImageMap {
    Fat16Geometry g;
    std::vector<Fat16FileEntry> files;
    uint64_t Slot(uint32_t nIndex, uint32_t nAt) const {
        return (uint64_t{g.dwReservedSectors} + uint64_t{g.dwFatCount} * g.dwFatSectors) * 512 +
               uint64_t{files.at(nIndex).nSlot} * 32 + nAt;
    }
    uint64_t Fat(uint32_t nCopy, uint32_t c) const {
        return (uint64_t{g.dwReservedSectors} + uint64_t{nCopy} * g.dwFatSectors) * 512 + 2 * uint64_t{c};
    }
};

void Poke(const std::string &sImage, uint64_t qwAt, uint32_t dwValue, size_t nBytes) {
    uint8_t ab[4] = {static_cast<uint8_t>(dwValue), static_cast<uint8_t>(dwValue >> 8),
                     static_cast<uint8_t>(dwValue >> 16), static_cast<uint8_t>(dwValue >> 24)};
    const int nFd = open(sImage.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(nFd, 0);
    ASSERT_EQ(pwrite(nFd, ab, nBytes, static_cast<off_t>(qwAt)), static_cast<ssize_t>(nBytes));
    close(nFd);
}

uint16_t PeekFat(const std::string &sImage, const ImageMap &map, uint32_t c) {
    uint8_t ab[2] = {};
    const int nFd = open(sImage.c_str(), O_RDONLY | O_CLOEXEC);
    EXPECT_GE(nFd, 0);
    EXPECT_EQ(pread(nFd, ab, 2, static_cast<off_t>(map.Fat(0, c))), 2);
    close(nFd);
    return static_cast<uint16_t>(ab[0] | ab[1] << 8);
}

// What an editor of the image does: a FAT entry changed in both copies, a file's
// size or first cluster in its entry.
struct Damage {
    std::string sImage;
    ImageMap map;
    std::vector<std::vector<uint32_t>> chains;  // per file of the root, as written
    uint32_t dwSub = 0;                         // the subdirectory's cluster
    void Fat(uint32_t c, uint16_t w) const {
        for (uint32_t n = 0; n < map.g.dwFatCount; ++n) Poke(sImage, map.Fat(n, c), w, 2);
    }
    void Size(uint32_t nIndex, uint32_t dwSize) const { Poke(sImage, map.Slot(nIndex, 28), dwSize, 4); }
    void FirstCluster(uint32_t nIndex, uint32_t c) const { Poke(sImage, map.Slot(nIndex, 26), c, 2); }
    uint32_t PastTheLast() const { return map.g.dwClusterCount + 2; }
};

// The bytes a damage can reach: the boot sector, both FATs, the root directory and
// the first clusters (every file of the volume here).
std::vector<uint8_t> Volume(const std::string &sImage, const ImageMap &map) {
    std::vector<uint8_t> bytes(size_t{map.g.dwFirstDataSector} * 512 + 64 * 2048);
    const int nFd = open(sImage.c_str(), O_RDONLY | O_CLOEXEC);
    EXPECT_GE(nFd, 0);
    EXPECT_EQ(pread(nFd, bytes.data(), bytes.size(), 0), static_cast<ssize_t>(bytes.size()));
    close(nFd);
    return bytes;
}

// Three files in the root (first.bin, second.bin of three clusters, third.bin of
// two) and a subdirectory holding a file; first.bin is damaged as each case says.
// The volume refuses first.bin, and the files whose chains it now shares, before
// any byte; third.bin reads whole. Through the player the upload of first.bin fails
// with code 8 before any data, leaves no host file and the volume as it was.
TEST(DamagedChain, IsRefusedBeforeAnyByteInEveryForm) {
    constexpr uint32_t kFirst = 0, kSecond = 1, kThird = 2;
    const uint32_t bpc = 2048;  // the clusters of a 64 MiB volume
    struct Case {
        const char *lpszWhat;
        std::function<void(const Damage &)> damage;
        bool bSecondToo;  // second.bin shares first.bin's clusters now
    } aCases[] = {
        {"its last cluster links back to its first", [](const Damage &d) { d.Fat(d.chains[0][2], d.chains[0][0]); },
         false},
        {"a loop that its size runs round", [](const Damage &d) {
             d.Fat(d.chains[0][2], d.chains[0][0]);
             d.Size(0, 300000);
         }, false},
        {"a cluster linked to itself", [](const Damage &d) { d.Fat(d.chains[0][1], d.chains[0][1]); }, false},
        {"it runs into another file's chain", [](const Damage &d) { d.Fat(d.chains[0][2], d.chains[1][1]); }, true},
        {"it starts on another file's chain", [](const Damage &d) { d.FirstCluster(0, d.chains[1][0]); }, true},
        {"it runs into a directory's chain", [](const Damage &d) { d.Fat(d.chains[0][2], d.dwSub); }, false},
        {"its last cluster links past the last cluster of the volume",
         [](const Damage &d) { d.Fat(d.chains[0][2], static_cast<uint16_t>(d.PastTheLast())); }, false},
        {"a link past the volume in the middle",
         [](const Damage &d) { d.Fat(d.chains[0][0], static_cast<uint16_t>(d.PastTheLast() + 100)); }, false},
        {"its last cluster is marked free", [](const Damage &d) { d.Fat(d.chains[0][2], 0); }, false},
        {"a free cluster in the middle", [](const Damage &d) { d.Fat(d.chains[0][1], 0); }, false},
        {"its last cluster is marked reserved", [](const Damage &d) { d.Fat(d.chains[0][2], 0xFFF6); }, false},
        {"its last cluster is marked bad", [](const Damage &d) { d.Fat(d.chains[0][2], 0xFFF7); }, false},
        {"it links to the reserved cluster 1", [](const Damage &d) { d.Fat(d.chains[0][1], 1); }, false},
    };
    for (const Case &c : aCases) {
        SCOPED_TRACE(c.lpszWhat);
        qmx560::test::HostDir host("qmx560_damaged_chain");
        const std::string sPlayer = host.Path() + "player";
        ASSERT_EQ(mkdir(sPlayer.c_str(), 0755), 0);
        Damage d;
        d.sImage = sPlayer + "/M.img";
        const std::vector<uint8_t> third = Pattern(3000, 3);
        {
            auto v = Fat16Volume::Open(d.sImage, 64 * kMiB);
            ASSERT_TRUE(v);
            ASSERT_EQ(PutFile(*v, 0, Records(u"first.bin", "FIRST   BIN"), Pattern(5000, 1)), kFatOk);
            ASSERT_EQ(PutFile(*v, 0, Records(u"second.bin", "SECOND  BIN"), Pattern(5000, 2)), kFatOk);
            ASSERT_EQ(PutFile(*v, 0, Records(u"third.bin", "THIRD   BIN"), third), kFatOk);
            const std::vector<uint8_t> sub = Records(u"", "SUB        ");
            ASSERT_EQ(v->MakeDirectory(0, sub.data(), 1, &d.dwSub), kFatOk);
            ASSERT_EQ(PutFile(*v, d.dwSub, Records(u"inside.bin", "INSIDE  BIN"), Pattern(100, 4)), kFatOk);
            ASSERT_EQ(v->Geometry(&d.map.g), kFatOk);
            ASSERT_EQ(v->ListFiles(0, &d.map.files), kFatOk);
            ASSERT_EQ(d.map.g.dwBytesPerCluster, bpc);
        }
        for (const Fat16FileEntry &file : d.map.files) {
            std::vector<uint32_t> chain;
            for (uint32_t cl = file.FirstCluster(); cl >= 2 && cl < 0xFFF8; cl = PeekFat(d.sImage, d.map, cl))
                chain.push_back(cl);
            d.chains.push_back(chain);
        }
        ASSERT_EQ(d.chains[kFirst].size(), 3u);
        ASSERT_EQ(d.chains[kSecond].size(), 3u);
        c.damage(d);
        ASSERT_EQ(Fat16Volume::Open(d.sImage, 0)->ListFiles(0, &d.map.files), kFatOk);
        const uint32_t dwClaimed = d.map.files[kFirst].Size();

        // The volume itself.
        {
            auto v = Fat16Volume::Open(d.sImage, 0);
            ASSERT_TRUE(v);
            EXPECT_EQ(v->OpenRead(0, kFirst), kFatInvalidFat);
            EXPECT_EQ(v->ReadRemaining(), 0u) << "no read stream for a damaged file";
            EXPECT_EQ(v->OpenRead(0, kSecond), c.bSecondToo ? kFatInvalidFat : kFatOk);
            std::vector<uint8_t> data;
            EXPECT_EQ(GetFile(*v, 0, kThird, &data), kFatOk);
            EXPECT_EQ(data, third);
        }

        // Through the player and the library (the player's check at power-on may
        // reclaim what a chain broken in the middle no longer reaches).
        const std::string sOut = host.Path() + "copy of first.bin";
        ASSERT_EQ(1, QMX560SIM_Install(602, 0));
        QMX560_StartDLL();
        ASSERT_EQ(1, QMX560SIM_AttachPlayer(0x11BB, 0x9003, 1, sPlayer.c_str(), "1.43"));
        HQMX560 h = nullptr;
        ASSERT_EQ(1, QMX560_Open(&h));
        const std::vector<uint8_t> before = Volume(d.sImage, d.map);
        unsigned int nTransfers = QMX560SIM_GetTransferCount(1);
        QMX560_SetError(0);
        EXPECT_EQ(0, QMX560_Upload(nullptr, h, QMX560_TARGET_M, kFirst, sOut.c_str(), nullptr, dwClaimed, 0));
        EXPECT_EQ(QMX560_GetError(), QMX560USB_ERR_INTERNAL);
        EXPECT_EQ(QMX560_GetInternalError(), kFatInvalidFat);
        EXPECT_EQ(QMX560SIM_GetTransferCount(1) - nTransfers, 2u) << "the command and its refusal, no data";
        EXPECT_FALSE(qmx560::test::HostDir::Exists(sOut)) << "a host file was left for a damaged entry";
        const std::string sThird = host.Path() + "third.bin";
        EXPECT_EQ(1, QMX560_Upload(nullptr, h, QMX560_TARGET_M, kThird, sThird.c_str(), nullptr, 3000, 0))
            << "the player is in step for the next command";
        EXPECT_EQ(qmx560::test::HostDir::Content(sThird), third);
        QMX560_Close(h);
        QMX560_Free(h);
        QMX560SIM_Uninstall();
        EXPECT_TRUE(Volume(d.sImage, d.map) == before) << "the volume was changed";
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
