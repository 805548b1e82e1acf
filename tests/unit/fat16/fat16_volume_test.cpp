// fat16_volume_test.cpp - the simulated player's FAT16 volumes checked against the peer
// tools: what the engine writes is read by mtools and passes fsck.fat, what mtools
// writes is read by the engine; refusals, name tails, format, wipe, raw sectors and
// images damaged by other tools.
#include <fcntl.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <set>
#include <utility>
#include <vector>

#include "fat16_test_util.h"
#include "common/bytes.h"

namespace qmx560::sim::test {
namespace {

std::vector<uint8_t> ReadHostFile(const std::string &sPath) {
    std::ifstream f(sPath, std::ios::binary | std::ios::ate);
    std::vector<uint8_t> data(f ? static_cast<size_t>(f.tellg()) : 0);
    f.seekg(0);
    f.read(reinterpret_cast<char *>(data.data()), static_cast<std::streamsize>(data.size()));
    return data;
}

void WriteHostFile(const std::string &sPath, const std::vector<uint8_t> &data) {
    std::ofstream f(sPath, std::ios::binary);
    f.write(reinterpret_cast<const char *>(data.data()), static_cast<std::streamsize>(data.size()));
}

std::vector<std::u16string> LongNames(Fat16Volume &v, uint32_t dwDir) {
    std::vector<Fat16FileEntry> files;
    EXPECT_EQ(v.ListFiles(dwDir, &files), kFatOk);
    std::vector<std::u16string> names;
    for (const auto &f : files) names.push_back(f.wsLongName);
    return names;
}

std::string ShortOf(const Fat16FileEntry &f) { return std::string(reinterpret_cast<const char *>(f.abEntry), 11); }

TEST_F(Fat16Test, NewImagesAreSparseStandardAndClean) {
    QMX560_NEED_TOOLS();
    struct Case {
        const char *lpszName;
        uint64_t qwSize;
        uint32_t dwSectorsPerCluster;
    } aCases[] = {{"M.img", 64 * kMiB, 4}, {"S.img", 256 * kMiB, 8}, {"small.img", 4 * kMiB, 1}};
    for (const Case &c : aCases) {
        SCOPED_TRACE(c.lpszName);
        auto v = OpenImage(c.lpszName, c.qwSize);
        ASSERT_TRUE(v);
        struct stat st;
        ASSERT_EQ(stat(Path(c.lpszName).c_str(), &st), 0);
        EXPECT_EQ(static_cast<uint64_t>(st.st_size), c.qwSize);
        EXPECT_LT(static_cast<uint64_t>(st.st_blocks) * 512, c.qwSize / 8) << "image not sparse";
        Fat16Geometry g;
        ASSERT_EQ(v->Geometry(&g), kFatOk);
        EXPECT_EQ(g.dwSectorsPerCluster, c.dwSectorsPerCluster);
        EXPECT_EQ(g.dwFatCount, 2u);
        EXPECT_EQ(g.dwRootEntries, 512u);
        EXPECT_GE(g.dwClusterCount, 4085u);
        EXPECT_LE(g.dwClusterCount, 65524u);
        uint8_t ab[512];
        ASSERT_EQ(v->ReadVolumeSector(0, ab), kFatOk);
        EXPECT_EQ(ab[21], 0xF8);
        EXPECT_EQ(ab[510], 0x55);
        EXPECT_EQ(ab[511], 0xAA);
        EXPECT_EQ(std::string(reinterpret_cast<char *>(ab + 54), 8), "FAT16   ");
        ExpectFsckClean(Path(c.lpszName));
        const std::string s = Mdir(Path(c.lpszName));
        EXPECT_NE(s.find("QMX560"), std::string::npos) << s;  // the volume label
        EXPECT_NE(s.find("No files"), std::string::npos) << s;
        std::vector<Fat16FileEntry> files;
        EXPECT_EQ(v->ListFiles(0, &files), kFatOk);
        EXPECT_TRUE(files.empty());
        uint64_t qwFree = 0;
        ASSERT_EQ(v->FreeBytes(&qwFree), kFatOk);
        EXPECT_EQ(qwFree, uint64_t{g.dwClusterCount} * g.dwBytesPerCluster);
    }
}

TEST_F(Fat16Test, ReopenKeepsContentAndSize) {
    {
        auto v = OpenImage("M.img", 8 * kMiB);
        ASSERT_TRUE(v);
        ASSERT_EQ(PutFile(*v, 0, Records(u"", "KEEP    TXT"), Pattern(3000, 1)), kFatOk);
    }
    auto v = OpenImage("M.img", 64 * kMiB);  // an existing image keeps its size
    ASSERT_TRUE(v);
    EXPECT_EQ(v->ImageBytes(), 8 * kMiB);
    std::vector<uint8_t> data;
    ASSERT_EQ(GetFile(*v, 0, 0, &data), kFatOk);
    EXPECT_EQ(data, Pattern(3000, 1));
}

// Names of every shape, files of every size around the cluster size, in the root and a
// subdirectory: mtools lists the long names and copies out the same bytes.
TEST_F(Fat16Test, EngineFilesReadByMtools) {
    QMX560_NEED_TOOLS();
    auto v = OpenImage("M.img", 64 * kMiB);
    ASSERT_TRUE(v);
    Fat16Geometry g;
    ASSERT_EQ(v->Geometry(&g), kFatOk);
    const size_t bpc = g.dwBytesPerCluster;
    struct Case {
        std::u16string sLong;
        std::string s11;
        size_t nSize;
    } aCases[] = {
        {u"readme.txt", "README  TXT", 0},
        {u"", "PLAIN   TXT", 1},
        {u"LongFileName.mp3", "LONGFILEMP3", bpc},
        {u"abcdefghi.txt", "ABCDEFGHTXT", bpc + 1},  // 13 units: no terminator
        {u"A rather long name that needs four entries.wma", "ARATHE~1WMA", 5 * bpc - 1},
        {u"my song.wma", "MYSONG  WMA", 100000},
        {u"M\u00fcsik \u2013 Stra\u00dfe \u65e5\u672c.mp3", "MSIK-S~1MP3", 40000},
    };
    uint32_t nExpectIndex = 0;
    for (const Case &c : aCases) {
        SCOPED_TRACE(Utf8(c.sLong));
        uint32_t nIndex = 99;
        ASSERT_EQ(PutFile(*v, 0, Records(c.sLong, c.s11), Pattern(c.nSize, static_cast<uint32_t>(c.nSize)), &nIndex), kFatOk);
        EXPECT_EQ(nIndex, nExpectIndex++);
    }
    const std::vector<uint8_t> dirRecords = Records(u"Live Recordings", "LIVERE~1   ");
    uint32_t dwDir = 0;
    ASSERT_EQ(v->MakeDirectory(0, dirRecords.data(), dirRecords.size() / 32, &dwDir), kFatOk);
    EXPECT_GE(dwDir, 2u);
    ASSERT_EQ(PutFile(*v, dwDir, Records(u"inner track.mp3", "INNERT~1MP3"), Pattern(7777, 5)), kFatOk);
    const std::vector<uint8_t> deepRecords = Records(u"deeper", "DEEPER     ");
    uint32_t dwDeep = 0;
    ASSERT_EQ(v->MakeDirectory(dwDir, deepRecords.data(), deepRecords.size() / 32, &dwDeep), kFatOk);
    v.reset();

    const std::string sImage = Path("M.img");
    ExpectFsckClean(sImage);
    const std::string sRoot = Mdir(sImage);
    for (const Case &c : aCases) {
        const std::string sName = c.sLong.empty() ? "PLAIN" : Utf8(c.sLong);
        EXPECT_NE(sRoot.find(sName), std::string::npos) << sName << "\n" << sRoot;
        const std::string sMtoolsName = c.sLong.empty() ? "PLAIN.TXT" : Utf8(c.sLong);
        const ToolResult r = RunTool("mcopy -n -i " + Quote(sImage) + " " + Quote("::" + sMtoolsName) + " " +
                                     Quote(Path("out.bin")));
        ASSERT_EQ(r.nStatus, 0) << r.sOutput;
        EXPECT_EQ(ReadHostFile(Path("out.bin")), Pattern(c.nSize, static_cast<uint32_t>(c.nSize))) << sMtoolsName;
    }
    EXPECT_NE(sRoot.find("Live Recordings"), std::string::npos) << sRoot;
    const std::string sSub = Mdir(sImage, "::Live Recordings");
    EXPECT_NE(sSub.find("inner track.mp3"), std::string::npos) << sSub;
    EXPECT_NE(sSub.find("deeper"), std::string::npos) << sSub;
    const ToolResult r = RunTool("mcopy -n -i " + Quote(sImage) + " '::Live Recordings/inner track.mp3' " + Quote(Path("in.bin")));
    ASSERT_EQ(r.nStatus, 0) << r.sOutput;
    EXPECT_EQ(ReadHostFile(Path("in.bin")), Pattern(7777, 5));
}

// mtools writes, the engine reads: long names, bytes, directories, the path down.
// Another tool writes to the image while the volume is open, in the same clock tick
// as the engine's last write (on a kernel with coarse file times that leaves the
// tick's time, which the image's time is set to here): the engine still reads the
// image again and sees the change.
TEST_F(Fat16Test, ChangesByAnotherToolInTheSameTickAreSeen) {
    QMX560_NEED_TOOLS();
    auto v = OpenImage("M.img", 64 * kMiB);
    ASSERT_TRUE(v);
    ASSERT_EQ(PutFile(*v, 0, Records(u"first by the engine.bin", "FIRSTB~1BIN"), Pattern(3000, 1)), kFatOk);
    std::vector<Fat16FileEntry> files;
    ASSERT_EQ(v->ListFiles(0, &files), kFatOk);
    ASSERT_EQ(files.size(), 1u);
    const std::string sImage = Path("M.img");
    struct stat before;
    ASSERT_EQ(stat(sImage.c_str(), &before), 0);
    WriteHostFile(Path("peer.bin"), Pattern(5000, 2));
    const ToolResult r = RunTool("mcopy -i " + Quote(sImage) + " " + Quote(Path("peer.bin")) + " '::written by a peer.bin'");
    ASSERT_EQ(r.nStatus, 0) << r.sOutput;
    const struct timespec tick[2] = {{0, UTIME_OMIT}, {before.st_mtim.tv_sec, before.st_mtim.tv_nsec / 4000000 * 4000000}};
    ASSERT_EQ(utimensat(AT_FDCWD, sImage.c_str(), tick, 0), 0);
    ASSERT_EQ(v->ListFiles(0, &files), kFatOk);
    ASSERT_EQ(files.size(), 2u);
    EXPECT_EQ(files[1].wsLongName, u"written by a peer.bin");
    std::vector<uint8_t> back;
    ASSERT_EQ(GetFile(*v, 0, 1, &back), kFatOk);
    EXPECT_EQ(back, Pattern(5000, 2));
}

// A volume only read leaves the image as it found it, its time too; the owner hears
// of the first change once, before the image changes.
TEST_F(Fat16Test, AVolumeOnlyReadKeepsTheImagesTimeAndTheFirstChangeIsToldFirst) {
    const std::string sImage = Path("M.img");
    {
        auto v = OpenImage("M.img", 64 * kMiB);
        ASSERT_TRUE(v);
        ASSERT_EQ(PutFile(*v, 0, Records(u"kept.bin", "KEPT    BIN"), Pattern(3000, 1)), kFatOk);
    }
    const struct timespec old[2] = {{0, UTIME_OMIT}, {time(nullptr) - 3600, 123456000}};
    ASSERT_EQ(utimensat(AT_FDCWD, sImage.c_str(), old, 0), 0);
    auto mtime = [&] {
        struct stat st {};
        EXPECT_EQ(stat(sImage.c_str(), &st), 0);
        return std::pair{st.st_mtim.tv_sec, st.st_mtim.tv_nsec};
    };
    const auto before = mtime();
    std::vector<std::pair<time_t, long>> told;
    auto v = Fat16Volume::Open(sImage, 0, nullptr, nullptr, false, [&] { told.push_back(mtime()); });
    ASSERT_TRUE(v);
    std::vector<Fat16FileEntry> files;
    ASSERT_EQ(v->ListFiles(0, &files), kFatOk);
    std::vector<uint8_t> back;
    ASSERT_EQ(GetFile(*v, 0, 0, &back), kFatOk);
    uint64_t qwFree = 0;
    ASSERT_EQ(v->FreeBytes(&qwFree), kFatOk);
    EXPECT_TRUE(told.empty());
    EXPECT_EQ(mtime(), before) << "reading stamps nothing";
    ASSERT_EQ(PutFile(*v, 0, Records(u"new.bin", "NEW     BIN"), Pattern(100, 2)), kFatOk);
    ASSERT_EQ(v->DeleteFile(0, 0), kFatOk);
    EXPECT_EQ(told, (std::vector<std::pair<time_t, long>>{before})) << "told once, before the image changed";
    EXPECT_NE(mtime(), before);
}

// A count of free clusters its owner tells (the player's clean mark) answers the
// free space while FAT 1 is not read, also beside a listing of the root; one past
// the volume's clusters is not taken, and a change, or an image another tool
// changed since, counts FAT 1 again.
TEST_F(Fat16Test, AToldFreeCountAnswersUntilTheFatIsNeeded) {
    const std::string sImage = Path("M.img");
    uint64_t qwReal = 0;
    Fat16Geometry g;
    {
        auto v = OpenImage("M.img", 64 * kMiB);
        ASSERT_TRUE(v);
        ASSERT_EQ(PutFile(*v, 0, Records(u"kept.bin", "KEPT    BIN"), Pattern(30000, 1)), kFatOk);
        ASSERT_EQ(v->FreeBytes(&qwReal), kFatOk);
        ASSERT_EQ(v->Geometry(&g), kFatOk);
    }
    const uint32_t nReal = static_cast<uint32_t>(qwReal / g.dwBytesPerCluster);
    auto freeBytes = [](Fat16Volume &v) {
        uint64_t qw = 0;
        EXPECT_EQ(v.FreeBytes(&qw), kFatOk);
        return qw;
    };
    {
        auto v = Fat16Volume::Open(sImage, 0);
        ASSERT_TRUE(v);
        v->TellFreeClusters(nReal - 5);
        std::vector<Fat16FileEntry> files;
        ASSERT_EQ(v->ListFiles(0, &files), kFatOk);
        EXPECT_EQ(files.size(), 1u);
        EXPECT_EQ(freeBytes(*v), uint64_t{nReal - 5} * g.dwBytesPerCluster) << "the count told, no FAT read";
        uint32_t nKnown = 0;
        ASSERT_TRUE(v->KnownFreeClusters(&nKnown));
        EXPECT_EQ(nKnown, nReal - 5);
        // A write needs FAT 1: from then on its own count answers.
        ASSERT_EQ(PutFile(*v, 0, Records(u"new.bin", "NEW     BIN"), Pattern(100, 2)), kFatOk);
        EXPECT_EQ(freeBytes(*v), uint64_t{nReal - 1} * g.dwBytesPerCluster);
        ASSERT_TRUE(v->KnownFreeClusters(&nKnown));
        EXPECT_EQ(nKnown, nReal - 1);
        ASSERT_EQ(v->DeleteFile(0, 1), kFatOk);
    }
    {
        auto v = Fat16Volume::Open(sImage, 0);
        ASSERT_TRUE(v);
        uint32_t nKnown = 0;
        EXPECT_FALSE(v->KnownFreeClusters(&nKnown)) << "nothing known before FAT 1 is read or a count told";
        v->TellFreeClusters(g.dwClusterCount + 1);
        EXPECT_FALSE(v->KnownFreeClusters(&nKnown));
        EXPECT_EQ(freeBytes(*v), qwReal);
    }
    {
        auto v = Fat16Volume::Open(sImage, 0);
        ASSERT_TRUE(v);
        v->TellFreeClusters(3);
        // Another tool's change (its time moved): the image is read again, the count with it.
        const struct timespec later[2] = {{0, UTIME_OMIT}, {time(nullptr) + 5, 0}};
        ASSERT_EQ(utimensat(AT_FDCWD, sImage.c_str(), later, 0), 0);
        EXPECT_EQ(freeBytes(*v), qwReal);
    }
    ExpectFsckClean(sImage);
}

// An image another tool wrote a moment ago takes the engine's stamp when it is
// opened, so that its next write within the same clock tick is seen.
TEST_F(Fat16Test, AnImageWrittenInTheTickOfItsOpenIsStamped) {
    QMX560_NEED_TOOLS();
    { ASSERT_TRUE(OpenImage("M.img", 64 * kMiB)); }
    const std::string sImage = Path("M.img");
    WriteHostFile(Path("peer.bin"), Pattern(5000, 2));
    auto peer = [&](const char *lpszName) {
        const ToolResult r = RunTool("mcopy -i " + Quote(sImage) + " " + Quote(Path("peer.bin")) + " '::" + lpszName + "'");
        ASSERT_EQ(r.nStatus, 0) << r.sOutput;
        // The time of a clock tick, as a coarse clock leaves it.
        struct timespec now;
        clock_gettime(CLOCK_REALTIME, &now);
        const struct timespec tick[2] = {{0, UTIME_OMIT}, {now.tv_sec, 0}};
        ASSERT_EQ(utimensat(AT_FDCWD, sImage.c_str(), tick, 0), 0);
    };
    peer("first.bin");
    int nTold = 0;
    auto v = Fat16Volume::Open(sImage, 0, nullptr, nullptr, false, [&] { ++nTold; });
    ASSERT_TRUE(v);
    EXPECT_EQ(nTold, 1) << "the stamp is a change";
    std::vector<Fat16FileEntry> files;
    ASSERT_EQ(v->ListFiles(0, &files), kFatOk);
    ASSERT_EQ(files.size(), 1u);
    peer("second.bin");
    ASSERT_EQ(v->ListFiles(0, &files), kFatOk);
    EXPECT_EQ(files.size(), 2u);
}

TEST_F(Fat16Test, MtoolsFilesReadByEngine) {
    QMX560_NEED_TOOLS();
    { ASSERT_TRUE(OpenImage("M.img", 64 * kMiB)); }
    const std::string sImage = Path("M.img");
    WriteHostFile(Path("a.bin"), Pattern(123456, 7));
    WriteHostFile(Path("b.bin"), Pattern(10, 8));
    for (const std::string &sCmd :
         {"mcopy -i " + Quote(sImage) + " " + Quote(Path("a.bin")) + " '::Concert Live 2025.mp3'",
          "mcopy -i " + Quote(sImage) + " " + Quote(Path("b.bin")) + " ::SHORT.TXT",
          "mmd -i " + Quote(sImage) + " '::My Music'", "mmd -i " + Quote(sImage) + " '::My Music/Jazz Classics'",
          "mcopy -i " + Quote(sImage) + " " + Quote(Path("b.bin")) + " '::My Music/Jazz Classics/\u00c9t\u00e9 \u00e0 Paris.txt'"}) {
        const ToolResult r = RunTool(sCmd);
        ASSERT_EQ(r.nStatus, 0) << sCmd << "\n" << r.sOutput;
    }
    auto v = OpenImage("M.img", 64 * kMiB);
    ASSERT_TRUE(v);
    std::vector<Fat16FileEntry> files;
    ASSERT_EQ(v->ListFiles(0, &files), kFatOk);
    ASSERT_EQ(files.size(), 2u);
    EXPECT_EQ(files[0].wsLongName, u"Concert Live 2025.mp3");
    EXPECT_EQ(files[0].Size(), 123456u);
    EXPECT_EQ(ShortOf(files[1]), "SHORT   TXT");
    std::vector<uint8_t> data;
    ASSERT_EQ(GetFile(*v, 0, 0, &data), kFatOk);
    EXPECT_EQ(data, Pattern(123456, 7));
    ASSERT_EQ(GetFile(*v, 0, 1, &data), kFatOk);
    EXPECT_EQ(data, Pattern(10, 8));

    std::vector<Fat16DirEntry> dirs;
    ASSERT_EQ(v->ListDirectories(0, &dirs), kFatOk);
    ASSERT_EQ(dirs.size(), 1u);
    EXPECT_EQ(dirs[0].wsLongName, u"My Music");
    ASSERT_EQ(v->ListDirectories(dirs[0].FirstCluster(), &dirs), kFatOk);
    ASSERT_EQ(dirs.size(), 1u);
    const uint32_t dwJazz = dirs[0].FirstCluster();
    uint32_t dwParent = 0;
    EXPECT_EQ(v->FindDirectory(dwJazz, &dwParent), kFatOk);
    ASSERT_EQ(v->ListFiles(dwJazz, &files), kFatOk);
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0].wsLongName, u"\u00c9t\u00e9 \u00e0 Paris.txt");

