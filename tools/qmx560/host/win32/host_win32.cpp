// host_win32.cpp - the host seam on Windows, for qmx560.exe on QMX560USB.dll (see
// host.h): host paths split at "\\", "/" and a drive's ":", names the ANSI code page
// could not hold told, renames that replace through MoveFileEx, links as copies, no FIFOs (so
// nothing is written in place), the local application data folder for state,
// Ctrl-C through the console control handler and the console's width. The
// library's windows are window_events_win32.cpp's.
#include <windows.h>

#include <shellapi.h>

#include <direct.h>
#include <fcntl.h>
#include <io.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "host.h"

namespace qmx560::host {

namespace {

void (*g_lpfnInterrupt)(int) = nullptr;

BOOL WINAPI OnConsoleControl(DWORD dwEvent) {
    if ((dwEvent == CTRL_C_EVENT || dwEvent == CTRL_BREAK_EVENT) && g_lpfnInterrupt != nullptr) {
        g_lpfnInterrupt(SIGINT);
        return TRUE;
    }
    return FALSE;
}

int SetErrno(DWORD dwError) {
    errno = dwError == ERROR_FILE_EXISTS || dwError == ERROR_ALREADY_EXISTS ? EEXIST
            : dwError == ERROR_ACCESS_DENIED                                ? EACCES
            : dwError == ERROR_DISK_FULL                                    ? ENOSPC
                                                                            : ENOENT;
    return -1;
}

int Unavailable() {
    errno = ENOSYS;
    return -1;
}

}  // namespace

bool IsPathSeparator(char c) { return c == '/' || c == '\\' || c == ':'; }

bool LostCharacters(const std::string &strName) { return strName.find('?') != std::string::npos; }

// The arguments as the system holds them (UTF-16), each tried in the ANSI code page.
int ArgumentThatLostCharacters(int argc, char **) {
    int nWide = 0;
    LPWSTR *lpArgs = CommandLineToArgvW(GetCommandLineW(), &nWide);
    if (lpArgs == nullptr) return -1;
    int nFound = -1;
    for (int i = 1; i < nWide && i < argc && nFound < 0; ++i) {
        BOOL bDefaulted = FALSE;
        int nBytes = WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, lpArgs[i], -1, nullptr, 0, nullptr, &bDefaulted);
        if (nBytes == 0 || bDefaulted) nFound = i;
    }
    LocalFree(lpArgs);
    return nFound;
}

int RenameReplacing(const char *lpszFrom, const char *lpszTo) {
    return MoveFileExA(lpszFrom, lpszTo, MOVEFILE_REPLACE_EXISTING) ? 0 : SetErrno(GetLastError());
}

int MakeDirectory(const char *lpszPath, unsigned int) { return _mkdir(lpszPath); }

char *MakeTempDirectory(char *lpszTemplate) {
    size_t nLength = std::strlen(lpszTemplate);
    if (nLength < 6 || std::strcmp(lpszTemplate + nLength - 6, "XXXXXX") != 0) {
        errno = EINVAL;
        return nullptr;
    }
    for (int nTry = 0; nTry < 100; ++nTry) {
        std::snprintf(lpszTemplate + nLength - 6, 7, "%06lx",
                      static_cast<unsigned long>((GetTickCount() * 2654435761u + nTry * 40503u + GetCurrentProcessId()) &
                                                 0xFFFFFF));
        if (CreateDirectoryA(lpszTemplate, nullptr)) return lpszTemplate;
        if (GetLastError() != ERROR_ALREADY_EXISTS) break;
    }
    SetErrno(GetLastError());
    return nullptr;
}

bool RealPath(const std::string &strPath, std::string *lpstrReal) {
    char szReal[4096];
    if (_fullpath(szReal, strPath.c_str(), sizeof szReal) == nullptr) return false;
    *lpstrReal = szReal;
    return true;
}

// A link is a copy of the file under the new name.
int LinkOrCopy(const char *lpszTarget, const char *lpszPath) {
    return CopyFileA(lpszTarget, lpszPath, TRUE) ? 0 : SetErrno(GetLastError());
}

int LinkStatus(const char *lpszPath, struct stat *lpStatus, bool *lpbLink) {
    *lpbLink = false;
    return stat(lpszPath, lpStatus);
}

bool ReadLink(const std::string &, std::string *) {
    errno = EINVAL;
    return false;
}

unsigned int NewFileMode() {
    int mask = umask(0);
    umask(mask);
    return 0666 & ~static_cast<unsigned int>(mask);
}

void KeepOwner(const char *, const struct stat &) {}  // files have no owner of this kind here

int CreateNew(const char *lpszPath) { return open(lpszPath, O_WRONLY | O_CREAT | O_EXCL | _O_NOINHERIT, 0600); }

unsigned long long FreeBytes(const std::string &strFolder) {
    ULARGE_INTEGER free{};
    return GetDiskFreeSpaceExA(strFolder.c_str(), &free, nullptr, nullptr) ? free.QuadPart : 0;
}

// In-place output goes through a FIFO, which Windows does not have.
bool WritesInPlace() { return false; }
int OpenInPlace(const char *) { return Unavailable(); }
int DuplicateStandardOutput() { return Unavailable(); }
int MakeFifo(const char *) { return Unavailable(); }
int OpenFifo(const char *, bool) { return Unavailable(); }

int SetEnvironment(const char *lpszName, const char *lpszValue) { return _putenv_s(lpszName, lpszValue); }

// Windows keeps a user's state in the local application data folder.
std::string StateFile() {
    const char *lpszState = std::getenv("LOCALAPPDATA");
    if (lpszState != nullptr && *lpszState != '\0') return std::string(lpszState) + "/qmx560/cwd";
    return "";
}

bool LocalTime(std::time_t tWhen, std::tm *lpLocal) { return localtime_s(lpLocal, &tWhen) == 0; }

std::string CodeSet() { return ""; }  // the system converts host names

size_t FirstInvalidByte(const std::string &, const std::string &) { return std::string::npos; }

size_t TerminalColumns() {
    CONSOLE_SCREEN_BUFFER_INFO info;
    HANDLE hConsole = reinterpret_cast<HANDLE>(_get_osfhandle(2));
    if (!GetConsoleScreenBufferInfo(hConsole, &info)) return 80;
    size_t nColumns = static_cast<size_t>(info.srWindow.Right - info.srWindow.Left + 1);
    return nColumns >= 20 ? nColumns : 80;
}

void InstallInterruptHandler(void (*lpfnHandler)(int)) {
    g_lpfnInterrupt = lpfnHandler;
    SetConsoleCtrlHandler(OnConsoleControl, TRUE);
}

// Ctrl-C runs its handler on the console's own thread: no thread holds it back.
InterruptsHeld::InterruptsHeld() {}
InterruptsHeld::~InterruptsHeld() {}

// Windows does not tell which process holds a device open.
std::vector<ProcessHolding> ProcessesHolding(const std::string &) { return {}; }

}  // namespace qmx560::host
