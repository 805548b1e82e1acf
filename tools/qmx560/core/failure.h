// failure.h - a failure the qmx560 client reports: the exit codes, the kinds of
// failure, the library's error triple (its code, the player's, the system's) as a
// failed call left it, and the Failure thrown up to where it is reported. A
// failure's exit code, its errno (what the mount gives a program) and, for the
// library's errors, its sentence come from one table (messages.cpp).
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

class Failure {
public:
    // A failure of the kind exit code nExit plainly stands for (1 usage, 2 no player,
    // 3 refused, 4 transfer, 5 host file, 6 not found, 130 interrupted).
    Failure(int nExit, std::string strText);
    Failure(Fault fault, std::string strText);
    // A failed library call, doing op: its error triple as the call left it.
    Failure(std::string strText, const LibraryError &error, Op op);
    // Of another kind (fault), with the library's error that led to it.
    Failure(Fault fault, std::string strText, const LibraryError &error);

    Fault Kind() const { return m_fault; }
    int Exit() const;
    // The errno the mount gives a program for it.
    int Errno() const;
    // The text for standard error.
    const std::string &Message() const { return m_strText; }
    // The library's error triple, or null when no library call failed.
    const LibraryError *Library() const { return m_bLibrary ? &m_library : nullptr; }
    // More on what the failure left where (it begins with its own separator).
    void Append(const std::string &strMore) { m_strText += strMore; }

private:
    Fault m_fault;
    std::string m_strText;
    bool m_bLibrary = false;
    LibraryError m_library;
    Op m_op = Op::Any;
};

// A host file that could not be read or written: the system's text for nErrno.
Failure HostFailure(const std::string &strWhat, int nErrno);

}  // namespace qmx560::cli
