// fault_session.cpp - the session of the fault tests (see fault_session.h).
#include "fault_session.h"

#include <dirent.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>

#include "support/peer_tools.h"

namespace qmx560::faults {

// Runs one simulated player from scratch folder to teardown and reduces its state to values that
// can be compared. The constructor makes the folder, Start attaches the player and opens the
// handle, and Prepare fills it; the other calls need that handle. Name lookups and the tree walk
// go through List, which sees just the current directory, so each change of directory matters to
// what follows. Descriptor and window counts mean something only against a count or expectation
// held by the caller.
int Session::OpenDescriptors() const {
    int n = 0;
    // With the slash, a sibling such as "media2" does not match the prefix; the folder itself,
    // which has no slash, is compared separately below.
    std::string media = Media() + "/";
    // The descriptor opendir holds is counted too. It adds one to each call, so compare two
    // results rather than reading one as absolute.
    if (DIR *lpDir = opendir("/proc/self/fd")) {
        while (struct dirent *lpEntry = readdir(lpDir)) {
            char szTarget[4096];
            std::string link = std::string("/proc/self/fd/") + lpEntry->d_name;
            ssize_t nLength = readlink(link.c_str(), szTarget, sizeof szTarget - 1);
            // "." and ".." are not links, so readlink fails on them and they are passed over.
            if (nLength < 0) continue;
            // readlink writes no terminator; the size passed above leaves one byte for it.
            szTarget[nLength] = '\0';
            if (std::string(szTarget).rfind(media, 0) != 0 && std::string(szTarget) != Media()) ++n;
        }
        closedir(lpDir);
    }
    return n;
}

namespace {
// Each byte is mixed in before the multiplication, which wraps modulo 2^64, so the order of bytes
// counts as well as their values.
uint64_t Checksum(const Bytes &data) {
    uint64_t x = 1469598103934665603ull;
    for (uint8_t b : data) x = (x ^ b) * 1099511628211ull;
    return x;
}
}  // namespace

Session::Session() {
    // mkdtemp replaces the X characters in place, so this must be a writable array.
    char szTemplate[] = "/tmp/qmx560-faults-XXXXXX";
    if (mkdtemp(szTemplate) == nullptr) ADD_FAILURE() << "no scratch folder";
    m_dir = szTemplate;
    std::filesystem::create_directories(m_dir + "/host");
}

// The handle goes before the simulation it talks to, and the folder last. The handle is null when
// Start stopped early, and the error_code overload keeps a failed removal from throwing out of a
// destructor.
Session::~Session() {
    windows.reset();
    if (h != nullptr) {
        QMX560_Close(h);
        QMX560_Free(h);
    }
    QMX560SIM_Uninstall();
    std::error_code error;
    std::filesystem::remove_all(m_dir, error);
}

// An ASSERT here leaves only this function, so callers wrap the call in ASSERT_NO_FATAL_FAILURE.
void Session::Start() {
    ASSERT_EQ(1, QMX560SIM_Install(602, 0));
    ASSERT_EQ(1, QMX560SIM_AttachPlayer(0x11BB, 0x9003, kId, Media().c_str(), "1.43"));
    QMX560_StartDLL();
    ASSERT_EQ(1, QMX560_Open(&h)) << "error " << QMX560_GetError();
}

void Session::Prepare() {
    keep = Pattern(5000, 1), song = Pattern(40000, 2), inner = Pattern(2000, 3), font = Pattern(3000, 4);
    WriteBytes(HostPath("keep.txt"), keep);
    WriteBytes(HostPath("song.mp3"), song);
    WriteBytes(HostPath("inner.bin"), inner);
    WriteBytes(HostPath("font.fnt"), font);
    WriteBytes(HostPath("new track.mp3"), Pattern(50000, 5));
    WriteBytes(HostPath("boot.img"), Pattern(4096, 6));
    WriteBytes(HostPath("codec.img"), Pattern(12000, 7));
    WriteBytes(HostPath("new.fnt"), Pattern(6000, 8));
    ASSERT_EQ(1, QMX560_Download(nullptr, h, QMX560_TARGET_M, HostPath("keep.txt").c_str()));
    ASSERT_EQ(1, QMX560_Download(nullptr, h, QMX560_TARGET_M, HostPath("song.mp3").c_str()));
    ASSERT_EQ(1, QMX560_MakeDirectory(h, QMX560_TARGET_M, "album"));
    QMX560_ENTRY album = DirNamed("album");
    // DirNamed gives cluster 0 for a missing name, and 0 selects the root: without this check
    // "inner.bin" could land there.
    ASSERT_NE(0u, album.dwFirstCluster);
    ASSERT_EQ(1, QMX560_ChangeDirectory(h, QMX560_TARGET_M, static_cast<int>(album.dwFirstCluster & 0xFFFF)));
    ASSERT_EQ(1, QMX560_Download(nullptr, h, QMX560_TARGET_M, HostPath("inner.bin").c_str()));
    ASSERT_EQ(1, QMX560_MakeDirectory(h, QMX560_TARGET_M, "empty"));
    ASSERT_EQ(1, QMX560_ChangeDirectory(h, QMX560_TARGET_M, 0));
    ASSERT_EQ(1, QMX560_DownloadFont(nullptr, h, HostPath("font.fnt").c_str()));
    QMX560_FONTINFO info{};
    ASSERT_EQ(1, QMX560_GetFontInfo(h, &info));
    // UploadFont is later asked for the size the player reports, not for font.size().
    dwFontSize = info.dwFontSize;
}

bool Session::Plugged() { return QMX560SIM_InjectFault(kId, 1, QMX560SIM_FAULT_NONE) == 1; }

void Session::Plug() { ASSERT_EQ(1, QMX560SIM_AttachPlayer(0x11BB, 0x9003, kId, Media().c_str(), "1.43")); }

void Session::Unplug() { QMX560SIM_Detach(kId); }

// The handle is closed but not freed. Waiting faults are dropped first, or one could strike the
// close or the open.
void Session::Reopen() {
    QMX560SIM_InjectFault(kId, 1, QMX560SIM_FAULT_NONE);
    QMX560_Close(h);
    if (!Plugged()) {
        QMX560SIM_Detach(kId);
        ASSERT_NO_FATAL_FAILURE(Plug());
    }
    ASSERT_EQ(1, QMX560_Open(&h)) << "error " << QMX560_GetError();
}

// The counts go in as capacity, 64, and come back as the number of entries. On failure the vectors
// keep 64 blank entries, so the result must be checked.
bool Session::List(std::vector<QMX560_ENTRY> *lpFiles, std::vector<QMX560_ENTRY> *lpDirs) {
    lpFiles->assign(64, QMX560_ENTRY{});
    lpDirs->assign(64, QMX560_ENTRY{});
    int nFiles = 64, nDirs = 64;
    if (!QMX560_RefreshEx(h, QMX560_TARGET_M, nullptr, lpFiles->data(), &nFiles, lpDirs->data(), &nDirs)) return false;
    lpFiles->resize(static_cast<size_t>(nFiles));
    lpDirs->resize(static_cast<size_t>(nDirs));
    return true;
}

// The position is the file index QMX560_Upload takes, valid for the current directory. A failed
// listing also gives -1.
int Session::IndexOf(const std::string &sName) {
    std::vector<QMX560_ENTRY> files, dirs;
    if (!List(&files, &dirs)) return -1;
    for (size_t i = 0; i < files.size(); ++i)
        if (ShownName(files[i]) == sName) return static_cast<int>(i);
    return -1;
}

QMX560_ENTRY Session::DirNamed(const std::string &sName) {
    std::vector<QMX560_ENTRY> files, dirs;
    if (List(&files, &dirs))
        for (const QMX560_ENTRY &d : dirs)
            if (ShownName(d) == sName) return d;
    return QMX560_ENTRY{};
}

// The caller must already be in the directory sPrefix names. With nDepth 1 from the root,
// "/album/inner.bin" and "/album/empty/" are recorded, but "empty" is not entered.
void Session::WalkInto(Tree *lpTree, const std::string &sPrefix, int nDepth) {
    std::vector<QMX560_ENTRY> files, dirs;
    if (!List(&files, &dirs)) {
        ADD_FAILURE() << "listing " << sPrefix << " failed, error " << QMX560_GetError();
        return;
    }
    // Files are read before any directory change, because their indexes belong to this listing.
    for (size_t i = 0; i < files.size(); ++i) {
        std::string out = HostPath("snapshot.bin");
        if (!QMX560_Upload(nullptr, h, QMX560_TARGET_M, static_cast<int>(i), out.c_str(), nullptr,
                           files[i].dwFileSize, QMX560_UPLOAD_PLAIN)) {
            ADD_FAILURE() << "reading " << sPrefix << ShownName(files[i]) << " failed, error " << QMX560_GetError();
            continue;
        }
        Bytes data = ReadBytes(out);
        std::remove(out.c_str());
        (*lpTree)[sPrefix + ShownName(files[i])] =
            std::to_string(files[i].dwFileSize) + " bytes, sum " + std::to_string(Checksum(data));
    }
    for (const QMX560_ENTRY &d : dirs) {
        std::string name = ShownName(d);
        // Following these would lead back into the same directory or its parent.
        if (name == "." || name == "..") continue;
        (*lpTree)[sPrefix + name + "/"] = "dir";
        if (nDepth == 0) continue;
        if (!QMX560_ChangeDirectory(h, QMX560_TARGET_M, static_cast<int>(d.dwFirstCluster & 0xFFFF))) {
            ADD_FAILURE() << "cd " << name << " failed";
            continue;
        }
        WalkInto(lpTree, sPrefix + name + "/", nDepth - 1);
        // This returns to the root, not the parent; the loop needs only the entries already
        // copied.
        EXPECT_EQ(1, QMX560_ChangeDirectory(h, QMX560_TARGET_M, 0));
    }
}

Tree Session::Snapshot() {
    Tree tree;
    EXPECT_EQ(1, QMX560_ChangeDirectory(h, QMX560_TARGET_M, 0)) << "error " << QMX560_GetError();
    WalkInto(&tree, "/", 1);
    return tree;
}

// Unqualified, the name would find this member and hide the helper.
void Session::ExpectFsckClean() { test::ExpectFsckClean(Media() + "/M.img"); }

// Needs windows to be set, so call it before windows is reset.
int Session::WindowsAlive() const {
    int n = 0;
    for (const test::WindowCall &c : windows->Calls())
        if (c.kind == test::WindowCall::Create && c.hWnd != nullptr && windows->Alive(c.hWnd)) ++n;
    return n;
}

}  // namespace qmx560::faults
