// host.h - the host seam of the qmx560 client: what it needs of the system it runs
// on where POSIX and Windows differ, one implementation each (posix/, win32/):
// renames that replace, folders, links, the owner of a replaced file, writing in
// place (standard output, FIFOs, devices), the environment, local time, the code
// set of host names, the terminal's width, Ctrl-C, the processes that hold a file
// open and the library's windows as events. The client core calls these in place of the system's own.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <ctime>
#include <string>
#include <vector>

#include "qmx560usb.h"

namespace qmx560::host {

// ---- files and folders (0 or -1 with errno, as the system's calls) -------------

// Whether c ends a folder's part of a host path: "/", and on Windows "\\" and the
// ":" after a drive's letter too (the name in "Z:\\music\\a.mp3" or "Z:a.mp3" is a.mp3).
bool IsPathSeparator(char c);

// Renames a file, replacing one of the new name as rename(2) does.
int RenameReplacing(const char *lpszFrom, const char *lpszTo);
// Makes a folder with the mode (less the umask; where modes are not kept, none).
int MakeDirectory(const char *lpszPath, unsigned int nMode);
// Makes a new private folder from a template ending in "XXXXXX", as mkdtemp(3).
char *MakeTempDirectory(char *lpszTemplate);
// The path made absolute, links followed; false (errno set) when it cannot be.
bool RealPath(const std::string &strPath, std::string *lpstrReal);
// A name for the file lpszTarget: a symbolic link, or a copy where there are none.
int LinkOrCopy(const char *lpszTarget, const char *lpszPath);
// The status of a path itself, a link not followed; *lpbLink: it is a symbolic link.
int LinkStatus(const char *lpszPath, struct stat *lpStatus, bool *lpbLink);
// Where a symbolic link leads; false (errno set) when it cannot be read.
bool ReadLink(const std::string &strPath, std::string *lpstrTarget);
// The mode a new file gets: 0666 less the umask.
unsigned int NewFileMode();
// A file written in place of another takes the owner of the one it replaced, where
// this user may give it away (only root may: else it is the user's own, as a copy's).
void KeepOwner(const char *lpszPath, const struct stat &replaced);
// Makes a new file for writing, of the user's alone (mode 0600): its descriptor, or -1.
int CreateNew(const char *lpszPath);
// The free bytes of the file system that holds strFolder (0 when unknown).
unsigned long long FreeBytes(const std::string &strFolder);

// ---- writing in place --------------------------------------------------------------

// Whether data from the player can be written in place (to standard output, a FIFO
// or a device): through a FIFO of the client's own that a thread copies into it.
bool WritesInPlace();
// The destination opened for writing in place (no controlling terminal taken).
int OpenInPlace(const char *lpszPath);
// Standard output as a descriptor of its own.
int DuplicateStandardOutput();
int MakeFifo(const char *lpszPath);
// The FIFO's reading end, opened without waiting for a writer, then blocking; or
// (bWriter) a writing end.
int OpenFifo(const char *lpszPath, bool bWriter);

// ---- the environment -----------------------------------------------------------------

int SetEnvironment(const char *lpszName, const char *lpszValue);
// The file the client keeps its state in between runs (the directory `cd` chose):
// $XDG_STATE_HOME/qmx560/cwd, ~/.local/state/qmx560/cwd, or on Windows the local
// application data folder's; "" when there is none.
std::string StateFile();
// A moment in this computer's local time; false when the system cannot tell.
bool LocalTime(std::time_t tWhen, std::tm *lpLocal);
// The code set the library takes host names in, as it reads it from the locale's
// environment (UTF-8 when none is named); "" where the system converts (Windows).
std::string CodeSet();
// The position of the first byte of strName that is no text in code set
// strCodeSet (other than UTF-8, which the client checks itself), or npos when all
// is text or the code set is not known here.
size_t FirstInvalidByte(const std::string &strName, const std::string &strCodeSet);

// Where host names reach the client as 8-bit text that may have lost characters
// (Windows hands a program its arguments and a folder's names in the ANSI code
// page, a character outside it as "?"): whether strName is such a name ("?" is
// no character of a Windows file name). False where names arrive whole.
bool LostCharacters(const std::string &strName);
// The first of the program's arguments (from 1) that lost characters so, or -1.
int ArgumentThatLostCharacters(int argc, char **argv);

// ---- the terminal --------------------------------------------------------------------

// The width of the terminal standard error shows on, 80 when it does not tell
// (or tells less than 20).
size_t TerminalColumns();

// ---- Ctrl-C --------------------------------------------------------------------------

// lpfnHandler runs at each Ctrl-C (on Windows, on the console's control thread).
void InstallInterruptHandler(void (*lpfnHandler)(int));

// While one lives, Ctrl-C is held back from this thread (and from the threads it
// starts meanwhile, which keep it held back).
class InterruptsHeld {
public:
    InterruptsHeld();
    ~InterruptsHeld();
    InterruptsHeld(const InterruptsHeld &) = delete;
    InterruptsHeld &operator=(const InterruptsHeld &) = delete;

private:
    alignas(8) unsigned char m_abSaved[128];  // the signal mask it replaced
};

// ---- processes -----------------------------------------------------------------------

// A process that holds a file open: its id, the words of its command line and its
// working folder ("" when not told).
struct ProcessHolding {
    unsigned int dwProcessId = 0;
    std::vector<std::string> args;
    std::string workingFolder;
};
// The processes this user may look at, other than this one, that hold strPath open,
// lowest id first; none where the system does not tell.
std::vector<ProcessHolding> ProcessesHolding(const std::string &strPath);

// ---- the library's windows -----------------------------------------------------------

// The library's windows as events for the client's callback: the library's own
// callback where it has one, else (the Windows DLL) the DLL's windows watched.
void SetWindowCallback(QMX560_WINDOW_CALLBACK lpfnCallback, void *lpContext);

}  // namespace qmx560::host
