// players_test.cpp - who holds a player on USB: its device file by its unique id,
// the processes that hold a file open (the host seam), and a holder's command line
// as the refusal names it.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "host.h"
#include "players.h"

namespace qmx560::cli {
namespace {

// The id carries the bus in its high byte and the address in its low byte, each printed as three
// decimal digits: 0x2FF gives bus 2, address 255. A zero in either byte, or a value above 0xFFFF,
// yields an empty path.
TEST(UsbDeviceFile, TheBusAndTheAddressOfTheUniqueId) {
    struct Case {
        unsigned int dwUniqueId;
        const char *lpszFile;
    };
    const Case kCases[] = {
        {0x103, "/dev/bus/usb/001/003"}, {0x2FF, "/dev/bus/usb/002/255"}, {0xFF7F, "/dev/bus/usb/255/127"},
        {0x100, ""},       // address 0 is no device's
        {0x7F, ""},        // bus 0
        {0x10000, ""},     // the stand-in for a bus and address of 0
        {12345678, ""},
    };
    for (const Case &c : kCases) EXPECT_EQ(c.lpszFile, UsbDeviceFile(c.dwUniqueId)) << c.dwUniqueId;
}

TEST(DescribeHolder, TheProgramItsCommandAndAMountsMountPoint) {
    struct Case {
        std::vector<std::string> args;
        const char *lpszProgram, *lpszMountPoint;
    };
    // A relative mount point is joined to the working folder passed in, an absolute one is kept,
    // and the 64 after --cache-size is not mistaken for it. Another program's arguments are not
    // interpreted, so its "mount" adds nothing.
    const Case kCases[] = {
        {{"/usr/bin/qmx560", "--device", "259", "mount", "-f", "music"}, "qmx560 mount", "/home/u/music"},
        {{"qmx560", "--sim", "mount", "--target", "S", "mount", "--cache-size", "64", "/media/p"}, "qmx560 mount",
         "/media/p"},
        {{"qmx560", "-v", "get", "song.mp3", "."}, "qmx560 get", ""},
        {{"qmx560", "--id"}, "qmx560", ""},
        {{"/opt/player/bin/audiohost", "mount", "x"}, "audiohost", ""},
        {{}, "", ""},
    };
    for (const Case &c : kCases) {
        PlayerSeen player;
        // Seeded so that the rows expecting no mount point prove the old value is cleared.
        player.strHolderMountPoint = "left from before";
        DescribeHolder(c.args, "/home/u", &player);
        EXPECT_EQ(c.lpszProgram, player.strHolderProgram) << (c.args.empty() ? "" : c.args.back());
        EXPECT_EQ(c.lpszMountPoint, player.strHolderMountPoint) << (c.args.empty() ? "" : c.args.back());
    }
}

TEST(ProcessesHolding, NamesTheProcessThatHasTheFileOpen) {
    char szPath[] = "/tmp/qmx560-holding-XXXXXX";
    int nFd = mkstemp(szPath);
    ASSERT_GE(nFd, 0);
    // Closed before the fork, so that neither the parent nor an inherited descriptor counts as a
    // holder.
    close(nFd);
    int anReady[2];
    // The child reports through this pipe once its open has been tried; without it the parent
    // could look too early.
    ASSERT_EQ(0, pipe(anReady));
    pid_t nChild = fork();
    ASSERT_GE(nChild, 0);
    if (nChild == 0) {
        int nHeld = open(szPath, O_RDONLY);
        char c = nHeld >= 0 ? 'y' : 'n';
        if (write(anReady[1], &c, 1) != 1) _exit(1);
        // Keeps the descriptor open until the parent's SIGKILL.
        pause();
        _exit(0);
    }
    char c = 0;
    ASSERT_EQ(1, read(anReady[0], &c, 1));
    ASSERT_EQ('y', c);
    std::vector<host::ProcessHolding> holding = host::ProcessesHolding(szPath);
    // Killed and reaped ahead of the assertions below: a failing ASSERT returns at once and would
    // leave the child paused, and the last check needs its descriptor gone.
    kill(nChild, SIGKILL);
    waitpid(nChild, nullptr, 0);
    std::remove(szPath);
    close(anReady[0]);
    close(anReady[1]);
    ASSERT_EQ(1u, holding.size());
    EXPECT_EQ(static_cast<unsigned int>(nChild), holding[0].dwProcessId);
    ASSERT_FALSE(holding[0].args.empty());
    // The child was forked without an exec, so its command line is this test binary's.
    EXPECT_NE(std::string::npos, holding[0].args[0].find("test_client_core"));
    EXPECT_FALSE(holding[0].workingFolder.empty());
    EXPECT_TRUE(host::ProcessesHolding(szPath).empty()) << "nobody holds it now";
}

}  // namespace
}  // namespace qmx560::cli
