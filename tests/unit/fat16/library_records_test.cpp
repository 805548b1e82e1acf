// library_records_test.cpp - name records as the library builds them for a download, a
// rename and a make-directory, taken by the simulated player's volume: the names come
// out of mtools as the host gave them, colliding short names get tails, fsck.fat is clean.
#include <memory>

#include "fat16_test_util.h"
#include "filesystem/qmx560_usb_fname.h"

namespace qmx560::sim::test {
namespace {

// Takes ownership of the array that BuildNameRecords returns and copies its nCount records into a
// vector. A null result becomes an empty vector, which the tests check for before using the
// records.
std::vector<uint8_t> LibraryRecords(const char *lpszName) {
    int nCount = 0;
    std::unique_ptr<uint8_t[]> p(BuildNameRecords(0, lpszName, &nCount, 0));
    if (!p) return {};
    return std::vector<uint8_t>(p.get(), p.get() + size_t(nCount) * kSlotSize);
}

TEST_F(Fat16Test, LibraryNameRecordsGiveTheHostNames) {
    QMX560_NEED_TOOLS();
    auto v = OpenImage("M.img", 64 * kMiB);
    ASSERT_TRUE(v);
    const char *aNames[] = {"readme.txt", "README2.TXT", "LONGFILENAME.MP3", "LongFileName1.mp3", "LongFileName2.mp3",
                            "Makefile", "my song.wma", "abcdefghi.txt",
                            "C:\\music\\A rather long name that needs four entries.wma"};
    for (const char *lpsz : aNames) {
        SCOPED_TRACE(lpsz);
        const std::vector<uint8_t> r = LibraryRecords(lpsz);
        ASSERT_FALSE(r.empty());
        ASSERT_EQ(PutFile(*v, 0, r, Pattern(3000, 1)), kFatOk);
    }
    // Differs from the stored readme.txt only in case, so it has to be refused as a duplicate.
    EXPECT_EQ(PutFile(*v, 0, LibraryRecords("README.txt"), {}), kFatFileExists);
    std::vector<uint8_t> r = LibraryRecords("Renamed with a long name.txt");
    // Index 1 counts from zero in creation order, so README2.TXT is the file renamed; the listing
    // below no longer expects it.
    ASSERT_EQ(v->RenameFile(0, 1, r.data(), r.size() / 32), kFatOk);
    r = LibraryRecords("Live Recordings");
    ASSERT_FALSE(r.empty());
    // The short entry comes last, after the long-name entries, and byte 11 of it holds the
    // attributes; 0x10 marks a directory.
    r[r.size() - 32 + 11] = 0x10;
    uint32_t dwDir = 0;
    ASSERT_EQ(v->MakeDirectory(0, r.data(), r.size() / 32, &dwDir), kFatOk);
    ASSERT_EQ(PutFile(*v, dwDir, LibraryRecords("inner.mp3"), Pattern(10, 2)), kFatOk);
    std::vector<Fat16FileEntry> files;
    ASSERT_EQ(v->ListFiles(0, &files), kFatOk);
    // Nine names went in; the refused duplicate adds nothing, the rename keeps the count, and the
    // directory and its inner.mp3 are not counted.
    ASSERT_EQ(files.size(), 9u);
    for (const Fat16FileEntry &f : files) {  // all three gave LONGFILE.MP3
        if (f.wsLongName == u"LongFileName2.mp3") {
            // The name field is 8 + 3 bytes without a dot. The first file keeps LONGFILE, the
            // second takes ~1, and this third one ~2.
            EXPECT_EQ(std::string(reinterpret_cast<const char *>(f.abEntry), 11), "LONGFI~2MP3");
        }
    }
    // Let go of the volume before the external tools read the same image.
    v.reset();

    ExpectFsckClean(Path("M.img"));
    const std::string s = Mdir(Path("M.img"));
    for (const char *lpsz : {"readme.txt", "Renamed with a long name.txt", "LONGFILENAME.MP3", "LongFileName1.mp3",
                             "LongFileName2.mp3", "Makefile", "my song.wma", "abcdefghi.txt",
                             "A rather long name that needs four entries.wma", "Live Recordings"})
        EXPECT_NE(s.find(lpsz), std::string::npos) << lpsz << "\n" << s;
    EXPECT_NE(Mdir(Path("M.img"), "::Live Recordings").find("inner.mp3"), std::string::npos);
}

}  // namespace
}  // namespace qmx560::sim::test
