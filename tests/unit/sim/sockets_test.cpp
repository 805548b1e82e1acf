// sockets_test.cpp - the simulated players the environment asks for, by folder:
// several folders are several players, each under the unique id its folder keeps;
// a player pulled out through its folder's mark fails every transfer promptly and
// comes back under the same id once plugged in; and a folder in use says who holds
// it, also when the holder handed its claim to a child (a mount going to the
// background).
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "qmx560sim.h"
#include "qmx560usb.h"
#include "support/host_dir.h"

namespace qmx560 {
namespace {

using Clock = std::chrono::steady_clock;

unsigned int KeptId(const std::string &dir) {
    std::ifstream in(dir + "/unique-id");
    unsigned int dwId = 0;
    in >> dwId;
    return dwId;
}

std::vector<unsigned int> UniqueIds() {
    unsigned int adwIds[8] = {};
    unsigned int nFound = QMX560_GetUniqueID(0x11BB, 0x9003, adwIds, 8);
    return std::vector<unsigned int>(adwIds, adwIds + std::min(nFound, 8u));
}

class SocketsTest : public ::testing::Test {
protected:
    void TearDown() override {
        Close();
        QMX560SIM_Uninstall();
        unsetenv("QMX560_SIM");
    }
    // Starts the library afresh with QMX560_SIM=folders.
    void StartWith(const std::string &folders) {
        Close();
        QMX560SIM_Uninstall();
        setenv("QMX560_SIM", folders.c_str(), 1);
        QMX560_StartDLL();
    }
    void Close() {
        if (h == nullptr) return;
        QMX560_Close(h);
        QMX560_Free(h);
        h = nullptr;
    }
    int Files() {
        QMX560_ENTRY aEntries[16];
        int nCount = 16;
        return QMX560_Refresh(h, QMX560_TARGET_M, nullptr, aEntries, &nCount) ? nCount : -1;
    }
    HQMX560 h = nullptr;
    test::HostDir scratch{"qmx560-sockets"};
};

TEST_F(SocketsTest, SeveralFoldersAreSeveralPlayersEachUnderTheIdItKeeps) {
    std::string a = scratch.Path() + "a", b = scratch.Path() + "b";
    StartWith(a + ":" + b);
    unsigned int dwA = KeptId(a), dwB = KeptId(b);
    ASSERT_NE(0u, dwA);
    ASSERT_NE(0u, dwB);
    EXPECT_NE(dwA, dwB);
    EXPECT_EQ((std::vector<unsigned int>{dwA, dwB}), UniqueIds());
    ASSERT_EQ(2u, QMX560SIM_GetPlayerCount());
    QMX560SIM_PLAYER player{};
    ASSERT_EQ(1, QMX560SIM_GetPlayer(1, &player));
    EXPECT_EQ(b, player.szFolder);
    EXPECT_EQ(dwB, player.dwUniqueId);
    EXPECT_EQ("USB\\VID_11BB&PID_9003\\SIM" + std::to_string(dwB), player.szInstanceId);

    // Each id reaches its own folder's media.
    std::string song = scratch.MakeFile("song.mp3", 5000);
    ASSERT_EQ(1, QMX560_OpenEx(&h, 0x11BB, 0x9003, dwB));
    ASSERT_EQ(1, QMX560_Download(nullptr, h, QMX560_TARGET_M, song.c_str()));
    Close();
    ASSERT_EQ(1, QMX560_OpenEx(&h, 0x11BB, 0x9003, dwA));
    EXPECT_EQ(0, Files());

    // In the other order, and with a copy of a folder beside it: the same ids,
    // and the copy a new one of its own.
    std::string copy = scratch.Path() + "copy";
    std::filesystem::create_directory(copy);
    std::filesystem::copy_file(b + "/unique-id", copy + "/unique-id");
    StartWith(b + ":" + a + "::" + copy + ":" + scratch.Path() + "./b/");  // b named twice is one player
    EXPECT_EQ(3u, QMX560SIM_GetPlayerCount());
    std::vector<unsigned int> ids = UniqueIds();
    ASSERT_EQ(3u, ids.size());
    EXPECT_EQ(dwB, ids[0]);
    EXPECT_EQ(dwA, ids[1]);
    EXPECT_NE(dwA, ids[2]);
    EXPECT_NE(dwB, ids[2]);
    EXPECT_EQ(ids[2], KeptId(copy));
    ASSERT_EQ(1, QMX560_OpenEx(&h, 0x11BB, 0x9003, dwB));
    EXPECT_EQ(1, Files());
}

TEST_F(SocketsTest, AnUnpluggedPlayerFailsPromptlyAndComesBackUnderTheSameId) {
    std::string dir = scratch.Path() + "player";
    StartWith(dir);
    unsigned int dwId = KeptId(dir);
    ASSERT_EQ((std::vector<unsigned int>{dwId}), UniqueIds());
    ASSERT_EQ(1, QMX560_Open(&h));
    ASSERT_EQ(0, Files());

    // Pulled out in the middle of a download at a full-speed player's pace (a
    // 20 MB file would take 20 s): the download ends within 2 s of it.
    ASSERT_EQ(1, QMX560SIM_SetBusPace(1000000, 1000));
    std::string big = scratch.MakeFile("big.bin", 20u << 20);
    std::atomic<int64_t> tPulled{0};
    std::thread puller([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        tPulled = Clock::now().time_since_epoch().count();
        QMX560SIM_Unplug(dir.c_str());
    });
    int bSent = QMX560_Download(nullptr, h, QMX560_TARGET_M, big.c_str());
    auto tEnded = Clock::now();
    puller.join();
    EXPECT_EQ(0, bSent);
    EXPECT_EQ(QMX560USB_ERR_USB, QMX560_GetError());
    EXPECT_LT(tEnded - Clock::time_point(Clock::duration(tPulled.load())), std::chrono::seconds(2));
    QMX560SIM_SetBusPace(0, 0);

    // Off the bus: every call fails at once, nothing waits.
    auto tBegin = Clock::now();
    EXPECT_EQ(-1, Files());
    EXPECT_EQ(0, QMX560_Download(nullptr, h, QMX560_TARGET_M, big.c_str()));
    EXPECT_LT(Clock::now() - tBegin, std::chrono::seconds(2));
    EXPECT_TRUE(UniqueIds().empty());
    EXPECT_EQ(0, QMX560_TestConnection());
    QMX560SIM_PLAYER player{};
    ASSERT_EQ(1, QMX560SIM_GetPlayer(0, &player));
    EXPECT_EQ(QMX560SIM_ATTACH_UNPLUGGED, player.nStatus);
    Close();
    EXPECT_EQ(0, QMX560_Open(&h));
    Close();

    // Plugged back in: the same id, and a fresh open works.
    ASSERT_EQ(1, QMX560SIM_Plug(dir.c_str()));
    EXPECT_EQ((std::vector<unsigned int>{dwId}), UniqueIds());
    ASSERT_EQ(1, QMX560_Open(&h));
    EXPECT_EQ(0, Files()) << "the cut download left no file";
    std::string song = scratch.MakeFile("song.mp3", 5000);
    EXPECT_EQ(1, QMX560_Download(nullptr, h, QMX560_TARGET_M, song.c_str()));
    EXPECT_EQ(1, Files());
}

TEST_F(SocketsTest, AFolderUnpluggedBeforeTheStartAttachesOncePluggedIn) {
    std::string dir = scratch.Path() + "player";
    std::filesystem::create_directory(dir);
    ASSERT_EQ(1, QMX560SIM_Unplug(dir.c_str()));
    StartWith(dir);
    EXPECT_EQ(QMX560SIM_ATTACH_UNPLUGGED, QMX560SIM_GetAttachStatus());
    EXPECT_TRUE(UniqueIds().empty());
    ASSERT_EQ(1, QMX560SIM_Plug(dir.c_str()));
    std::vector<unsigned int> ids = UniqueIds();
    ASSERT_EQ(1u, ids.size());
    EXPECT_EQ(KeptId(dir), ids[0]);
    EXPECT_EQ(0, QMX560SIM_Unplug((scratch.Path() + "missing").c_str())) << "no folder, no mark";
}

// Another program that had the player lets it go: the next scan finds it, as a
// device whose interface another program released is found again.
TEST_F(SocketsTest, AFolderInUseAtTheStartAttachesOnceItsHolderLetsGo) {
    std::string dir = scratch.Path() + "player";
    int toChild[2], fromChild[2];
    ASSERT_EQ(0, pipe(toChild));
    ASSERT_EQ(0, pipe(fromChild));
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        QMX560SIM_Install(602, 0);
        char c = QMX560SIM_AttachPlayer(0x11BB, 0x9003, 1, dir.c_str(), "1.43") == 1 ? 'y' : 'n';
        if (write(fromChild[1], &c, 1) != 1 || read(toChild[0], &c, 1) < 0) _exit(1);
        _exit(0);  // the claim ends with the process
    }
    char c = 0;
    ASSERT_EQ(1, read(fromChild[0], &c, 1));
    ASSERT_EQ('y', c);
    StartWith(dir);
    EXPECT_EQ(QMX560SIM_ATTACH_IN_USE, QMX560SIM_GetAttachStatus());
    EXPECT_TRUE(UniqueIds().empty());
    ASSERT_EQ(1, write(toChild[1], "x", 1));
    int nStatus = 0;
    ASSERT_EQ(pid, waitpid(pid, &nStatus, 0));
    for (int fd : {toChild[0], toChild[1], fromChild[0], fromChild[1]}) close(fd);
    std::vector<unsigned int> ids = UniqueIds();
    ASSERT_EQ(1u, ids.size());
    EXPECT_EQ(KeptId(dir), ids[0]);
    ASSERT_EQ(1, QMX560_Open(&h));
    EXPECT_EQ(0, Files());
}

// The holder of a folder as another attach sees it.
QMX560SIM_HOLDER HolderSeen(const std::string &dir) {
    QMX560SIM_HOLDER holder{};
    EXPECT_EQ(0, QMX560SIM_AttachPlayer(0x11BB, 0x9003, 7, dir.c_str(), nullptr));
    EXPECT_EQ(QMX560SIM_ATTACH_IN_USE, QMX560SIM_GetAttachStatus());
    for (unsigned int i = 0; i < QMX560SIM_GetPlayerCount(); ++i) {
        QMX560SIM_PLAYER player{};
        if (QMX560SIM_GetPlayer(i, &player) && player.nStatus == QMX560SIM_ATTACH_IN_USE) holder = player.holder;
    }
    return holder;
}

TEST_F(SocketsTest, AFolderInUseSaysWhoHoldsIt) {
    std::string dir = scratch.Path() + "player";
    ASSERT_EQ(1, QMX560SIM_SetHolder("qmx560 mount", "/media/music"));
    StartWith(dir);
    QMX560SIM_HOLDER holder = HolderSeen(dir);
    EXPECT_EQ(static_cast<unsigned int>(getpid()), holder.dwProcessId);
    EXPECT_STREQ("qmx560 mount", holder.szProgram);
    EXPECT_STREQ("/media/music", holder.szMountPoint);
    // A new description reaches the record of a folder held already.
    ASSERT_EQ(1, QMX560SIM_SetHolder("host", nullptr));
    holder = HolderSeen(dir);
    EXPECT_STREQ("host", holder.szProgram);
    EXPECT_STREQ("", holder.szMountPoint);
    // The record is a file anyone may write: what it says reaches no terminal raw.
    {
        std::ofstream record(dir + "/in-use");
        record << "pid " << getpid() << "\nprogram evil\x1b]0;x\x07\nmountpoint /m\x7f\n";
    }
    holder = HolderSeen(dir);
    EXPECT_STREQ("evil?]0;x?", holder.szProgram);
    EXPECT_STREQ("/m?", holder.szMountPoint);
    // A record caught while it is written: a line not yet ended is not taken.
    {
        std::ofstream record(dir + "/in-use");
        record << "pid " << getpid() << "\nprogram host\nmountpoint /media/mus";
    }
    holder = HolderSeen(dir);
    EXPECT_STREQ("host", holder.szProgram);
    EXPECT_STREQ("", holder.szMountPoint);
    QMX560SIM_Uninstall();
    EXPECT_FALSE(test::HostDir::Exists(dir + "/in-use")) << "the record goes with the claim";
}

// A holder that goes to the background as a mount does: the process that claimed
// the folder ends and its child keeps the claim; the child is named.
TEST_F(SocketsTest, AHolderThatWentToTheBackgroundIsNamed) {
    std::string dir = scratch.Path() + "player";
    int anPipe[2];
    ASSERT_EQ(0, pipe(anPipe));
    pid_t nFirst = fork();
    ASSERT_GE(nFirst, 0);
    if (nFirst == 0) {
        QMX560SIM_SetHolder("qmx560 mount", "/media/music");
        QMX560SIM_Install(602, 0);
        if (!QMX560SIM_AttachPlayer(0x11BB, 0x9003, 1, dir.c_str(), nullptr)) _exit(2);
        pid_t nChild = fork();
        if (nChild == 0) {
            close(anPipe[1]);
            sleep(30);  // holds the folder until the test ends it
            _exit(0);
        }
        if (write(anPipe[1], &nChild, sizeof nChild) != sizeof nChild) _exit(3);
        _exit(0);
    }
    close(anPipe[1]);
    pid_t nChild = 0;
    ASSERT_EQ(static_cast<ssize_t>(sizeof nChild), read(anPipe[0], &nChild, sizeof nChild));
    close(anPipe[0]);
    int nStatus = 0;
    waitpid(nFirst, &nStatus, 0);
    ASSERT_TRUE(WIFEXITED(nStatus) && WEXITSTATUS(nStatus) == 0);
    ASSERT_EQ(1, QMX560SIM_Install(602, 0));
    QMX560SIM_HOLDER holder = HolderSeen(dir);
    kill(nChild, SIGKILL);
    EXPECT_EQ(static_cast<unsigned int>(nChild), holder.dwProcessId);
    EXPECT_STREQ("qmx560 mount", holder.szProgram);
    EXPECT_STREQ("/media/music", holder.szMountPoint);
}

}  // namespace
}  // namespace qmx560
