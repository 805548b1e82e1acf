// failure.h - a failure the qmx560 client reports: the exit codes and the Failure
// thrown up to where it is reported.
#pragma once

#include <string>

namespace qmx560::cli {

// Exit codes of the client, also listed in `qmx560 --help` and the man page.
inline constexpr int kExitOk = 0;
inline constexpr int kExitUsage = 1;        // bad arguments
inline constexpr int kExitNoPlayer = 2;     // no player attached, or no driver
inline constexpr int kExitRefused = 3;      // the player refused, or its firmware is too old
inline constexpr int kExitTransfer = 4;     // a USB transfer failed or timed out
inline constexpr int kExitHostFile = 5;     // a file on this computer could not be read or written
inline constexpr int kExitNotFound = 6;     // no such name on the player, ambiguous, or it exists
inline constexpr int kExitInterrupted = 130;  // Ctrl-C

// A failure the client reports: the exit code and the text for standard error, and
// the errno the mount gives a program for it where the library's error state does
// not tell (0: from that state and the exit code).
struct Failure {
    int nExit;
    std::string strText;
    int nErrno = 0;
};

}  // namespace qmx560::cli
