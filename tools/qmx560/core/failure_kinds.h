// failure_kinds.h - the words the qmx560 client's failures are told in: the exit
// codes, the kinds of failure, what a library call was doing, and the library's
// error triple (its code, the player's, the system's) as a failed call left it.
// The one table of failures (messages.cpp) gives each its exit code, its errno and
// the library's sentences; the Failure thrown is failure.h's.
#pragma once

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

// The kinds of failure. Each of the client's own has one exit code and one errno;
// a failure of the library's is told apart by its error triple.
enum class Fault {
    kUsage,        // bad arguments, a name the player cannot hold
    kNoPlayer,     // no player, or it could not be opened
    kRefused,      // the player or the client refused
    kTransfer,     // a transfer failed, a listing came incomplete
    kHostFile,     // a file on this computer
    kNotFound,     // no such name on the player
    kExists,       // the name is taken (also as another entry's short name)
    kAmbiguous,    // several entries answer to the name
    kInterrupted,  // Ctrl-C
    kLibrary,      // a library call failed: its error triple tells
};

// What a library call was doing, for the sentence of its failure.
enum class Op {
    Any, Open, Listing, Put, Get, Rm, Mv, MvDirectory, Mkdir, Rmdir, Cd, MediumInfo, Format, FormatLow, Firmware,
    FontPut, FontRead, FontErase, Raw,
};

// The library's error state as a failed call left it.
struct LibraryError {
    int nError = 0;            // QMX560_GetError()
    int nInternal = 0;         // the player's code (error 5)
    unsigned int dwSystem = 0;  // the system's code (error 6, an errno value on this platform)

    // Read at once, right after the call that failed.
    static LibraryError Now();
};

}  // namespace qmx560::cli
