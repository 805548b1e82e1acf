// peers_test.cpp - the player's images checked by a file-system implementation
// nobody here wrote: after the library writes files and directories with every kind
// of long name, fsck.fat -n finds nothing, mdir shows the same names and mcopy the
// same bytes; files that mcopy puts into an image are listed by the library with
// their long names and uploaded byte for byte.
#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "e2e_fs.h"

namespace qmx560::e2e {
namespace {

// Names that exercise the long-name entries: lower case, exactly 13 units, several
// entries, spaces, non-ASCII UTF-8, a plain 8.3 name, no extension, and two long
// names whose short names collide.
const std::vector<std::string> kNames = {
    "readme.txt",
    "abcdefghi.txt",                                  // 13 units: one entry, no terminator
    "A Long File Name Spanning Several Entries.mp3",  // 45 units: four entries
    "my song.wma",
    "F\xC3\xBCr \xC3\x89lise \xE2\x80\x93 \xC3\x9Cn\xC3\xAF.ogg",  // Für Élise – Ünï.ogg
    "UPPER.TXT",
    "noext",
    "Long File Name One.txt",
    "Long File Name Two.txt",
};

TEST_F(PlayerFsTest, LibraryNamesAreWhatThePeersSee) {
    QMX560_NEED_PEERS();
    Start();
    std::vector<std::string> expected;
    uint32_t nSeed = 10;
    for (const std::string &sName : kNames) {
        ASSERT_TRUE(Put(HostFile(sName, 700 + nSeed * 100, nSeed))) << sName << " error " << QMX560_GetError();
        expected.push_back(sName);
        ++nSeed;
    }
    // A directory with a long name and a file in it, and one below that.
    ASSERT_EQ(1, QMX560_MakeDirectory(h, QMX560_TARGET_M, "Music Collection"));
    QMX560_ENTRY music = DirectoryNamed("Music Collection");
    ASSERT_NE(0u, music.dwFirstCluster);
    ASSERT_EQ(1, QMX560_ChangeDirectory(h, QMX560_TARGET_M, static_cast<int>(music.dwFirstCluster)));
    ASSERT_TRUE(Put(HostFile("inner track \xC3\xA9t\xC3\xA9.flac", 40000, 99)));
    ASSERT_EQ(1, QMX560_MakeDirectory(h, QMX560_TARGET_M, "live recordings"));
    expected.push_back("Music Collection/");
    expected.push_back("Music Collection/inner track \xC3\xA9t\xC3\xA9.flac");
    expected.push_back("Music Collection/live recordings/");
    std::sort(expected.begin(), expected.end());

    ExpectFsckClean();
    EXPECT_EQ(expected, Mdir(QMX560_TARGET_M));
    EXPECT_EQ(ReadBytes(HostDir() + "/inner track \xC3\xA9t\xC3\xA9.flac"),
              Mcopy(QMX560_TARGET_M, "Music Collection/inner track \xC3\xA9t\xC3\xA9.flac"));
    for (const std::string &sName : kNames) EXPECT_EQ(ReadBytes(HostDir() + "/" + sName), Mcopy(QMX560_TARGET_M, sName)) << sName;

    // The two colliding long names got distinct short names on the player.
    ASSERT_EQ(1, QMX560_ChangeDirectory(h, QMX560_TARGET_M, 0));
    std::set<std::string> shorts;
    for (const QMX560_ENTRY &e : Files()) shorts.insert(std::string(e.szName) + e.szExt);
    EXPECT_EQ(kNames.size(), shorts.size());
}

// Names of 17 and more records: the write, rename and rename-directory streams run
// into a second packet.
TEST_F(PlayerFsTest, NamesLongerThanOnePacketOfRecords) {
    Start();
    auto longName = [](char c, size_t n) { return "long " + std::string(n, c) + " name.dat"; };
    const std::string sFile = longName('f', 200), sRenamed = longName('r', 240), sDir = longName('d', 200),
                      sDirRenamed = longName('e', 230);
    ASSERT_TRUE(Put(HostFile(sFile, 5000))) << "error " << QMX560_GetError() << "/" << QMX560_GetInternalError();
    std::vector<QMX560_ENTRY> files = Files();
    ASSERT_EQ(1u, files.size());
    EXPECT_EQ(sFile, ShownName(files[0]));
    ASSERT_EQ(1, QMX560_Rename(h, QMX560_TARGET_M, 0, sRenamed.c_str(), &files[0]));
    EXPECT_EQ(ReadBytes(HostDir() + "/" + sFile), Get(sRenamed));

    ASSERT_EQ(1, QMX560_MakeDirectory(h, QMX560_TARGET_M, "short dir"));
    QMX560_ENTRY dir = DirectoryNamed("short dir");
    ASSERT_EQ(1, QMX560_RenameDirectory(h, QMX560_TARGET_M, sDirRenamed.c_str(), &dir));
    QMX560_ENTRY renamed = DirectoryNamed(sDirRenamed);
    EXPECT_EQ(dir.dwFirstCluster, renamed.dwFirstCluster);
    ASSERT_EQ(1, QMX560_ChangeDirectory(h, QMX560_TARGET_M, static_cast<int>(renamed.dwFirstCluster)));
    EXPECT_EQ("/" + sDirRenamed, CurrentDirectory());
    // The 14-entry limit of the make-directory command is the library's to keep.
    EXPECT_EQ(0, QMX560_MakeDirectory(h, QMX560_TARGET_M, sDir.c_str()));
    if (HavePeers()) {
        ExpectFsckClean();
        EXPECT_EQ((std::vector<std::string>{sDirRenamed + "/", sRenamed}), Mdir(QMX560_TARGET_M));
    }
}

TEST_F(PlayerFsTest, PeerFilesAreListedAndUploadedByTheLibrary) {
    QMX560_NEED_PEERS();
    Start();
    (void)Files(QMX560_TARGET_S);  // the player makes S.img on first use
    const std::string sImage = Quote(Image(QMX560_TARGET_S));
    const std::string sLong = "Peer Written Name With \xC3\x84 Umlaut.bin", sPlain = "PLAIN.DAT",
                      sInner = "deeper file name.txt";
    std::string sLongPath = HostFile(sLong, 123457, 7), sPlainPath = HostFile(sPlain, 512, 8),
                sInnerPath = HostFile(sInner, 16385, 9);
    ASSERT_EQ(0, RunTool("mcopy -i " + sImage + " " + Quote(sLongPath) + " " + Quote(sPlainPath) + " ::/").nStatus);
    ASSERT_EQ(0, RunTool("mmd -i " + sImage + " '::/Peer Folder'").nStatus);
    ASSERT_EQ(0, RunTool("mcopy -i " + sImage + " " + Quote(sInnerPath) + " '::/Peer Folder/'").nStatus);

    std::vector<QMX560_ENTRY> files, dirs;
    List(QMX560_TARGET_S, &files, &dirs);
    std::set<std::string> names;
    for (const QMX560_ENTRY &e : files) names.insert(ShownName(e));
    EXPECT_EQ((std::set<std::string>{sLong, sPlain}), names);
    EXPECT_EQ(ReadBytes(sLongPath), Get(sLong, QMX560_TARGET_S));
    EXPECT_EQ(ReadBytes(sPlainPath), Get(sPlain, QMX560_TARGET_S));

    QMX560_ENTRY folder = DirectoryNamed("Peer Folder", QMX560_TARGET_S);
    ASSERT_NE(0u, folder.dwFirstCluster);
    ASSERT_EQ(1, QMX560_ChangeDirectory(h, QMX560_TARGET_S, static_cast<int>(folder.dwFirstCluster)));
    EXPECT_EQ("/Peer Folder", CurrentDirectory(QMX560_TARGET_S));
    EXPECT_EQ(ReadBytes(sInnerPath), Get(sInner, QMX560_TARGET_S));
    ExpectFsckClean(QMX560_TARGET_S);
}

}  // namespace
}  // namespace qmx560::e2e
