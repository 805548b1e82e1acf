// e2e_fs.cpp - the fixture of the file-system end-to-end tests (see e2e_fs.h).
#include "e2e_fs.h"

#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>

namespace qmx560::e2e {

// The shell lookup runs once per process, because the result sits in a function-local static. The
// && chain gives status 0 only when all four tools are found, so one absent tool counts as having
// none.
bool HavePeers() {
    static const bool bHave = RunTool("command -v mdir && command -v mcopy && command -v mmd && command -v fsck.fat")
                                  .nStatus == 0;
    return bHave;
}

void PlayerFsTest::SetUp() {
    char szTemplate[] = "/tmp/qmx560-e2e-fs-XXXXXX";
    // mkdtemp writes the unique suffix over the X's in place, so the template must be a writable
    // array and not a string literal.
    ASSERT_NE(mkdtemp(szTemplate), nullptr);
    m_sDir = szTemplate;
    std::filesystem::create_directories(HostDir());
}

// The handle is closed and freed while the simulation is still installed. Resetting h to null lets
// a test call TearDown by hand and the framework call it again without closing the same handle
// twice.
void PlayerFsTest::TearDown() {
    if (h != nullptr) {
        QMX560_Close(h);
        QMX560_Free(h);
        h = nullptr;
    }
    QMX560SIM_Uninstall();
    std::error_code error;
    // The error_code overload reports a failed removal through its argument instead of throwing
    // out of the teardown.
    std::filesystem::remove_all(m_sDir, error);
}

// The simulated player has to be attached before the library starts and opens it. A failed ASSERT
// here leaves only this function, not the test that called it.
void PlayerFsTest::Start(const char *lpszFirmware) {
    ASSERT_EQ(1, QMX560SIM_Install(602, 0));
    ASSERT_EQ(1, QMX560SIM_AttachPlayer(0x11BB, 0x9003, kUniqueId, MediaDir().c_str(), lpszFirmware));
    QMX560_StartDLL();
    ASSERT_EQ(1, QMX560_Open(&h)) << "error " << QMX560_GetError();
}

// Only QMX560_Close comes first, without QMX560_Free, so h still holds its old value when
// QMX560_Open receives it.
void PlayerFsTest::Reopen() {
    QMX560_Close(h);
    ASSERT_EQ(1, QMX560_Open(&h)) << "error " << QMX560_GetError();
}

std::string PlayerFsTest::HostFile(const std::string &sName, size_t nSize, uint32_t nSeed) {
    std::string sPath = HostDir() + "/" + sName;
    EXPECT_TRUE(WriteBytes(sPath, Pattern(nSize, nSeed))) << sPath;
    return sPath;
}

// The place of an entry in the returned vector is the index that upload, delete, rename and
// replace take, so the order must not be changed here.
std::vector<QMX560_ENTRY> PlayerFsTest::Files(int nTarget, QMX560_DRIVEINFO *lpInfo) {
    std::vector<QMX560_ENTRY> files(512);
    // Goes in as the room in the array, 512 entries, and is read back as the number of files
    // listed.
    int nCount = static_cast<int>(files.size());
    QMX560_DRIVEINFO info{};
    EXPECT_EQ(1, QMX560_Refresh(h, nTarget, &info, files.data(), &nCount)) << "error " << QMX560_GetError();
    // A negative count is raised to 0 first, since casting it to size_t would ask for an enormous
    // vector.
    files.resize(static_cast<size_t>(std::max(nCount, 0)));
    if (lpInfo != nullptr) *lpInfo = info;
    return files;
}

void PlayerFsTest::List(int nTarget, std::vector<QMX560_ENTRY> *lpFiles, std::vector<QMX560_ENTRY> *lpDirs,
                        QMX560_DRIVEINFO *lpInfo) {
    lpFiles->assign(512, QMX560_ENTRY{});
    lpDirs->assign(512, QMX560_ENTRY{});
    int nFiles = 512, nDirs = 512;
    QMX560_DRIVEINFO info{};
    EXPECT_EQ(1, QMX560_RefreshEx(h, nTarget, &info, lpFiles->data(), &nFiles, lpDirs->data(), &nDirs))
        << "error " << QMX560_GetError();
    lpFiles->resize(static_cast<size_t>(std::max(nFiles, 0)));
    lpDirs->resize(static_cast<size_t>(std::max(nDirs, 0)));
    if (lpInfo != nullptr) *lpInfo = info;
}

// Each call lists the directory afresh, so the index is right only until the next operation that
// moves or removes a file.
int PlayerFsTest::IndexOf(const std::string &sName, int nTarget) {
    std::vector<QMX560_ENTRY> files = Files(nTarget);
    for (size_t i = 0; i < files.size(); ++i)
        if (ShownName(files[i]) == sName) return static_cast<int>(i);
    return -1;
}

QMX560_ENTRY PlayerFsTest::DirectoryNamed(const std::string &sName, int nTarget) {
    std::vector<QMX560_ENTRY> files, dirs;
    List(nTarget, &files, &dirs);
    for (const QMX560_ENTRY &d : dirs)
        if (ShownName(d) == sName) return d;
    return QMX560_ENTRY{};
}

bool PlayerFsTest::Put(const std::string &sPath, int nTarget) {
    return QMX560_Download(nullptr, h, nTarget, sPath.c_str()) == 1;
}

// Finds the file by its shown name, then uploads it by its listing position with the size from the
// same listing. The bytes are returned even when the upload fails, so a caller that cares passes
// lpbOk. A name that is not listed records a test failure and returns no bytes.
Bytes PlayerFsTest::Get(const std::string &sName, int nTarget, bool *lpbOk) {
    if (lpbOk != nullptr) *lpbOk = false;
    std::vector<QMX560_ENTRY> files = Files(nTarget);
    for (size_t i = 0; i < files.size(); ++i) {
        if (ShownName(files[i]) != sName) continue;
        std::string sOut = HostDir() + "/upload.bin";
        int nOk = QMX560_Upload(nullptr, h, nTarget, static_cast<int>(i), sOut.c_str(), nullptr, files[i].dwFileSize,
                                QMX560_UPLOAD_PLAIN);
        if (lpbOk != nullptr) *lpbOk = nOk == 1;
        Bytes data = ReadBytes(sOut);
        // The output name is the same for each call, so it is removed to keep a later failed
        // upload from returning these bytes.
        std::remove(sOut.c_str());
        return data;
    }
    ADD_FAILURE() << "no file " << sName;
    return {};
}

std::string PlayerFsTest::CurrentDirectory(int nTarget) {
    char szPath[1024] = {};
    EXPECT_EQ(1, QMX560_GetCurrentDirectory(h, nTarget, szPath, sizeof szPath)) << "error " << QMX560_GetError();
    return szPath;
}

void PlayerFsTest::ExpectFsckClean(int nTarget) { qmx560::test::ExpectFsckClean(Image(nTarget)); }

std::vector<std::string> PlayerFsTest::Mdir(int nTarget, const std::string &sFolder) {
    ToolResult r = RunTool("mdir -/ -b -i " + Quote(Image(nTarget)) + " " + Quote("::/" + sFolder));
    EXPECT_EQ(0, r.nStatus) << r.sOutput;
    std::vector<std::string> lines;
    size_t nPos = 0;
    while (nPos < r.sOutput.size()) {
        size_t nEnd = r.sOutput.find('\n', nPos);
        // The last line may lack a newline; it then ends at the end of the output.
        if (nEnd == std::string::npos) nEnd = r.sOutput.size();
        std::string line = r.sOutput.substr(nPos, nEnd - nPos);
        // Keeps only lines that start with the image prefix and cuts its three characters:
        // "::/A.TXT" becomes "A.TXT".
        if (line.rfind("::/", 0) == 0) lines.push_back(line.substr(3));
        nPos = nEnd + 1;
    }
    // Sorted, so that a comparison does not depend on the order of entries in the directory.
    std::sort(lines.begin(), lines.end());
    return lines;
}

Bytes PlayerFsTest::Mcopy(int nTarget, const std::string &sFile) {
    std::string sOut = m_sDir + "/mcopy.out";
    // An output left by an earlier call must go first, or a failing mcopy could seem to deliver
    // it.
    std::remove(sOut.c_str());
    ToolResult r = RunTool("mcopy -n -i " + Quote(Image(nTarget)) + " " + Quote("::/" + sFile) + " " + Quote(sOut));
    EXPECT_EQ(0, r.nStatus) << r.sOutput;
    Bytes data = ReadBytes(sOut);
    std::remove(sOut.c_str());
    return data;
}

}  // namespace qmx560::e2e
