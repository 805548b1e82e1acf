// dirs_test.cpp - directories and the medium information end to end: make, change,
// list (with "." and ".."), rename and remove, the current path over several
// packets, one current directory per target, the refusals (root, not empty,
// unknown, name present), and the firmware thresholds 1.42 and 1.43 on both sides.
#include <string>
#include <vector>

#include "e2e_fs.h"

namespace qmx560::e2e {
namespace {

void ExpectRefused(int nResult, int nError, int nInternal) {
    EXPECT_EQ(0, nResult);
    EXPECT_EQ(nError, QMX560_GetError());
    EXPECT_EQ(nInternal, QMX560_GetInternalError());
    QMX560_SetError(0);
}

TEST_F(PlayerFsTest, MakeChangeListRenameRemove) {
    Start();
    ASSERT_EQ(1, QMX560_MakeDirectory(h, QMX560_TARGET_M, "Music"));
    ASSERT_TRUE(Put(HostFile("root.txt", 10)));
    QMX560_ENTRY music = DirectoryNamed("Music");
    ASSERT_NE(0u, music.dwFirstCluster);
    EXPECT_EQ(0x10, music.bAttr);
    EXPECT_EQ(1u, Files().size());  // the one-byte listing leaves directories out

    ASSERT_EQ(1, QMX560_ChangeDirectory(h, QMX560_TARGET_M, static_cast<int>(music.dwFirstCluster)));
    EXPECT_EQ("/Music", CurrentDirectory());
    EXPECT_TRUE(Files().empty());
    std::string sSong = HostFile("first song.mp3", 20000, 3);
    ASSERT_TRUE(Put(sSong));
    std::vector<QMX560_ENTRY> files, dirs;
    QMX560_DRIVEINFO info{};
    List(QMX560_TARGET_M, &files, &dirs, &info);
    ASSERT_EQ(1u, files.size());
    EXPECT_EQ("first song.mp3", ShownName(files[0]));
    ASSERT_EQ(2u, dirs.size());
    EXPECT_EQ(".", ShownName(dirs[0]));
    EXPECT_EQ(music.dwFirstCluster, dirs[0].dwFirstCluster);
    EXPECT_EQ("..", ShownName(dirs[1]));
    EXPECT_EQ(0u, dirs[1].dwFirstCluster);
    EXPECT_EQ(1, info.nFileCount);

    // Not empty: refused, and the directory stays current.
    ExpectRefused(QMX560_RemoveDirectory(h, QMX560_TARGET_M, static_cast<int>(music.dwFirstCluster)),
                  QMX560USB_ERR_INTERNAL, QMX560INT_ERR_NOT_PERMITTED);

    // Back to the root through "..", and rename the directory from its listing record.
    ASSERT_EQ(1, QMX560_ChangeDirectory(h, QMX560_TARGET_M, static_cast<int>(dirs[1].dwFirstCluster)));
    EXPECT_EQ("/", CurrentDirectory());
    music = DirectoryNamed("Music");
    ASSERT_EQ(1, QMX560_RenameDirectory(h, QMX560_TARGET_M, "My Music Library", &music));
    QMX560_ENTRY renamed = DirectoryNamed("My Music Library");
    EXPECT_EQ(music.dwFirstCluster, renamed.dwFirstCluster);
    if (HavePeers()) {
        ExpectFsckClean();
        EXPECT_EQ((std::vector<std::string>{"My Music Library/", "My Music Library/first song.mp3", "root.txt"}),
                  Mdir(QMX560_TARGET_M));
    }

    // Emptied, it can go; removing the current directory makes the root current.
    ASSERT_EQ(1, QMX560_ChangeDirectory(h, QMX560_TARGET_M, static_cast<int>(renamed.dwFirstCluster)));
    EXPECT_EQ("/My Music Library", CurrentDirectory());
    EXPECT_EQ(ReadBytes(sSong), Get("first song.mp3"));
    ASSERT_EQ(1, QMX560_Delete(nullptr, h, QMX560_TARGET_M, 0, "first song.mp3"));
    ASSERT_EQ(1, QMX560_RemoveDirectory(h, QMX560_TARGET_M, static_cast<int>(renamed.dwFirstCluster)));
    EXPECT_EQ("/", CurrentDirectory());
    List(QMX560_TARGET_M, &files, &dirs);
    EXPECT_TRUE(dirs.empty());
    ASSERT_EQ(1u, files.size());
    EXPECT_EQ("root.txt", ShownName(files[0]));
    if (HavePeers()) ExpectFsckClean();
}

TEST_F(PlayerFsTest, DirectoryRefusals) {
    Start();
    ASSERT_EQ(1, QMX560_MakeDirectory(h, QMX560_TARGET_M, "Same Name"));
    ExpectRefused(QMX560_MakeDirectory(h, QMX560_TARGET_M, "same name"), QMX560USB_ERR_INTERNAL,
                  QMX560INT_ERR_FILE_EXIST);
    ExpectRefused(QMX560_RemoveDirectory(h, QMX560_TARGET_M, 0), QMX560USB_ERR_INTERNAL, QMX560INT_ERR_ROOT_DIR);
    ExpectRefused(QMX560_ChangeDirectory(h, QMX560_TARGET_M, 0x7777), QMX560USB_ERR_INTERNAL, QMX560INT_ERR_NOT_FOUND);
    ExpectRefused(QMX560_RemoveDirectory(h, QMX560_TARGET_M, 0x7777), QMX560USB_ERR_INTERNAL, QMX560INT_ERR_NOT_FOUND);
    EXPECT_EQ("/", CurrentDirectory());
}

TEST_F(PlayerFsTest, DeepPathSpansSeveralPacketsAndEachTargetHasItsOwn) {
    Start();
    // Eight levels of two entries make 512 bytes of path: the sixteenth entry is split
    // across the first packet and the next. Seven more levels of three entries follow.
    std::string sExpected;
    for (int nLevel = 1; nLevel <= 15; ++nLevel) {
        std::string sName = nLevel <= 8 ? "dir " + std::to_string(nLevel)
                                        : "level " + std::to_string(nLevel) + " with a long name";
        ASSERT_EQ(1, QMX560_MakeDirectory(h, QMX560_TARGET_M, sName.c_str()));
        QMX560_ENTRY dir = DirectoryNamed(sName);
        ASSERT_NE(0u, dir.dwFirstCluster) << sName;
        ASSERT_EQ(1, QMX560_ChangeDirectory(h, QMX560_TARGET_M, static_cast<int>(dir.dwFirstCluster)));
        sExpected += "/" + sName;
        if (nLevel == 8 || nLevel == 15) {
            EXPECT_EQ(sExpected, CurrentDirectory());
        }
    }
    // The player is still in step: the next commands get their own answers.
    ASSERT_TRUE(Put(HostFile("deep.bin", 3000)));
    EXPECT_EQ(ReadBytes(HostDir() + "/deep.bin"), Get("deep.bin"));
    // A buffer too small for the path is cut and terminated, and the stream drained.
    char szShort[12];
    ASSERT_EQ(1, QMX560_GetCurrentDirectory(h, QMX560_TARGET_M, szShort, sizeof szShort));
    EXPECT_EQ(sExpected.substr(0, sizeof szShort - 1), szShort);
    EXPECT_EQ(1u, Files().size());

    EXPECT_EQ("/", CurrentDirectory(QMX560_TARGET_S));
    ASSERT_EQ(1, QMX560_MakeDirectory(h, QMX560_TARGET_S, "OnS"));
    QMX560_ENTRY ons = DirectoryNamed("OnS", QMX560_TARGET_S);
    ASSERT_EQ(1, QMX560_ChangeDirectory(h, QMX560_TARGET_S, static_cast<int>(ons.dwFirstCluster)));
    EXPECT_EQ("/OnS", CurrentDirectory(QMX560_TARGET_S));
    EXPECT_EQ(sExpected, CurrentDirectory(QMX560_TARGET_M));
    if (HavePeers()) {
        ExpectFsckClean(QMX560_TARGET_M);
        ExpectFsckClean(QMX560_TARGET_S);
    }
}

TEST_F(PlayerFsTest, MediumInformationAndListingHeader) {
    Start();
    QMX560_DRIVEINFO info{};
    EXPECT_TRUE(Files(QMX560_TARGET_M, &info).empty());
    EXPECT_EQ(64, info.nValue1);
    EXPECT_EQ(63, info.nValue2);  // the FATs and the root directory take some of it
    (void)Files(QMX560_TARGET_S, &info);
    EXPECT_EQ(256, info.nValue1);

    ASSERT_TRUE(Put(HostFile("two.bin", 2 * kMiB)));
    ASSERT_EQ(1, QMX560_MakeDirectory(h, QMX560_TARGET_M, "DIR"));
    QMX560_MEDIUMINFO medium;
    ASSERT_EQ(1, QMX560_GetMediumInfo(h, QMX560_TARGET_M, &medium));
    const unsigned char *a = medium.abAnswer;
    auto be16 = [a](int n) { return (a[n] << 8) | a[n + 1]; };
    auto be32 = [a](int n) { return static_cast<unsigned>(a[n] << 24 | a[n + 1] << 16 | a[n + 2] << 8 | a[n + 3]); };
    EXPECT_EQ('#', a[0]);
    EXPECT_EQ(0, a[4]);
    EXPECT_EQ('M', a[5]);
    EXPECT_EQ(16, a[6]);
    EXPECT_EQ(64u * 2048, be32(8));
    EXPECT_EQ(64, be16(16));
    EXPECT_EQ(61, be16(18));
    EXPECT_EQ(be32(12) / a[7], be32(24));  // free sectors and free clusters agree
    EXPECT_EQ(1, be16(28));
    EXPECT_EQ(1, be16(30));
    for (unsigned char b : medium.abZero) EXPECT_EQ(0, b);
    (void)Files(QMX560_TARGET_M, &info);
    EXPECT_EQ(be16(18), info.nValue2);
}

// ---- firmware thresholds ----

struct ThresholdCase {
    const char *lpszFirmware;
    bool bMediumInfo;   // 1.42 and later
    bool bDirectories;  // 1.43 and later
};

class ThresholdTest : public PlayerFsTest, public ::testing::WithParamInterface<ThresholdCase> {};

TEST_P(ThresholdTest, MediumInformationFrom142DirectoriesFrom143) {
    const ThresholdCase &c = GetParam();
    Start(c.lpszFirmware);
    (void)Files();  // the image exists from here on
    if (HavePeers()) {
        ASSERT_EQ(0, RunTool("mmd -i " + Quote(Image(QMX560_TARGET_M)) + " ::/PEERDIR").nStatus);
    }
    ASSERT_TRUE(Put(HostFile("F.TXT", 10)));

    QMX560_MEDIUMINFO medium{};
    QMX560_SetError(0);
    EXPECT_EQ(c.bMediumInfo ? 1 : 0, QMX560_GetMediumInfo(h, QMX560_TARGET_M, &medium));
    EXPECT_EQ(c.bMediumInfo ? 0 : QMX560USB_ERR_UNSUPPORTED, QMX560_GetError());

    QMX560_SetError(0);
    EXPECT_EQ(c.bDirectories ? 1 : 0, QMX560_MakeDirectory(h, QMX560_TARGET_M, "NEWDIR"));
    EXPECT_EQ(c.bDirectories ? 0 : QMX560USB_ERR_UNSUPPORTED, QMX560_GetError());
    EXPECT_EQ(c.bDirectories ? 1 : 0, QMX560_ChangeDirectory(h, QMX560_TARGET_M, 0));
    EXPECT_EQ("/", CurrentDirectory());

    std::vector<QMX560_ENTRY> files, dirs;
    List(QMX560_TARGET_M, &files, &dirs);
    EXPECT_EQ(1u, files.size());
    size_t nDirs = c.bDirectories ? 1 + (HavePeers() ? 1 : 0) : 0;
    EXPECT_EQ(nDirs, dirs.size());
}

INSTANTIATE_TEST_SUITE_P(Versions, ThresholdTest,
                         ::testing::Values(ThresholdCase{"1.41", false, false}, ThresholdCase{"1.42", true, false},
                                           ThresholdCase{"1.43", true, true}),
                         [](const auto &info) { return std::string(info.param.lpszFirmware).replace(1, 1, "_"); });

}  // namespace
}  // namespace qmx560::e2e