    // The path: per level the long-name entries, then the short entry, root first.
    std::vector<uint8_t> path;
    ASSERT_EQ(v->PathTo(dwJazz, &path), kFatOk);
    ASSERT_EQ(path.size() % 32, 0u);
    std::vector<std::vector<uint8_t>> shorts;
    for (size_t o = 0; o < path.size(); o += 32)
        if (path[o + 11] != 0x0F) shorts.emplace_back(path.begin() + static_cast<std::ptrdiff_t>(o), path.begin() + static_cast<std::ptrdiff_t>(o + 32));
    ASSERT_EQ(shorts.size(), 2u);
    EXPECT_EQ(GetLE16(shorts[0].data() + 26), dwParent);
    EXPECT_EQ(GetLE16(shorts[1].data() + 26), dwJazz);
    EXPECT_EQ(path[0], 0x41);  // "My Music" fits one long-name entry
    ASSERT_EQ(v->PathTo(0, &path), kFatOk);
    EXPECT_TRUE(path.empty());
    EXPECT_EQ(v->FindDirectory(12345), kFatNotFound);
}

TEST_F(Fat16Test, NameClashesRefuseAndShortNamesGetTails) {
    QMX560_NEED_TOOLS();
    auto v = OpenImage("M.img", 64 * kMiB);
    ASSERT_TRUE(v);
    ASSERT_EQ(PutFile(*v, 0, Records(u"readme.txt", "README  TXT"), Pattern(10, 1)), kFatOk);
    ASSERT_EQ(PutFile(*v, 0, Records(u"LongFileName1.mp3", "LONGFILEMP3"), Pattern(10, 2)), kFatOk);
    struct Case {
        std::u16string sLong;
        const char *lpsz11;
        int nCode;
        const char *lpszStored;  // the short name it gets
    } aCases[] = {
        {u"readme.txt", "README  TXT", kFatFileExists, nullptr},
        {u"", "README  TXT", kFatFileExists, nullptr},
        {u"ReadMe.TXT", "README  TXT", kFatFileExists, nullptr},
        {u"LONGFILE.MP3", "LONGFILEMP3", kFatFileExists, nullptr},  // an existing short name as long name
        {u"LongFileName2.mp3", "LONGFILEMP3", kFatOk, "LONGFI~1MP3"},
        {u"LongFileName3.mp3", "LONGFILEMP3", kFatOk, "LONGFI~2MP3"},
        {u"longfi~1.mp3", "LONGFI~1MP3", kFatFileExists, nullptr},
        {u"readme.txt.bak", "README  TXT", kFatOk, "README~1TXT"},
    };
    for (const Case &c : aCases) {
        SCOPED_TRACE(Utf8(c.sLong) + " / " + c.lpsz11);
        EXPECT_EQ(PutFile(*v, 0, Records(c.sLong, c.lpsz11), Pattern(5, 3)), c.nCode);
        if (!c.lpszStored) continue;
        std::vector<Fat16FileEntry> files;
        ASSERT_EQ(v->ListFiles(0, &files), kFatOk);
        EXPECT_EQ(ShortOf(files.back()), c.lpszStored);
        EXPECT_EQ(files.back().wsLongName, c.sLong);  // the checksums were mended
    }
    // A directory's name clashes with files as well.
    const std::vector<uint8_t> dir = Records(u"readme.txt", "README  TXT");
    EXPECT_EQ(v->MakeDirectory(0, dir.data(), 2), kFatFileExists);
    v.reset();
    ExpectFsckClean(Path("M.img"));
    const std::string s = Mdir(Path("M.img"));
    for (const char *lpsz : {"LongFileName1.mp3", "LongFileName2.mp3", "LongFileName3.mp3", "readme.txt.bak"})
        EXPECT_NE(s.find(lpsz), std::string::npos) << lpsz << "\n" << s;
}

