// files_test.cpp - files end to end against the simulated player: download and
// upload of every size that matters on both sides of firmware 1.3, the new file's
// index, delete, rename and replace in both dialects, and the refusals a user meets
// (unknown index, a name already there, a file that does not fit).
#include <unistd.h>

#include <string>
#include <vector>

#include "e2e_fs.h"

namespace qmx560::e2e {
namespace {

// ---- transfers ----

struct TransferCase {
    const char *lpszFirmware;
    size_t nSize;
};

class TransferTest : public PlayerFsTest, public ::testing::WithParamInterface<TransferCase> {};

// Sends one pattern file and checks it three ways: the listing's name and size, the bytes uploaded
// back through the library, and, when the tools are present, the bytes mcopy reads from the image.
// The last check does not go through the library, so an error that cancels out between download
// and upload still shows.
TEST_P(TransferTest, RoundTripGivesTheSameBytes) {
    const TransferCase &c = GetParam();
    Start(c.lpszFirmware);
    // The size doubles as the pattern's seed, so a case's data depends on its size in content as
    // well as length.
    std::string sPath = HostFile("DATA.BIN", c.nSize, static_cast<uint32_t>(c.nSize));
    ASSERT_TRUE(Put(sPath)) << "error " << QMX560_GetError() << "/" << QMX560_GetInternalError();
    std::vector<QMX560_ENTRY> files = Files();
    ASSERT_EQ(1u, files.size());
    EXPECT_EQ("DATA.BIN", ShownName(files[0]));
    EXPECT_EQ(c.nSize, files[0].dwFileSize);
    bool bOk = false;
    EXPECT_EQ(ReadBytes(sPath), Get("DATA.BIN", QMX560_TARGET_M, &bOk));
    EXPECT_TRUE(bOk);
    if (HavePeers()) {
        ExpectFsckClean();
        EXPECT_EQ(ReadBytes(sPath), Mcopy(QMX560_TARGET_M, "DATA.BIN"));
    }
}

// Crosses three firmware versions with six sizes, 18 cases in all. The sizes include the empty
// file, both sides of a 512-byte boundary (511 and 512), one byte over 16 KiB (16385) and a file
// of several MiB with an odd tail.
std::vector<TransferCase> TransferCases() {
    std::vector<TransferCase> cases;
    for (const char *lpszFirmware : {"1.29", "1.3", "1.43"})
        for (size_t nSize : {size_t{0}, size_t{1}, size_t{511}, size_t{512}, size_t{16385}, 5 * kMiB + 3})
            cases.push_back({lpszFirmware, nSize});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(SizesAndDialects, TransferTest, ::testing::ValuesIn(TransferCases()),
                         [](const ::testing::TestParamInfo<TransferCase> &info) {
                             std::string s = std::string("fw") + info.param.lpszFirmware + "_" +
                                             std::to_string(info.param.nSize);
                             // Test names may hold only letters, digits and underscores, so
                             // "fw1.29_512" becomes "fw1_29_512".
                             for (char &ch : s) if (ch == '.') ch = '_';
                             return s;
                         });

// ---- the new file's index ----

// The index line of every progress window shown.
int RecordIndex(void *lpContext, const QMX560_WINDOW_EVENT *lpEvent) {
    if (lpEvent->nKind == QMX560_WINDOW_EVENT_CREATED && lpEvent->nTemplateId == 1009)
        static_cast<std::vector<std::string> *>(lpContext)->push_back(lpEvent->lpszIndex ? lpEvent->lpszIndex : "");
    return 0;
}

class IndexTest : public PlayerFsTest, public ::testing::WithParamInterface<const char *> {};

// The index shown during a download has to match the place the file then takes in the listing.
// Three files on an empty player give 0, 1 and 2. Deleting the first may free a place, so the
// fourth file's index is compared with a fresh listing rather than a fixed number.
TEST_P(IndexTest, NewFileIndexIsItsPlaceInTheListing) {
    Start(GetParam());
    std::vector<std::string> shown;
    QMX560_SetWindowCallback(RecordIndex, &shown);
    for (const char *lpszName : {"A.TXT", "B.TXT", "C.TXT"}) ASSERT_TRUE(Put(HostFile(lpszName, 100)));
    EXPECT_EQ((std::vector<std::string>{"0", "1", "2"}), shown);
    ASSERT_EQ(1, QMX560_Delete(nullptr, h, QMX560_TARGET_M, 0, "A.TXT"));
    // Drops the indexes already checked, so the size check below counts only the window for D.TXT.
    shown.clear();
    ASSERT_TRUE(Put(HostFile("D.TXT", 100)));
    // The callback was given the address of a local vector, so it is removed before that vector
    // goes out of scope.
    QMX560_SetWindowCallback(nullptr, nullptr);
    ASSERT_EQ(1u, shown.size());
    EXPECT_EQ(std::to_string(IndexOf("D.TXT")), shown[0]);
}

INSTANTIATE_TEST_SUITE_P(Dialects, IndexTest, ::testing::Values("1.29", "1.43"),
                         [](const auto &info) { return std::string(info.param).replace(1, 1, "_"); });

// ---- delete, rename, replace ----

TEST_F(PlayerFsTest, ReplaceSwapsPlacesRenameKeepsBytesDeleteRemoves) {
    for (const char *lpszFirmware : {"1.29", "1.43"}) {
        SCOPED_TRACE(lpszFirmware);
        // The framework has already run SetUp once, so each round discards that state and begins
        // with a fresh scratch folder and a null handle. Without this the second firmware would
        // meet the first one's files.
        TearDown();
        SetUp();
        Start(lpszFirmware);
        std::string sOne = HostFile("ONE.TXT", 1000, 1), sTwo = HostFile("TWO.TXT", 2000, 2),
                    sThree = HostFile("THREE.TXT", 3000, 3);
        for (const std::string &s : {sOne, sTwo, sThree}) ASSERT_TRUE(Put(s));

        // Exchanges the first and third entries: ONE, TWO, THREE is then listed as THREE, TWO,
        // ONE.
        ASSERT_EQ(1, QMX560_Replace(h, QMX560_TARGET_M, 0, 2));
        std::vector<QMX560_ENTRY> files = Files();
        ASSERT_EQ(3u, files.size());
        EXPECT_EQ("THREE.TXT", ShownName(files[0]));
        EXPECT_EQ("TWO.TXT", ShownName(files[1]));
        EXPECT_EQ("ONE.TXT", ShownName(files[2]));

        // The newer rename keeps a long name; the older one stores the short name only. A
        // name that needs more slots than the old one had moves the file to a new place.
        ASSERT_EQ(1, QMX560_Rename(h, QMX560_TARGET_M, 1, "second file.txt", &files[1]))
            << QMX560_GetError() << "/" << QMX560_GetInternalError();
        // This compares text, not numbers: "1.29" sorts before "1.3" because '2' is less than '3',
        // and "1.43" sorts after it.
        const bool bLong = std::string(lpszFirmware) >= "1.3";
        // The short form drops the space, turns to capitals and keeps eight characters: "second
        // file" gives SECONDFI.
        const std::string sRenamed = bLong ? "second file.txt" : "SECONDFI.TXT";
        EXPECT_EQ(-1, IndexOf("TWO.TXT"));
        EXPECT_EQ(ReadBytes(sTwo), Get(sRenamed));
        // The file keeps its times; from 1.3 the rename hands the entry back, and a
        // time put into it is the one the player keeps (its place and size are not).
        const int nRenamed = IndexOf(sRenamed);
        // Stops here on -1, which would turn into a huge subscript in the cast below.
        ASSERT_GE(nRenamed, 0);
        QMX560_ENTRY renamed = Files()[static_cast<size_t>(nRenamed)];
        EXPECT_EQ(files[1].wWrtDate, renamed.wWrtDate);
        EXPECT_EQ(files[1].wWrtTime, renamed.wWrtTime);
        if (bLong) {
            QMX560_ENTRY dated = renamed;
            // Packed as in a FAT entry: 29 years after 1980, month 1, day 3.
            dated.wWrtDate = 0x3A23;  // 2009-01-03 11:47:06
            // Hour 11, minute 47 and 3 units of two seconds.
            dated.wWrtTime = 0x5DE3;
            // The cluster and size are deliberately wrong; the checks below expect 2000 bytes and
            // the old content, so neither may reach the stored entry.
            dated.dwFirstCluster = 0;
            dated.dwFileSize = 1;
            // Renaming a file to the name it already has must succeed and not be refused as a
            // duplicate.
            ASSERT_EQ(1, QMX560_Rename(h, QMX560_TARGET_M, nRenamed, sRenamed.c_str(), &dated));
            ASSERT_EQ(nRenamed, IndexOf(sRenamed));
            renamed = Files()[static_cast<size_t>(nRenamed)];
            EXPECT_EQ(0x3A23, renamed.wWrtDate);
            EXPECT_EQ(0x5DE3, renamed.wWrtTime);
            EXPECT_EQ(2000u, renamed.dwFileSize);
            EXPECT_EQ(ReadBytes(sTwo), Get(sRenamed));
        }

        // Looked up again, because the rename may have moved a file and shifted the indexes.
        const int nThree = IndexOf("THREE.TXT");
        ASSERT_EQ(1, QMX560_Delete(nullptr, h, QMX560_TARGET_M, nThree, "THREE.TXT"));
        files = Files();
        ASSERT_EQ(2u, files.size());
        EXPECT_EQ(-1, IndexOf("THREE.TXT"));
        EXPECT_EQ(ReadBytes(sOne), Get("ONE.TXT"));
        EXPECT_EQ(ReadBytes(sTwo), Get(sRenamed));
        if (HavePeers()) ExpectFsckClean();
    }
}

// On firmware 1.29 a download stores a short name: "a long name.text" loses its spaces and is cut
// to eight and three characters, ALONGNAM.TEX. Later calls must use that stored name to find the
// file.
TEST_F(PlayerFsTest, OlderDialectStoresShortNamesOnly) {
    Start("1.29");
    std::string sMakefile = HostFile("Makefile", 10, 4), sLong = HostFile("a long name.text", 20, 5);
    ASSERT_TRUE(Put(sMakefile));
    ASSERT_TRUE(Put(sLong));
    std::vector<QMX560_ENTRY> files = Files();
    ASSERT_EQ(2u, files.size());
    EXPECT_EQ("MAKEFILE", ShownName(files[0]));
    EXPECT_EQ("ALONGNAM.TEX", ShownName(files[1]));
    EXPECT_EQ(ReadBytes(sLong), Get("ALONGNAM.TEX"));
    if (HavePeers()) ExpectFsckClean();
}

TEST_F(PlayerFsTest, UploadModesDeliverTheBytesAndAnUnknownModeSendsNothing) {
    Start();
    std::string sPath = HostFile("TRACK.MVF", 40000);
    ASSERT_TRUE(Put(sPath));
    // Both modes are expected to hand over the stored bytes unchanged, even into a file named
    // .wav.
    for (int nMode : {QMX560_UPLOAD_MVF, QMX560_UPLOAD_ADPCM}) {
        std::string sOut = HostDir() + "/mode" + std::to_string(nMode) + ".wav";
        EXPECT_EQ(1, QMX560_Upload(nullptr, h, QMX560_TARGET_M, 0, sOut.c_str(), nullptr, 40000, nMode));
        EXPECT_EQ(ReadBytes(sPath), ReadBytes(sOut)) << nMode;
    }
    std::string sOut = HostDir() + "/mode3.bin";
    EXPECT_EQ(0, QMX560_Upload(nullptr, h, QMX560_TARGET_M, 0, sOut.c_str(), nullptr, 40000, 3));
    EXPECT_EQ(QMX560USB_ERR_UNSUPPORTED, QMX560_GetError());
    EXPECT_FALSE(Exists(sOut));
    // A normal upload after the refused mode shows that the player is still in step with the
    // library.
    EXPECT_EQ(ReadBytes(sPath), Get("TRACK.MVF"));
}

// ---- refusals ----


class RefusalTest : public PlayerFsTest, public ::testing::WithParamInterface<const char *> {
protected:
    // The call under test runs while the arguments are evaluated, so the error codes read here are
    // the ones it left.
    void ExpectRefused(int nResult, int nError, int nInternal) {
        EXPECT_EQ(0, nResult);
        EXPECT_EQ(nError, QMX560_GetError());
        EXPECT_EQ(nInternal, QMX560_GetInternalError());
        // Clears the error so that the next check cannot pass on a code left over from this one.
        QMX560_SetError(0);
    }
};

// Runs each refusal against a player holding two files, so indexes 7 and 9 do not exist. No
// refusal may change the listing, since the later steps and the final checks rely on DUP.TXT at 0
// and OTHER.TXT at 1.
TEST_P(RefusalTest, UnknownIndexExistingNameAndNoRoom) {
    Start(GetParam());
    std::string sPath = HostFile("DUP.TXT", 100);
    ASSERT_TRUE(Put(sPath));
    ASSERT_TRUE(Put(HostFile("OTHER.TXT", 100, 2)));
    std::vector<QMX560_ENTRY> files = Files();
    ASSERT_EQ(2u, files.size());
    std::string sOut = HostDir() + "/out.bin";

    ExpectRefused(QMX560_Upload(nullptr, h, QMX560_TARGET_M, 7, sOut.c_str(), nullptr, 100, 0),
                  QMX560USB_ERR_INTERNAL, QMX560INT_ERR_FILE_NOT_EXIST);
    EXPECT_FALSE(Exists(sOut));
    ExpectRefused(QMX560_Delete(nullptr, h, QMX560_TARGET_M, 7, "x"), QMX560USB_ERR_INTERNAL,
                  QMX560INT_ERR_FILE_NOT_EXIST);
    ExpectRefused(QMX560_Rename(h, QMX560_TARGET_M, 7, "NEW.TXT", &files[0]), QMX560USB_ERR_INTERNAL,
                  QMX560INT_ERR_FILE_NOT_EXIST);
    ExpectRefused(QMX560_Replace(h, QMX560_TARGET_M, 0, 9), QMX560USB_ERR_INTERNAL, QMX560INT_ERR_FILE_NOT_EXIST);

    // Sends the same host file again, so its name is already taken on the player.
    ExpectRefused(QMX560_Download(nullptr, h, QMX560_TARGET_M, sPath.c_str()), QMX560USB_ERR_INTERNAL,
                  QMX560INT_ERR_FILE_EXIST);
    ExpectRefused(QMX560_Rename(h, QMX560_TARGET_M, 1, "DUP.TXT", &files[1]), QMX560USB_ERR_INTERNAL,
                  QMX560INT_ERR_FILE_EXIST);

    // 70 MiB do not fit the 64 MiB of "M": the device refuses with 25, the library says disk full.
    std::string sBig = HostDir() + "/BIG.BIN";
    // Extends an empty file to 73,400,320 bytes without writing any data, which is enough because
    // only the size matters for this refusal.
    ASSERT_EQ(0, ::truncate(HostFile("BIG.BIN", 0).c_str(), static_cast<off_t>(70 * kMiB)));
    ExpectRefused(QMX560_Download(nullptr, h, QMX560_TARGET_M, sBig.c_str()), QMX560USB_ERR_DISKFULL,
                  QMX560INT_ERR_OUT_OF_MEMORY);

    // Nothing of it was left behind, and the player still answers in step.
    files = Files();
    ASSERT_EQ(2u, files.size());
    EXPECT_EQ("DUP.TXT", ShownName(files[0]));
    EXPECT_EQ("OTHER.TXT", ShownName(files[1]));
    EXPECT_EQ(ReadBytes(sPath), Get("DUP.TXT"));
}

INSTANTIATE_TEST_SUITE_P(Dialects, RefusalTest, ::testing::Values("1.29", "1.43"),
                         [](const auto &info) { return std::string(info.param).replace(1, 1, "_"); });

}  // namespace
}  // namespace qmx560::e2e
