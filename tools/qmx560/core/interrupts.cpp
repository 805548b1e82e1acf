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

void OnInterrupt(int) {
    g_nInterrupts = g_nInterrupts + 1;
    if (g_nInterrupts >= 2) {
        if (g_szPartialFile[0] != '\0') unlink(g_szPartialFile);
        static const char kNewline[] = "\n";
        (void)!write(STDERR_FILENO, kNewline, 1);
        _exit(kExitInterrupted);
    }
}

}  // namespace

void InstallInterruptHandler() { host::InstallInterruptHandler(OnInterrupt); }

bool Interrupted() { return g_nInterrupts > 0; }

void SetPartialFile(const std::string &strPath) {
    // Filled with the handler held back, so it never sees half a name.
    host::InterruptsHeld held;
    std::snprintf(g_szPartialFile, sizeof g_szPartialFile, "%s", strPath.c_str());
}

Failure CancelFailure() {
    QMX560_SetError(QMS560USB_ERR_USERBREAK);
    return Failure{kExitInterrupted, msg::kCancelled};
}

void CheckInterrupt() {
    if (Interrupted()) throw CancelFailure();
}

}  // namespace qmx560::cli