// A volume kept open follows its own changes in memory (its entries, the file
// indexes, the names and short-name tails taken); a volume that opens the image reads
// it afresh (a copy of it). Through creates into the gaps deletes leave, renames, swaps and short
// names, both see the files a model of the directory expects, and a new file gets the
// same index and short name from both: the lowest tail no other name holds.
TEST_F(Fat16Test, HeldDirectoryAgreesWithTheImageThroughDeletesAndCreates) {
    auto v = OpenImage("M.img", 8 * kMiB);
    ASSERT_TRUE(v);
    const std::vector<uint8_t> album = Records(u"album", "ALBUM      ");
    uint32_t dwDir = 0;
    ASSERT_EQ(v->MakeDirectory(0, album.data(), 2, &dwDir), kFatOk);
    // A subdirectory holds the short name TRACK.MP3 itself, so every file below gets a tail.
    const std::vector<uint8_t> keeper = Records(u"track.mp3", "TRACK   MP3");
    ASSERT_EQ(v->MakeDirectory(dwDir, keeper.data(), 2), kFatOk);
    auto text = [](const std::string &s) { return std::u16string(s.begin(), s.end()); };
    // Names of one, two and three slots.
    auto name = [&](uint32_t n) {
        const char *apszForm[] = {"t%u.mp3", "track %u.mp3", "a track with a long name %u.mp3"};
        char sz[64];
        std::snprintf(sz, sizeof sz, apszForm[n % 3], n);
        return text(sz);
    };
    std::vector<std::u16string> model;  // the long names by file index
    auto put = [&](const std::u16string &sLong) {
        uint32_t nIndex = 0;
        ASSERT_EQ(PutFile(*v, dwDir, Records(sLong, "TRACK   MP3"), Pattern(1, 1), &nIndex), kFatOk);
        ASSERT_LE(nIndex, model.size());
        model.insert(model.begin() + nIndex, sLong);
    };
    auto tailed = [](uint32_t n) {
        const std::string sTail = "~" + std::to_string(n);
        return (std::string("TRACK").substr(0, 8 - sTail.size()) + sTail + "        ").substr(0, 8) + "MP3";
    };
    auto same = [&](const char *lpszStep) {
        SCOPED_TRACE(lpszStep);
        // A copy, so that nothing touches the image the held volume keeps open.
        std::filesystem::copy_file(Path("M.img"), Path("copy.img"), std::filesystem::copy_options::overwrite_existing);
        auto copy = Fat16Volume::Open(Path("copy.img"), 0);
        ASSERT_TRUE(copy);
        std::vector<Fat16FileEntry> held, read;
        ASSERT_EQ(v->ListFiles(dwDir, &held), kFatOk);
        ASSERT_EQ(copy->ListFiles(dwDir, &read), kFatOk);
        ASSERT_EQ(held.size(), model.size());
        ASSERT_EQ(read.size(), model.size());
        for (size_t i = 0; i < held.size(); ++i) {
            EXPECT_EQ(held[i].wsLongName, model[i]) << i;
            EXPECT_EQ(held[i].nSlot, read[i].nSlot) << i;
            EXPECT_EQ(held[i].nFirstSlot, read[i].nFirstSlot) << i;
            EXPECT_EQ(std::memcmp(held[i].abEntry, read[i].abEntry, 32), 0) << i;
            EXPECT_EQ(held[i].wsLongName, read[i].wsLongName) << i;
        }
        // The next new file, on the held volume and on the copy.
        const std::vector<uint8_t> probe = Records(u"the next track.mp3", "TRACK   MP3");
        uint32_t nHeld = 0, nCopy = 0;
        ASSERT_EQ(PutFile(*v, dwDir, probe, Pattern(3, 1), &nHeld), kFatOk);
        ASSERT_EQ(PutFile(*copy, dwDir, probe, Pattern(3, 1), &nCopy), kFatOk);
        EXPECT_EQ(nHeld, nCopy);
        ASSERT_EQ(v->ListFiles(dwDir, &held), kFatOk);
        ASSERT_EQ(copy->ListFiles(dwDir, &read), kFatOk);
        ASSERT_TRUE(nHeld < held.size() && nCopy < read.size());
        EXPECT_EQ(ShortOf(held[nHeld]), ShortOf(read[nCopy]));
        EXPECT_EQ(held[nHeld].nSlot, read[nCopy].nSlot);
        std::set<std::string> taken;
        for (size_t i = 0; i < held.size(); ++i) {
            if (i == nHeld) continue;
            EXPECT_TRUE(taken.insert(ShortOf(held[i])).second) << "twice: " << ShortOf(held[i]);
        }
        uint32_t nLowest = 1;
        while (taken.count(tailed(nLowest))) ++nLowest;
        EXPECT_EQ(ShortOf(held[nHeld]), tailed(nLowest));
        ASSERT_EQ(v->DeleteFile(dwDir, nHeld), kFatOk);
    };
    for (uint32_t n = 1; n <= 130; ++n) put(name(n));
    same("130 files, tails up to ~130");
    uint32_t x = 7;
    auto pick = [&](size_t nBelow) { return static_cast<uint32_t>((x = x * 1103515245u + 12345u) / 65536 % nBelow); };
    for (int nRound = 0; nRound < 12 && !HasFailure(); ++nRound) {
        const std::string sRound = "round " + std::to_string(nRound);
        for (int k = 0; k < 6; ++k) {  // deletes anywhere, the first and last files too
            const uint32_t nIndex = k == 0 ? 0 : k == 1 ? static_cast<uint32_t>(model.size()) - 1 : pick(model.size());
            ASSERT_EQ(v->DeleteFile(dwDir, nIndex), kFatOk);
            model.erase(model.begin() + nIndex);
        }
        same((sRound + ": deleted").c_str());
        for (int k = 0; k < 4; ++k) put(name(200 + 10 * static_cast<uint32_t>(nRound) + static_cast<uint32_t>(k)));
        uint32_t nIndex = 0;
        ASSERT_EQ(v->CreateFileShort(dwDir, ("S" + std::to_string(nRound) + ".TXT").c_str(), 0x5B96, 0x6B20, 0, &nIndex),
                  kFatOk);
        ASSERT_EQ(v->EndWrite(), kFatOk);
        model.insert(model.begin() + nIndex, u"");
        same((sRound + ": created into the gaps").c_str());
        // A new name of the same form needs as many slots: the file keeps its place.
        uint32_t nRenamed = pick(model.size());
        while (model[nRenamed].empty()) nRenamed = (nRenamed + 1) % static_cast<uint32_t>(model.size());
        const uint32_t nForm = model[nRenamed][0] == u'a' ? 2 : model[nRenamed][1] == u'r' ? 1 : 0;
        const std::u16string sNew = name(600 + 3 * static_cast<uint32_t>(nRound) + nForm);
        const std::vector<uint8_t> renamed = Records(sNew, "TRACK   MP3");
        ASSERT_EQ(v->RenameFile(dwDir, nRenamed, renamed.data(), renamed.size() / 32), kFatOk);
        model[nRenamed] = sNew;
        const uint32_t nA = pick(model.size()), nB = pick(model.size());
        ASSERT_EQ(v->SwapFiles(dwDir, nA, nB), kFatOk);
        std::swap(model[nA], model[nB]);
        same((sRound + ": renamed and swapped").c_str());
    }
    v.reset();
    if (m_bTools) ExpectFsckClean(Path("M.img"));
}

