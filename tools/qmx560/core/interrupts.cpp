// interrupts.cpp - Ctrl-C for the qmx560 client (see interrupts.h).
#include "interrupts.h"

#include <unistd.h>

#include <csignal>
#include <cstdio>

#include "failure.h"
#include "host.h"
#include "messages.h"
#include "qmx560usb.h"

namespace qmx560::cli {

namespace {

volatile std::sig_atomic_t g_nInterrupts = 0;
char g_szPartialFile[4096];
volatile std::sig_atomic_t g_nLineColumns = 0;
char g_szPartialFolder[4096];

void OnInterrupt(int) {
    g_nInterrupts = g_nInterrupts + 1;
    if (g_nInterrupts >= 2) {
        if (g_szPartialFile[0] != '\0') unlink(g_szPartialFile);
        if (g_szPartialFolder[0] != '\0') rmdir(g_szPartialFolder);
        // The progress line goes as it goes at a transfer's end: overwritten with
        // spaces (a console may not know the terminal's codes); else a new line.
        static char s_abClear[514];
        size_t nColumns = static_cast<size_t>(g_nLineColumns);
        if (nColumns > sizeof s_abClear - 2) nColumns = sizeof s_abClear - 2;
        if (nColumns > 0) {
            s_abClear[0] = '\r';
            for (size_t n = 1; n <= nColumns; ++n) s_abClear[n] = ' ';
            s_abClear[nColumns + 1] = '\r';
            (void)!write(STDERR_FILENO, s_abClear, nColumns + 2);
        } else {
            static const char kNewline[] = "\n";
            (void)!write(STDERR_FILENO, kNewline, 1);
        }
        _exit(kExitInterrupted);
    }
}

}  // namespace

void InstallInterruptHandler() { host::InstallInterruptHandler(OnInterrupt); }

bool Interrupted() { return g_nInterrupts > 0; }

void SetPartialFile(const std::string &strPath, const std::string &strFolder) {
    // Filled with the handler held back, so it never sees half a name.
    host::InterruptsHeld held;
    std::snprintf(g_szPartialFile, sizeof g_szPartialFile, "%s", strPath.c_str());
    std::snprintf(g_szPartialFolder, sizeof g_szPartialFolder, "%s", strFolder.c_str());
}

void SetShownLine(size_t nColumns) { g_nLineColumns = static_cast<std::sig_atomic_t>(nColumns); }

Failure CancelFailure(const std::string &strWhat) {
    QMX560_SetError(QMS560USB_ERR_USERBREAK);
    return Failure{kExitInterrupted, strWhat.empty() ? std::string(msg::kCancelled) : strWhat + ": " + msg::kCancelled};
}

void CheckInterrupt(const std::string &strWhat) {
    if (Interrupted()) throw CancelFailure(strWhat);
}

}  // namespace qmx560::cli
