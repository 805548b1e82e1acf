// host_output.h - the files on this computer that the qmx560 client writes and
// reads around a transfer: a private temporary folder, the destination of data from
// the player (written as cp writes), and standard input staged for a put.
#pragma once

#include <sys/stat.h>

#include <memory>
#include <string>
#include <thread>

#include "failure.h"

namespace qmx560::cli {

// A private temporary folder, removed with what is left in it: under $TMPDIR (or
// /tmp), or a hidden one in strParent.
class TempDir {
public:
    TempDir();
    explicit TempDir(const std::string &strParent);
    ~TempDir();
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;
    const std::string &Path() const { return m_strPath; }

private:
    std::string m_strPath;
};

// Where data from the player lands, as cp writes it:
//  - a regular file or a new one: through a temporary file in a private folder
//    beside it (one a directory for the run, so the library makes each copy afresh
//    rather than truncating a file made for it, which some file systems flush at
//    its close), renamed over it once the transfer is whole, so a failure or Ctrl-C
//    leaves the old file as it was; a replaced file keeps its mode, a new one gets
//    0666 less the umask;
//  - a symbolic link: the same for the file it leads to (the link stays);
//  - a FIFO, a device or any other file that is not regular, and "-" (standard
//    output): written in place, through a FIFO of the client's own that a second
//    thread copies into it (the library only creates files by path).
// The library writes LibraryPath(); Finish() makes the result the destination,
// and destruction without Finish() removes what the transfer left.
class HostOutput {
public:
    explicit HostOutput(const std::string &strDest);  // throws Failure
    ~HostOutput();
    HostOutput(const HostOutput &) = delete;
    HostOutput &operator=(const HostOutput &) = delete;

    const std::string &LibraryPath() const { return m_strLibraryPath; }
    bool ToStandardOutput() const { return m_bStdout; }
    // After a transfer that succeeded; throws Failure when the data could not be
    // written where it belongs.
    void Finish();
    // The regular file Finish() put in place (a link's target), "" when written in place.
    std::string WrittenFile() const { return m_bInPlace || !m_bDone ? std::string() : m_strTarget; }

private:
    void Abandon();
    void StartCopier(int fdDest);
    void StopCopier();

    std::string m_strDest;          // as the user gave it
    std::string m_strTarget;        // the file written: a link's target resolved
    std::string m_strLibraryPath;   // the temporary file, or the FIFO
    bool m_bInPlace = false;
    bool m_bStdout = false;
    bool m_bDone = false;
    bool m_bExisted = false;        // the target was there: its mode and owner stay
    struct stat m_replaced {};      // its status
    // In place: the FIFO, the copier and what it met.
    std::unique_ptr<TempDir> m_fifoDir;
    int m_fdFifoRead = -1;
    int m_fdFifoKeep = -1;  // a writer of our own, so the copier sees no end before the library's
    int m_fdDest = -1;
    int m_nCopyErrno = 0;
    std::thread m_copier;
};

// Copies standard input into strPath (a new file); throws Failure.
void StageStandardInput(const std::string &strPath);

}  // namespace qmx560::cli