TEST_F(Fat16Test, UnusableNameRecordsAreRefused) {
    QMX560_NEED_TOOLS();
    auto v = OpenImage("M.img", 64 * kMiB);
    ASSERT_TRUE(v);
    std::vector<uint8_t> outOfOrder = Records(u"A rather long name.txt", "ARATHE~1TXT");
    std::swap_ranges(outOfOrder.begin(), outOfOrder.begin() + 32, outOfOrder.begin() + 32);
    std::vector<uint8_t> noShort = Records(u"x.txt", "X       TXT");
    noShort.resize(32);
    const std::vector<std::vector<uint8_t>> aBad = {
        outOfOrder,
        noShort,
        Records(u"a/b.txt", "AB      TXT"),
        Records(u"what?.txt", "WHAT    TXT"),
        Records(u"", "A+B     TXT"),  // no long name to keep the real name: refused
        Records(u"", "        TXT"),
    };
    for (size_t i = 0; i < aBad.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(PutFile(*v, 0, aBad[i], Pattern(5, 1)), kFatInvalidName);
    }
    // With a long name, what FAT forbids in the short name is mended.
    ASSERT_EQ(PutFile(*v, 0, Records(u"a+b c.txt", "A+B C   TXT"), Pattern(5, 1)), kFatOk);
    std::vector<Fat16FileEntry> files;
    ASSERT_EQ(v->ListFiles(0, &files), kFatOk);
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(ShortOf(files[0]), "A_BC    TXT");
    // Double-byte characters pass whole (a lower-case letter as trail byte stays), but
    // what checkers refuse everywhere is mended even as a trail byte.
    ASSERT_EQ(PutFile(*v, 0, Records(u"\u30bd\u30a2.txt", "\x83\x5c\x83\x61    TXT"), {}), kFatOk);
    ASSERT_EQ(v->ListFiles(0, &files), kFatOk);
    ASSERT_EQ(files.size(), 2u);
    EXPECT_EQ(ShortOf(files[1]), "\x83\x5f\x83\x61    TXT");
    EXPECT_EQ(v->CreateFile(0, nullptr, 0, 0, nullptr), kFatInvalidName);
    v.reset();
    ExpectFsckClean(Path("M.img"));
    EXPECT_NE(Mdir(Path("M.img")).find("a+b c.txt"), std::string::npos);
}

TEST_F(Fat16Test, OldStyleShortNames) {
    QMX560_NEED_TOOLS();
    auto v = OpenImage("M.img", 64 * kMiB);
    ASSERT_TRUE(v);
    uint32_t nIndex = 9;
    ASSERT_EQ(v->CreateFileShort(0, "SONG.WMA", 0x5B96, 0x6B20, 600, &nIndex), kFatOk);
    EXPECT_EQ(nIndex, 0u);
    ASSERT_EQ(v->WriteData(Pattern(1024, 4).data(), 1024), kFatOk);  // 424 bytes of padding dropped
    ASSERT_EQ(v->EndWrite(), kFatOk);
    EXPECT_EQ(v->CreateFileShort(0, "MAKEFILE.", 0x5B96, 0x6B20, 0, &nIndex), kFatOk);
    EXPECT_EQ(v->CreateFileShort(0, "qmx560.TXT", 0x5B96, 0x6B20, 0, &nIndex), kFatOk);
    EXPECT_EQ(v->CreateFileShort(0, "song.wma", 0x5B96, 0x6B20, 0, &nIndex), kFatFileExists);
    for (const char *lpsz : {"TOOLONGNAME.TXT", ".TXT", "A.TOOL", "", "A*B.TXT"}) {
        SCOPED_TRACE(lpsz);
        EXPECT_EQ(v->CreateFileShort(0, lpsz, 0, 0, 0, &nIndex), kFatInvalidName);
    }
    ASSERT_EQ(PutFile(*v, 0, Records(u"had a long name.txt", "HADALO~1TXT"), Pattern(7, 7)), kFatOk);
    EXPECT_EQ(v->RenameFileShort(0, 3, "SHORT.TXT"), kFatOk);
    EXPECT_EQ(v->RenameFileShort(0, 3, "SONG.WMA"), kFatFileExists);
    EXPECT_EQ(v->RenameFileShort(0, 3, "NO/GOOD"), kFatInvalidName);
    std::vector<Fat16FileEntry> files;
    ASSERT_EQ(v->ListFiles(0, &files), kFatOk);
    ASSERT_EQ(files.size(), 4u);
    EXPECT_EQ(ShortOf(files[3]), "SHORT   TXT");
    EXPECT_TRUE(files[3].wsLongName.empty());
    EXPECT_EQ(files[3].Size(), 7u);
    EXPECT_EQ(ShortOf(files[0]), "SONG    WMA");
    EXPECT_EQ(files[0].Size(), 600u);
    EXPECT_EQ(GetLE16(files[0].abEntry + 24), 0x5B96);
    EXPECT_EQ(GetLE16(files[0].abEntry + 22), 0x6B20);
    EXPECT_EQ(ShortOf(files[1]), "MAKEFILE   ");
    EXPECT_EQ(ShortOf(files[2]), "QMX560  TXT");
    std::vector<uint8_t> data;
    ASSERT_EQ(GetFile(*v, 0, 0, &data), kFatOk);
    const std::vector<uint8_t> sent = Pattern(1024, 4);
    EXPECT_EQ(data, std::vector<uint8_t>(sent.begin(), sent.begin() + 600));
    v.reset();
    ExpectFsckClean(Path("M.img"));
}

