// tree_test.cpp - a host program that knows nothing but the public headers
// (qmx560usb.h, qmx560sim.h): it copies a directory tree of files with long names to
// the simulated player and back, and finds every byte and name intact and the
// player's image clean by fsck.fat.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "qmx560sim.h"
#include "qmx560usb.h"
#include "support/test_data.h"

namespace {

namespace fs = std::filesystem;
using qmx560::test::ShownName;
using Tree = std::map<std::string, std::string>;  // relative path -> bytes ("/" ends a folder)

// Every call in this program uses this one target, so the image checked at the end is the one for
// M.
const int kTarget = QMX560_TARGET_M;

// Both vectors start at 256 slots because the library fills arrays that the caller owns. ListHere
// then cuts them down to what was really found.
struct Listing {
    std::vector<QMX560_ENTRY> files = std::vector<QMX560_ENTRY>(256), dirs = std::vector<QMX560_ENTRY>(256);
};

bool ListHere(HQMX560 h, Listing *lpListing) {
    int nFiles = 256, nDirs = 256;
    // The counts go in as the capacity of each array and come back as the number of entries
    // written. The resizes below drop the unused slots, which would otherwise look like entries
    // without a name.
    if (!QMX560_RefreshEx(h, kTarget, nullptr, lpListing->files.data(), &nFiles, lpListing->dirs.data(), &nDirs))
        return false;
    lpListing->files.resize(static_cast<size_t>(nFiles));
    lpListing->dirs.resize(static_cast<size_t>(nDirs));
    return true;
}

// Copies the host folder into the player's current directory (cluster dwHere).
bool Push(HQMX560 h, const fs::path &folder, unsigned int dwHere) {
    // The paths are gathered before anything is sent. Their order is whatever the host's file
    // system gives, which does no harm because the trees are compared as sorted maps.
    std::vector<fs::path> entries;
    for (const auto &entry : fs::directory_iterator(folder)) entries.push_back(entry.path());
    for (const fs::path &path : entries) {
        if (fs::is_regular_file(path)) {
            // Download carries a file from the host to the player, into its current directory;
            // Upload in Pull is the way back.
            if (!QMX560_Download(nullptr, h, kTarget, path.c_str())) return false;
            continue;
        }
        std::string name = path.filename().string();
        if (!QMX560_MakeDirectory(h, kTarget, name.c_str())) return false;
        // Making a directory does not hand back its cluster, so the current directory is listed
        // again and the new entry is found by its shown name.
        Listing here;
        if (!ListHere(h, &here)) return false;
        unsigned int dwChild = 0;
        for (const QMX560_ENTRY &d : here.dirs)
            if (ShownName(d) == name) dwChild = d.dwFirstCluster;
        // Zero stands for "not found" here. It must not reach the change of directory, because
        // cluster 0 is the root and the child's files would land there.
        if (dwChild == 0 || !QMX560_ChangeDirectory(h, kTarget, static_cast<int>(dwChild))) return false;
        if (!Push(h, path, dwChild)) return false;
        // The recursive call ends with the player still in the child, so the parent has to be
        // entered again before the next entry is sent.
        if (!QMX560_ChangeDirectory(h, kTarget, static_cast<int>(dwHere))) return false;
    }
    return true;
}

// Copies the player's directory dwHere into the host folder.
bool Pull(HQMX560 h, unsigned int dwHere, const fs::path &folder) {
    // Pull enters its directory itself, whereas Push relies on its caller having done so.
    if (!QMX560_ChangeDirectory(h, kTarget, static_cast<int>(dwHere))) return false;
    Listing here;
    if (!ListHere(h, &here)) return false;
    // Files come before subdirectories because Upload picks a file by its index in the current
    // directory, and the recursion below moves the player elsewhere without coming back.
    for (size_t i = 0; i < here.files.size(); ++i) {
        std::string out = (folder / ShownName(here.files[i])).string();
        if (!QMX560_Upload(nullptr, h, kTarget, static_cast<int>(i), out.c_str(), nullptr, here.files[i].dwFileSize,
                           QMX560_UPLOAD_PLAIN))
            return false;
    }
    for (const QMX560_ENTRY &d : here.dirs) {
        std::string name = ShownName(d);
        // Following the entry for the directory itself or for its parent would recurse without
        // end.
        if (name == "." || name == "..") continue;
        fs::create_directory(folder / name);
        if (!Pull(h, d.dwFirstCluster, folder / name)) return false;
    }
    return true;
}

// Folders get a key ending in a slash and no bytes, so an empty folder still counts and a file in
// place of a folder shows up as a difference.
Tree ReadTree(const fs::path &root) {
    Tree tree;
    for (const auto &entry : fs::recursive_directory_iterator(root)) {
        std::string rel = fs::relative(entry.path(), root).string();
        if (entry.is_directory()) {
            tree[rel + "/"] = "";
        } else {
            std::ifstream in(entry.path(), std::ios::binary);
            tree[rel] = std::string(std::istreambuf_iterator<char>(in), {});
        }
    }
    return tree;
}

void MakeFile(const fs::path &path, size_t nSize, unsigned int nSeed) {
    std::string data(nSize, '\0');
    // Each byte is bits 7 to 14 of a mix of position and seed. With seed 1, byte 0 is 97 >> 7 = 0
    // and byte 1 is 0xF4; with seed 2, byte 0 is 194 >> 7 = 1.
    for (size_t i = 0; i < nSize; ++i) data[i] = static_cast<char>((i * 2654435761u + nSeed * 97) >> 7);
    std::ofstream(path, std::ios::binary).write(data.data(), static_cast<std::streamsize>(data.size()));
}

TEST(HostProgram, CopiesATreeOfLongNamesToThePlayerAndBack) {
    char szTemplate[] = "/tmp/qmx560-tree-XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(szTemplate));
    const fs::path dir = szTemplate, source = dir / "source", back = dir / "back", media = dir / "media";
    fs::create_directories(source / "Album One \xE2\x80\x93 Live" / "Bonus Material");
    // The literal is split after \xAF because the c of "code" is a hex digit and would otherwise
    // be read as part of the escape.
    fs::create_directories(source / "\xC3\x9Cn\xC3\xAF" "code F\xC3\xB6lder");
    fs::create_directories(source / "empty folder");
    // Pull creates only the folders below its starting point, so this one must exist beforehand.
    fs::create_directories(back);
    // The sizes include no data at all, a single byte, 511 and 512 bytes around a block of 512,
    // and 16385, one byte past 16 KiB.
    MakeFile(source / "readme.txt", 512, 1);
    MakeFile(source / "Album One \xE2\x80\x93 Live" / "01 Opening Track.mp3", 200 * 1024, 2);
    MakeFile(source / "Album One \xE2\x80\x93 Live" / "02 second track with a long name.mp3", 1024 * 1024 + 7, 3);
    MakeFile(source / "Album One \xE2\x80\x93 Live" / "cover art.jpg", 0, 4);
    MakeFile(source / "Album One \xE2\x80\x93 Live" / "Bonus Material" / "interview with the band.ogg", 16385, 5);
    MakeFile(source / "Album One \xE2\x80\x93 Live" / "Bonus Material" / "liner notes.txt", 511, 6);
    MakeFile(source / "\xC3\x9Cn\xC3\xAF" "code F\xC3\xB6lder" / "na\xC3\xAFve caf\xC3\xA9.flac", 1, 7);

    ASSERT_EQ(1, QMX560SIM_Install(602, 0));
    ASSERT_EQ(1, QMX560SIM_AttachPlayer(0x11BB, 0x9003, 1, media.c_str(), "1.43"));
    QMX560_StartDLL();
    HQMX560 h = nullptr;
    ASSERT_EQ(1, QMX560_Open(&h));
    // These are EXPECT and not ASSERT so that a failed copy still reaches the close, the uninstall
    // and the removal of the folder.
    EXPECT_TRUE(Push(h, source, 0)) << "error " << QMX560_GetError() << "/" << QMX560_GetInternalError();
    EXPECT_TRUE(Pull(h, 0, back)) << "error " << QMX560_GetError() << "/" << QMX560_GetInternalError();
    QMX560_Close(h);
    QMX560_Free(h);
    QMX560SIM_Uninstall();

    Tree expected = ReadTree(source);
    // The count keeps two equally incomplete trees from passing as equal.
    EXPECT_EQ(11u, expected.size());  // four folders, seven files
    EXPECT_EQ(expected, ReadTree(back));

    const std::string sFsck = "PATH=\"$PATH:/usr/sbin:/sbin\"; command -v fsck.fat >/dev/null || exit 77; fsck.fat -n '" +
                              (media / "M.img").string() + "' >/dev/null 2>&1";
    // Exit code 77 is the shell line's own sign that fsck.fat is not installed, and the check is
    // then skipped. A command that did not exit normally becomes -1 and fails.
    int nStatus = std::system(sFsck.c_str());
    int nExit = WIFEXITED(nStatus) ? WEXITSTATUS(nStatus) : -1;
    if (nExit != 77) {
        EXPECT_EQ(0, nExit) << "fsck.fat -n found faults in the player's image";
    }
    fs::remove_all(dir);
}

}  // namespace