// Delete, rename, swap, directories: the indexes move as the listing would show, the
// data stays, and fsck.fat finds nothing to mend after each step.
TEST_F(Fat16Test, ChangesKeepTheVolumeClean) {
    QMX560_NEED_TOOLS();
    const std::string sImage = Path("M.img");
    auto v = OpenImage("M.img", 64 * kMiB);
    ASSERT_TRUE(v);
    ASSERT_EQ(PutFile(*v, 0, Records(u"one.mp3", "ONE     MP3"), Pattern(5000, 1)), kFatOk);
    ASSERT_EQ(PutFile(*v, 0, Records(u"", "TWO     MP3"), Pattern(9000, 2)), kFatOk);
    ASSERT_EQ(PutFile(*v, 0, Records(u"three with a long name.mp3", "THREEW~1MP3"), Pattern(20000, 3)), kFatOk);
    ASSERT_EQ(PutFile(*v, 0, Records(u"four.mp3", "FOUR    MP3"), Pattern(3, 4)), kFatOk);

    // Swap: positions (and indexes) of runs of different lengths trade places.
    ASSERT_EQ(v->SwapFiles(0, 0, 2), kFatOk);
    EXPECT_EQ(LongNames(*v, 0), (std::vector<std::u16string>{u"three with a long name.mp3", u"", u"one.mp3", u"four.mp3"}));
    std::vector<uint8_t> data;
    ASSERT_EQ(GetFile(*v, 0, 2, &data), kFatOk);
    EXPECT_EQ(data, Pattern(5000, 1));
    EXPECT_EQ(v->SwapFiles(0, 1, 4), kFatFileNotExist);
    ExpectFsckClean(sImage);

    // Rename shorter: the file keeps its index; longer: it may move, data stays.
    std::vector<uint8_t> r = Records(u"3.mp3", "3       MP3");
    ASSERT_EQ(v->RenameFile(0, 0, r.data(), r.size() / 32), kFatOk);
    EXPECT_EQ(LongNames(*v, 0)[0], u"3.mp3");
    r = Records(u"Number Two, now with a much longer name.mp3", "NUMBER~1MP3");
    ASSERT_EQ(v->RenameFile(0, 1, r.data(), r.size() / 32), kFatOk);
    r = Records(u"one.mp3", "ONE     MP3");
    EXPECT_EQ(v->RenameFile(0, 0, r.data(), r.size() / 32), kFatFileExists);
    r = Records(u"ONE.mp3", "ONE     MP3");  // a change of case of its own name is allowed
    std::vector<Fat16FileEntry> files;
    ASSERT_EQ(v->ListFiles(0, &files), kFatOk);
    uint32_t nOne = 0;
    while (nOne < files.size() && files[nOne].wsLongName != u"one.mp3") ++nOne;
    ASSERT_LT(nOne, files.size());
    const uint32_t dwCluster = files[nOne].FirstCluster();
    ASSERT_EQ(v->RenameFile(0, nOne, r.data(), r.size() / 32), kFatOk);
    ASSERT_EQ(v->ListFiles(0, &files), kFatOk);
    EXPECT_EQ(files[nOne].wsLongName, u"ONE.mp3");
    EXPECT_EQ(files[nOne].FirstCluster(), dwCluster);
    EXPECT_EQ(files[nOne].Size(), 5000u);
    EXPECT_EQ(v->RenameFile(0, 9, r.data(), r.size() / 32), kFatFileNotExist);
    ExpectFsckClean(sImage);
    std::string s = Mdir(sImage);
    EXPECT_NE(s.find("Number Two, now with a much longer name.mp3"), std::string::npos) << s;
    const ToolResult out = RunTool("mcopy -n -i " + Quote(sImage) + " '::Number Two, now with a much longer name.mp3' " + Quote(Path("two.bin")));
    ASSERT_EQ(out.nStatus, 0) << out.sOutput;
    EXPECT_EQ(ReadHostFile(Path("two.bin")), Pattern(9000, 2));

    // Delete: the chain is freed, the index goes away.
    uint64_t qwBefore = 0, qwAfter = 0;
    ASSERT_EQ(v->FreeBytes(&qwBefore), kFatOk);
    ASSERT_EQ(v->ListFiles(0, &files), kFatOk);
    const size_t nFiles = files.size();
    ASSERT_EQ(v->DeleteFile(0, 0), kFatOk);
    ASSERT_EQ(v->FreeBytes(&qwAfter), kFatOk);
    EXPECT_GT(qwAfter, qwBefore);
    ASSERT_EQ(v->ListFiles(0, &files), kFatOk);
    EXPECT_EQ(files.size(), nFiles - 1);
    EXPECT_EQ(v->DeleteFile(0, 7), kFatFileNotExist);
    ExpectFsckClean(sImage);

    // Directories: make, fill, refuse to remove while not empty, rename, remove.
    r = Records(u"Podcasts", "PODCASTS   ");
    uint32_t dwDir = 0;
    ASSERT_EQ(v->MakeDirectory(0, r.data(), r.size() / 32, &dwDir), kFatOk);
    uint32_t nIndex = 0;
    ASSERT_EQ(PutFile(*v, dwDir, Records(u"episode 1.mp3", "EPISOD~1MP3"), Pattern(50000, 9), &nIndex), kFatOk);
    EXPECT_EQ(nIndex, 0u);
    // The index a new file gets is its place in the listing, directories not counted.
    std::vector<uint8_t> fill = Records(u"a name long enough for two more slots", "ANAMEL~1   ");
    ASSERT_EQ(PutFile(*v, 0, fill, {}, &nIndex), kFatOk);  // behind Podcasts: fills no hole
    ASSERT_EQ(v->ListFiles(0, &files), kFatOk);
    ASSERT_LT(nIndex, files.size());
    EXPECT_EQ(ShortOf(files[nIndex]), "ANAMEL~1   ");
    std::vector<Fat16DirEntry> dirs;
    ASSERT_EQ(v->ListDirectories(0, &dirs), kFatOk);
    ASSERT_EQ(dirs.size(), 1u);
    EXPECT_GT(files[nIndex].nSlot, dirs[0].nSlot);
    ASSERT_EQ(v->DeleteFile(0, nIndex), kFatOk);
    EXPECT_EQ(v->RemoveDirectory(0), kFatRootDir);
    EXPECT_EQ(v->RemoveDirectory(dwDir), kFatNotPermitted);
    EXPECT_EQ(v->RemoveDirectory(dwDir + 100), kFatNotFound);
    r = Records(u"Old Podcasts", "OLDPOD~1   ");
    ASSERT_EQ(v->RenameDirectory(dwDir, r.data(), r.size() / 32), kFatOk);
    EXPECT_EQ(v->RenameDirectory(0, r.data(), r.size() / 32), kFatRootDir);
    ExpectFsckClean(sImage);
    s = Mdir(sImage, "::Old Podcasts");
    EXPECT_NE(s.find("episode 1.mp3"), std::string::npos) << s;
    ASSERT_EQ(v->DeleteFile(dwDir, 0), kFatOk);
    ASSERT_EQ(v->RemoveDirectory(dwDir), kFatOk);
    EXPECT_EQ(v->FindDirectory(dwDir), kFatNotFound);
    ExpectFsckClean(sImage);
    s = Mdir(sImage);
    EXPECT_EQ(s.find("Podcasts"), std::string::npos) << s;
}

// A rename takes the times of the short entry it carries, as the player takes them
// from the entry the host hands back, and never its attribute, first cluster or size
// (a wrong one would corrupt the volume). The older short-name rename keeps the times.
TEST_F(Fat16Test, RenameTakesTheTimesAndNothingElseFromTheRecords) {
    QMX560_NEED_TOOLS();
    const std::string sImage = Path("M.img");
    auto v = OpenImage("M.img", 64 * kMiB);
    ASSERT_TRUE(v);
    ASSERT_EQ(PutFile(*v, 0, Records(u"first.mp3", "FIRST   MP3"), Pattern(5000, 1)), kFatOk);
    ASSERT_EQ(PutFile(*v, 0, Records(u"second.mp3", "SECOND  MP3"), Pattern(9000, 2)), kFatOk);
    std::vector<uint8_t> dir = Records(u"Podcasts", "PODCASTS   ");
    uint32_t dwDir = 0;
    ASSERT_EQ(v->MakeDirectory(0, dir.data(), dir.size() / 32, &dwDir), kFatOk);
    std::vector<Fat16FileEntry> files;
    ASSERT_EQ(v->ListFiles(0, &files), kFatOk);
    ASSERT_EQ(files.size(), 2u);
    const Fat16FileEntry first = files[0];
    // Records that claim another file's cluster, a huge size and other attributes.
    auto lying = [&](std::vector<uint8_t> r, uint8_t bAttr, uint16_t wWrtDate) {
        uint8_t *e = r.data() + r.size() - 32;
        e[11] = bAttr;
        e[13] = 7;
        PutLE16(e + 14, 0x1234);
        PutLE16(e + 16, 0x3A21);
        PutLE16(e + 18, 0x3A22);
        PutLE16(e + 20, 1);
        PutLE16(e + 22, 0x5DE3);  // 11:47:06
        PutLE16(e + 24, wWrtDate);
        PutLE16(e + 26, files[1].FirstCluster());
        PutLE32(e + 28, 0xFFFFFFF0u);
        return r;
    };
    auto expectTimes = [](const uint8_t *e, uint16_t wWrtDate) {
        EXPECT_EQ(e[13], 7);
        EXPECT_EQ(GetLE16(e + 14), 0x1234);
        EXPECT_EQ(GetLE16(e + 16), 0x3A21);
        EXPECT_EQ(GetLE16(e + 18), 0x3A22);
        EXPECT_EQ(GetLE16(e + 22), 0x5DE3);
        EXPECT_EQ(GetLE16(e + 24), wWrtDate);
    };
    std::vector<uint8_t> r = lying(Records(u"a new and much longer name.mp3", "ANEWAN~1MP3"), 0x11, 0x3A23);
    ASSERT_EQ(v->RenameFile(0, 0, r.data(), r.size() / 32), kFatOk);
    ASSERT_EQ(v->ListFiles(0, &files), kFatOk);
    ASSERT_EQ(files.size(), 2u);
    const Fat16FileEntry *pRenamed = &files[0];
    if (pRenamed->wsLongName != u"a new and much longer name.mp3") pRenamed = &files[1];
    ASSERT_EQ(pRenamed->wsLongName, u"a new and much longer name.mp3");
    expectTimes(pRenamed->abEntry, 0x3A23);
    EXPECT_EQ(pRenamed->abEntry[11], first.abEntry[11]);
    EXPECT_EQ(GetLE16(pRenamed->abEntry + 20), 0);
    EXPECT_EQ(pRenamed->FirstCluster(), first.FirstCluster());
    EXPECT_EQ(pRenamed->Size(), 5000u);
    const uint32_t nRenamed = static_cast<uint32_t>(pRenamed - files.data());
    std::vector<uint8_t> data;
    ASSERT_EQ(GetFile(*v, 0, nRenamed, &data), kFatOk);
    EXPECT_EQ(data, Pattern(5000, 1));
    // The short-name rename carries no times: the ones just set stay.
    ASSERT_EQ(v->RenameFileShort(0, nRenamed, "RENAMED.MP3"), kFatOk);
    ASSERT_EQ(v->ListFiles(0, &files), kFatOk);
    EXPECT_EQ(ShortOf(files[nRenamed]), "RENAMED MP3");
    expectTimes(files[nRenamed].abEntry, 0x3A23);
    EXPECT_EQ(files[nRenamed].FirstCluster(), first.FirstCluster());
    // A directory: the times given, and it stays a directory with its own cluster.
    r = lying(Records(u"Old Podcasts", "OLDPOD~1   "), 0x20, 0x3A24);
    ASSERT_EQ(v->RenameDirectory(dwDir, r.data(), r.size() / 32), kFatOk);
    std::vector<Fat16DirEntry> dirs;
    ASSERT_EQ(v->ListDirectories(0, &dirs), kFatOk);
    ASSERT_EQ(dirs.size(), 1u);
    EXPECT_EQ(dirs[0].wsLongName, u"Old Podcasts");
    expectTimes(dirs[0].abEntry, 0x3A24);
    EXPECT_EQ(dirs[0].abEntry[11], 0x10);
    EXPECT_EQ(dirs[0].FirstCluster(), dwDir);
    EXPECT_EQ(GetLE32(dirs[0].abEntry + 28), 0u);
    v.reset();
    ExpectFsckClean(sImage);
    const std::string s = Mdir(sImage);
    EXPECT_NE(s.find("RENAMED  MP3"), std::string::npos) << s;
    EXPECT_NE(s.find("Old Podcasts"), std::string::npos) << s;
    EXPECT_NE(s.find("2009-01-03"), std::string::npos) << s;  // 0x3A23
}

// A directory grows by clusters as entries arrive; the root has a fixed 512 slots.
TEST_F(Fat16Test, DirectoriesGrowAndTheRootFillsUp) {
    QMX560_NEED_TOOLS();
    auto v = OpenImage("small.img", 4 * kMiB);
    ASSERT_TRUE(v);
    const std::vector<uint8_t> dir = Records(u"", "MANY       ");
    uint32_t dwDir = 0;
    ASSERT_EQ(v->MakeDirectory(0, dir.data(), 1, &dwDir), kFatOk);
    for (int i = 0; i < 60; ++i) {  // 120 slots: several clusters of 16 slots
        const std::u16string sName = u"file number " + std::u16string(1, static_cast<char16_t>(u'A' + i % 26)) +
                                     std::u16string(1, static_cast<char16_t>(u'a' + i / 26));
        ASSERT_EQ(PutFile(*v, dwDir, Records(sName, "FILENU~1   "), Pattern(10, static_cast<uint32_t>(i))), kFatOk) << i;
    }
    std::vector<Fat16FileEntry> files;
    ASSERT_EQ(v->ListFiles(dwDir, &files), kFatOk);
    EXPECT_EQ(files.size(), 60u);
    int nRoot = 2;  // the label and MANY
    for (; nRoot < 600; ++nRoot) {
        char sz[12];
        snprintf(sz, sizeof sz, "F%07d   ", nRoot);
        const int n = PutFile(*v, 0, Records(u"", sz), {});
        if (n != kFatOk) {
            EXPECT_EQ(n, kFatTotalFileNum);
            break;
        }
    }
    EXPECT_EQ(nRoot, 512);
    v.reset();
    ExpectFsckClean(Path("small.img"));
}

TEST_F(Fat16Test, FullVolumeRefusesWith25) {
    QMX560_NEED_TOOLS();
    auto v = OpenImage("small.img", 4 * kMiB);
    ASSERT_TRUE(v);
    uint64_t qwFree = 0;
    ASSERT_EQ(v->FreeBytes(&qwFree), kFatOk);
    const std::vector<uint8_t> all = Pattern(static_cast<size_t>(qwFree), 1);
    uint32_t nIndex = 0;
    EXPECT_EQ(v->CreateFile(0, Records(u"", "HUGE    BIN").data(), 1, static_cast<uint32_t>(qwFree + 1), &nIndex),
              kFatOutOfMemory);
    ASSERT_EQ(PutFile(*v, 0, Records(u"fills it all.bin", "FILLSI~1BIN"), all), kFatOk);
    ASSERT_EQ(v->FreeBytes(&qwFree), kFatOk);
    EXPECT_EQ(qwFree, 0u);
    EXPECT_EQ(PutFile(*v, 0, Records(u"", "ONEBYTE BIN"), Pattern(1, 1)), kFatOutOfMemory);
    EXPECT_EQ(PutFile(*v, 0, Records(u"", "EMPTY   BIN"), {}), kFatOk);  // no cluster needed
    const std::vector<uint8_t> dir = Records(u"", "NEWDIR     ");
    EXPECT_EQ(v->MakeDirectory(0, dir.data(), 1), kFatOutOfMemory);
    v.reset();
    ExpectFsckClean(Path("small.img"));
    const ToolResult r = RunTool("mcopy -n -i " + Quote(Path("small.img")) + " '::fills it all.bin' " + Quote(Path("all.bin")));
    ASSERT_EQ(r.nStatus, 0) << r.sOutput;
    EXPECT_EQ(ReadHostFile(Path("all.bin")), all);
}

// A transfer cut short leaves a file of what arrived; the volume stays consistent.
TEST_F(Fat16Test, InterruptedWriteKeepsWhatArrived) {
    QMX560_NEED_TOOLS();
    auto v = OpenImage("M.img", 64 * kMiB);
    ASSERT_TRUE(v);
    const std::vector<uint8_t> data = Pattern(40000, 3);
    const std::vector<uint8_t> r = Records(u"partial.bin", "PARTIAL BIN");
    ASSERT_EQ(v->CreateFile(0, r.data(), 2, 100000, nullptr), kFatOk);
    ASSERT_EQ(v->WriteData(data.data(), data.size()), kFatOk);
    EXPECT_EQ(v->WriteRemaining(), 60000u);
    EXPECT_EQ(v->ListFiles(0, nullptr), kFatOk);  // an operation in between ends nothing it does not change
    EXPECT_TRUE(v->Writing());
    ASSERT_EQ(v->EndWrite(), kFatOk);
    EXPECT_EQ(v->WriteData(data.data(), 512), kFatInvalidParam);
    EXPECT_EQ(v->WriteRemaining(), 0u);
    ASSERT_EQ(v->OpenRead(0, 0), kFatOk);
    EXPECT_EQ(v->ReadRemaining(), 40000u);
    std::vector<uint8_t> back;
    ASSERT_EQ(GetFile(*v, 0, 0, &back), kFatOk);
    EXPECT_EQ(back, data);
    EXPECT_EQ(v->ReadRemaining(), 0u);
    v.reset();
    ExpectFsckClean(Path("M.img"));
}

TEST_F(Fat16Test, FormatAndWipeLeaveEmptyCleanVolumes) {
    QMX560_NEED_TOOLS();
    const std::string sImage = Path("M.img");
    auto v = OpenImage("M.img", 64 * kMiB);
    ASSERT_TRUE(v);
    ASSERT_EQ(PutFile(*v, 0, Records(u"gone soon.mp3", "GONESO~1MP3"), Pattern(300000, 1)), kFatOk);
    ASSERT_EQ(v->Format(), kFatOk);
    std::vector<Fat16FileEntry> files;
    ASSERT_EQ(v->ListFiles(0, &files), kFatOk);
    EXPECT_TRUE(files.empty());
    ExpectFsckClean(sImage);
    EXPECT_NE(Mdir(sImage).find("No files"), std::string::npos);

    ASSERT_EQ(PutFile(*v, 0, Records(u"gone soon.mp3", "GONESO~1MP3"), Pattern(300000, 1)), kFatOk);
    ASSERT_EQ(v->Wipe(), kFatOk);
    EXPECT_EQ(v->ListFiles(0, &files), kFatNotFormatted);
    EXPECT_EQ(v->CreateFile(0, Records(u"", "A       TXT").data(), 1, 0, nullptr), kFatNotFormatted);
    const std::vector<uint8_t> image = ReadHostFile(sImage);
    ASSERT_EQ(image.size(), 64 * kMiB);
    EXPECT_TRUE(std::all_of(image.begin(), image.end(), [](uint8_t b) { return b == 0; }));
    ASSERT_EQ(v->Format(), kFatOk);
    struct stat st;
    ASSERT_EQ(stat(sImage.c_str(), &st), 0);
    EXPECT_LT(static_cast<uint64_t>(st.st_blocks) * 512, 8 * kMiB);
    ExpectFsckClean(sImage);
    EXPECT_NE(Mdir(sImage).find("No files"), std::string::npos);
}

// An image that mkfs.fat made is used as it is.
TEST_F(Fat16Test, ImagesMadeByMkfsAreUsable) {
    QMX560_NEED_TOOLS();
    if (!HaveTool("mkfs.fat")) GTEST_SKIP() << "mkfs.fat missing";
    const std::string sImage = Path("mk.img");
    const ToolResult mk = RunTool("PATH=$PATH:/usr/sbin:/sbin mkfs.fat -F 16 -C -n OUTSIDE " + Quote(sImage) + " 65536");
    ASSERT_EQ(mk.nStatus, 0) << mk.sOutput;
    auto v = OpenImage("mk.img", 1 * kMiB);
    ASSERT_TRUE(v);
    EXPECT_EQ(v->ImageBytes(), 64 * kMiB);
    uint32_t dwDir = 0;
    const std::vector<uint8_t> dir = Records(u"Audio Books", "AUDIOB~1   ");
    ASSERT_EQ(v->MakeDirectory(0, dir.data(), 2, &dwDir), kFatOk);
    ASSERT_EQ(PutFile(*v, dwDir, Records(u"chapter one.mp3", "CHAPTE~1MP3"), Pattern(70000, 2)), kFatOk);
    v.reset();
    ExpectFsckClean(sImage);
    const ToolResult r = RunTool("mcopy -n -i " + Quote(sImage) + " '::Audio Books/chapter one.mp3' " + Quote(Path("c.bin")));
    ASSERT_EQ(r.nStatus, 0) << r.sOutput;
    EXPECT_EQ(ReadHostFile(Path("c.bin")), Pattern(70000, 2));
}

TEST_F(Fat16Test, RawSectorsOfVolumeAndMedium) {
    QMX560_NEED_TOOLS();
    auto v = OpenImage("small.img", 4 * kMiB);
    ASSERT_TRUE(v);
    ASSERT_EQ(PutFile(*v, 0, Records(u"raw view.txt", "RAWVIEW TXT"), Pattern(2000, 6)), kFatOk);
    const std::vector<uint8_t> image = ReadHostFile(Path("small.img"));
    uint8_t ab[512];
    for (uint32_t n : {0u, 1u, 77u, v->ImageSectors() - 1}) {
        ASSERT_EQ(v->ReadVolumeSector(n, ab), kFatOk);
        EXPECT_EQ(0, std::memcmp(ab, image.data() + size_t{n} * 512, 512)) << n;
    }
    EXPECT_EQ(v->ReadVolumeSector(v->ImageSectors(), ab), kFatInvalidAddress);
    EXPECT_EQ(v->ReadMediumSector(v->MediumSectors(), ab), kFatInvalidAddress);

    ASSERT_EQ(v->ReadMediumSector(0, ab), kFatOk);
    EXPECT_EQ(ab[510], 0x55);
    EXPECT_EQ(ab[511], 0xAA);
    EXPECT_EQ(ab[446 + 4], kFatPartitionType);
    EXPECT_EQ(GetLE32(ab + 446 + 8), kFatMediumVolumeStart);
    EXPECT_EQ(GetLE32(ab + 446 + 12), v->ImageSectors());
    // The whole medium, put together sector by sector, is a disk mtools reads.
    std::vector<uint8_t> medium(size_t{v->MediumSectors()} * 512);
    for (uint32_t n = 0; n < v->MediumSectors(); ++n) ASSERT_EQ(v->ReadMediumSector(n, medium.data() + size_t{n} * 512), kFatOk);
    EXPECT_EQ(0, std::memcmp(medium.data() + size_t{kFatMediumVolumeStart} * 512, image.data(), image.size()));
    WriteHostFile(Path("medium.img"), medium);
    const std::string s = Mdir(Path("medium.img") + "@@" + std::to_string(kFatMediumVolumeStart * 512));
    EXPECT_NE(s.find("raw view.txt"), std::string::npos) << s;
    if (HaveTool("sfdisk")) {
        const ToolResult r = RunTool("PATH=$PATH:/usr/sbin:/sbin sfdisk -d " + Quote(Path("medium.img")));
        EXPECT_NE(r.sOutput.find("start=          63"), std::string::npos) << r.sOutput;
        EXPECT_NE(r.sOutput.find("type=e"), std::string::npos) << r.sOutput;
    }
}

// Chains and slots that other tools (or damage) left behind are never followed blindly.
TEST_F(Fat16Test, DamagedImagesAreBounded) {
    auto v = OpenImage("M.img", 64 * kMiB);
    ASSERT_TRUE(v);
    ASSERT_EQ(PutFile(*v, 0, Records(u"loop.bin", "LOOP    BIN"), Pattern(20000, 1)), kFatOk);
    ASSERT_EQ(PutFile(*v, 0, Records(u"", "FAR     BIN"), Pattern(100, 2)), kFatOk);
    const std::vector<uint8_t> sub = Records(u"", "SUB        ");
    uint32_t dwSub = 0;
    ASSERT_EQ(v->MakeDirectory(0, sub.data(), 1, &dwSub), kFatOk);
    std::vector<Fat16FileEntry> files;
    ASSERT_EQ(v->ListFiles(0, &files), kFatOk);
    Fat16Geometry g;
    ASSERT_EQ(v->Geometry(&g), kFatOk);
    const std::string sImage = Path("M.img");
    auto poke = [&](uint64_t qwOffset, const std::vector<uint8_t> &bytes) {
        std::fstream f(sImage, std::ios::in | std::ios::out | std::ios::binary);
        f.seekp(static_cast<std::streamoff>(qwOffset));
        f.write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        f.close();
        // Damage happens between attaches: the volume is opened again to see it.
        v = Fat16Volume::Open(sImage, 64 * kMiB);
        ASSERT_TRUE(v);
    };
    auto fatEntry = [&](uint32_t c, uint16_t w) {
        for (uint32_t n = 0; n < 2; ++n)
            poke((uint64_t{g.dwReservedSectors} + n * g.dwFatSectors) * 512 + 2 * c, {static_cast<uint8_t>(w), static_cast<uint8_t>(w >> 8)});
    };
    const uint64_t qwRoot = (uint64_t{g.dwReservedSectors} + 2 * g.dwFatSectors) * 512;
    // loop.bin's second cluster points back to its first.
    const uint32_t c0 = files[0].FirstCluster();
    fatEntry(c0 + 1, static_cast<uint16_t>(c0));
    std::vector<uint8_t> data;
    EXPECT_EQ(GetFile(*v, 0, 0, &data), kFatInvalidFat);  // a loop is refused, not read round and round
    fatEntry(c0 + 1, 0xFFFF);
    fatEntry(c0, static_cast<uint16_t>(c0));  // a cluster linked to itself
    EXPECT_EQ(GetFile(*v, 0, 0, &data), kFatInvalidFat);
    fatEntry(c0, 0xFFF7);  // a bad cluster mark mid-chain
    EXPECT_EQ(GetFile(*v, 0, 0, &data), kFatInvalidFat);
    // FAR.BIN starts beyond the last cluster.
    poke(qwRoot + size_t{files[1].nSlot} * 32 + 26, {0xF0, 0xFF});
    EXPECT_EQ(v->OpenRead(0, 1), kFatInvalidFat);
    EXPECT_EQ(v->DeleteFile(0, 1), kFatOk);  // nothing of the bad chain is freed
    // The subdirectory's chain loops: listing it fails, the tree walk ends.
    fatEntry(dwSub, static_cast<uint16_t>(dwSub));
    EXPECT_EQ(v->ListFiles(dwSub, &files), kFatInvalidFat);
    EXPECT_EQ(v->FindDirectory(dwSub), kFatOk);
    EXPECT_EQ(v->FindDirectory(dwSub + 1), kFatNotFound);
    // A cluster that is no directory is not listed as one.
    EXPECT_EQ(v->ListFiles(c0 + 1, &files), kFatNotFound);
    EXPECT_EQ(v->ListFiles(0xFFFF, &files), kFatNotFound);
    // A subdirectory entry that points at the root's child again makes no endless tree.
    fatEntry(dwSub, 0xFFFF);
    std::vector<uint8_t> selfRef(32, 0);
    std::memcpy(selfRef.data(), "AGAIN      ", 11);
    selfRef[11] = 0x10;
    selfRef[26] = static_cast<uint8_t>(dwSub), selfRef[27] = static_cast<uint8_t>(dwSub >> 8);
    poke((uint64_t{g.dwFirstDataSector} + uint64_t{dwSub - 2} * g.dwSectorsPerCluster) * 512 + 64, selfRef);
    EXPECT_EQ(v->PathTo(dwSub, &data), kFatOk);
    EXPECT_EQ(v->FindDirectory(12345), kFatNotFound);
    // A boot sector overwritten: only a format helps.
    poke(0, std::vector<uint8_t>(512, 0x6F));
    EXPECT_EQ(v->ListFiles(0, &files), kFatNotFormatted);
    v.reset();
    int nCode = -1;
    v = Fat16Volume::Open(sImage, 64 * kMiB, nullptr, &nCode);
    ASSERT_TRUE(v);
    EXPECT_EQ(v->ListFiles(0, &files), kFatNotFormatted);
    ASSERT_EQ(v->Format(), kFatOk);
    EXPECT_EQ(v->ListFiles(0, &files), kFatOk);
    EXPECT_TRUE(files.empty());
}

}  // namespace
}  // namespace qmx560::sim::test

namespace qmx560::sim::test {
namespace {

// Random damage to the FATs, the root and the first clusters of a populated volume:
// every operation still ends, within its bounds, whatever it answers.
TEST_F(Fat16Test, RandomDamageNeverHangsOrOverruns) {
    const std::string sImage = Path("small.img");
    {
        auto v = OpenImage("small.img", 4 * kMiB);
        ASSERT_TRUE(v);
        uint32_t dwDir = 0;
        const std::vector<uint8_t> dir = Records(u"a directory", "ADIREC~1   ");
        ASSERT_EQ(v->MakeDirectory(0, dir.data(), dir.size() / 32, &dwDir), kFatOk);
        for (uint32_t i = 0; i < 12; ++i) {
            const std::u16string sName = u"file " + std::u16string(1, static_cast<char16_t>(u'a' + i)) + u" with a long name";
            ASSERT_EQ(PutFile(*v, i % 2 ? dwDir : 0, Records(sName, "FILE~1     "), Pattern(700 * i, i)), kFatOk);
        }
    }
    const std::vector<uint8_t> clean = ReadHostFile(sImage);
    Fat16Geometry g;
    {
        auto v = OpenImage("small.img", 4 * kMiB);
        ASSERT_EQ(v->Geometry(&g), kFatOk);
    }
    const size_t nArea = (size_t{g.dwFirstDataSector} + 64) * 512;  // boot sector excluded below
    for (uint32_t nSeed = 1; nSeed <= 60; ++nSeed) {
        SCOPED_TRACE(nSeed);
        std::vector<uint8_t> image = clean;
        const std::vector<uint8_t> noise = Pattern(4096, nSeed);
        for (size_t i = 0; i + 3 < noise.size() && i < 40 * 4; i += 4) {
            const size_t nAt = 512 + (GetLE32(noise.data() + i) % (nArea - 512));
            image[nAt] = noise[i + 3];
        }
        WriteHostFile(sImage, image);
        auto v = Fat16Volume::Open(sImage, 4 * kMiB);
        ASSERT_TRUE(v);
        std::vector<uint8_t> slots, data;
        std::vector<Fat16FileEntry> files;
        std::vector<Fat16DirEntry> dirs;
        v->ReadSlots(0, &slots);
        v->ListDirectories(0, &dirs);
        std::vector<uint32_t> aDirs{0};
        for (const auto &d : dirs) aDirs.push_back(d.FirstCluster());
        for (uint32_t dwDir : aDirs) {
            v->ListFiles(dwDir, &files);
            for (uint32_t n = 0; n < files.size(); ++n) GetFile(*v, dwDir, n, &data);
            v->PathTo(dwDir, &slots);
            PutFile(*v, dwDir, Records(u"new after damage.bin", "NEWAFT~1BIN"), Pattern(5000, nSeed));
            const std::vector<uint8_t> r = Records(u"renamed after damage", "RENAME~1   ");
            v->RenameFile(dwDir, 0, r.data(), r.size() / 32);
            v->SwapFiles(dwDir, 0, 1);
            v->DeleteFile(dwDir, 1);
            v->RemoveDirectory(dwDir);
        }
        uint64_t qwFree = 0;
        v->FreeBytes(&qwFree);
        EXPECT_LE(qwFree, uint64_t{g.dwClusterCount} * g.dwBytesPerCluster);
    }
}

// A rename finds its clashes and its tail without counting the entry's own names: a
// file renamed to its own name, or in case only, keeps its short name and its place;
// another file's name is refused; and what the engine keeps of the directory after
// the renames is what a fresh reading of the image finds.
TEST_F(Fat16Test, RenameToItsOwnNameKeepsItsTailAndPlace) {
    QMX560_NEED_TOOLS();
    const std::string sImage = Path("M.img");
    auto v = OpenImage("M.img", 64 * kMiB);
    ASSERT_TRUE(v);
    for (const char16_t *lpName : {u"Track number one.mp3", u"Track number two.mp3", u"Track number three.mp3"})
        ASSERT_EQ(PutFile(*v, 0, Records(lpName, "TRACKN~1MP3"), Pattern(100, 1)), kFatOk);
    std::vector<Fat16FileEntry> files;
    ASSERT_EQ(v->ListFiles(0, &files), kFatOk);
    ASSERT_EQ(files.size(), 3u);
    ASSERT_EQ(ShortOf(files[1]), "TRACKN~2MP3");
    struct Case {
        const char16_t *lpName;
        int nResult;
        const char *lpszShort;  // what file 1 holds after it
    } cases[] = {
        {u"Track number two.mp3", kFatOk, "TRACKN~2MP3"},
        {u"TRACK NUMBER TWO.MP3", kFatOk, "TRACKN~2MP3"},
        {u"track number one.mp3", kFatFileExists, "TRACKN~2MP3"},
        {u"trackn~3.mp3", kFatFileExists, "TRACKN~2MP3"},
    };
    for (const Case &c : cases) {
        std::vector<uint8_t> r = Records(c.lpName, "TRACKN~1MP3");
        EXPECT_EQ(v->RenameFile(0, 1, r.data(), r.size() / 32), c.nResult) << std::string(c.lpName, c.lpName + 5);
        ASSERT_EQ(v->ListFiles(0, &files), kFatOk);
        ASSERT_EQ(files.size(), 3u);
        EXPECT_EQ(ShortOf(files[1]), c.lpszShort);
    }
    EXPECT_EQ(files[1].wsLongName, u"TRACK NUMBER TWO.MP3");
    // A longer name moves the entry behind the others, with its tail.
    std::vector<uint8_t> r = Records(u"Track number two (live).mp3", "TRACKN~1MP3");
    ASSERT_EQ(v->RenameFile(0, 1, r.data(), r.size() / 32), kFatOk);
    // A new file takes the lowest tail no name holds: the engine's index followed the renames.
    ASSERT_EQ(PutFile(*v, 0, Records(u"Track number four.mp3", "TRACKN~1MP3"), Pattern(100, 4)), kFatOk);
    ASSERT_EQ(v->ListFiles(0, &files), kFatOk);
    std::vector<std::string> kept;
    for (const Fat16FileEntry &f : files) kept.push_back(ShortOf(f) + std::string(f.wsLongName.begin(), f.wsLongName.end()));
    v.reset();
    auto fresh = OpenImage("M.img", 64 * kMiB);
    ASSERT_TRUE(fresh);
    ASSERT_EQ(fresh->ListFiles(0, &files), kFatOk);
    std::vector<std::string> read;
    for (const Fat16FileEntry &f : files) read.push_back(ShortOf(f) + std::string(f.wsLongName.begin(), f.wsLongName.end()));
    EXPECT_EQ(kept, read);
    EXPECT_EQ(read, (std::vector<std::string>{"TRACKN~1MP3Track number one.mp3", "TRACKN~4MP3Track number four.mp3",
                                              "TRACKN~3MP3Track number three.mp3",
                                              "TRACKN~2MP3Track number two (live).mp3"}));
    ExpectFsckClean(sImage);
}

}  // namespace
}  // namespace qmx560::sim::test
