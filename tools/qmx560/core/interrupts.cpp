// interrupts.cpp - Ctrl-C for the qmx560 client (see interrupts.h).
#include "interrupts.h"

#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <memory>

#include "failure.h"
#include "host.h"
#include "messages.h"
#include "qmx560usb.h"

namespace qmx560::cli {

namespace {

// Read by the workers beside the session's thread too: an atomic the handler may touch.
std::atomic<int> g_nInterrupts{0};
static_assert(std::atomic<int>::is_always_lock_free, "the handler counts the interrupts");
char g_szPartialFile[4096];
volatile std::sig_atomic_t g_nLineColumns = 0;
char g_szPartialFolder[4096];

// The workers' partial files. A worker writes its own slot, the handler reads every
// slot, on any thread: the count is odd while a slot is written, and the handler
// removes what it read only when the count was even and unchanged around its copy.
struct WorkerSlot {
    std::atomic<bool> bTaken{false};
    std::atomic<unsigned> nWrites{0};
    char szFile[4096] = {};
    char szFolder[4096] = {};
};
struct WorkerSlots {
    explicit WorkerSlots(size_t n) : nSlots(n), slots(new WorkerSlot[n]) {}
    size_t nSlots;
    std::unique_ptr<WorkerSlot[]> slots;
};
// Published whole, and never freed: the handler may be reading an older table.
std::atomic<WorkerSlots *> g_lpWorkers{nullptr};
static_assert(std::atomic<WorkerSlots *>::is_always_lock_free && std::atomic<unsigned>::is_always_lock_free,
              "the handler reads the slots");

thread_local bool t_bWorker = false;
thread_local WorkerSlot *t_lpSlot = nullptr;

void CopyText(char *lpszTo, const char *lpszFrom, size_t nSize) {
    size_t n = 0;
    for (; n + 1 < nSize && lpszFrom[n] != '\0'; ++n) lpszTo[n] = lpszFrom[n];
    lpszTo[n] = '\0';
}

void RemoveWorkersFiles() {
    WorkerSlots *lpTable = g_lpWorkers.load();
    if (lpTable == nullptr) return;
    for (size_t i = 0; i < lpTable->nSlots; ++i) {
        WorkerSlot &slot = lpTable->slots[i];
        static char s_szFile[4096], s_szFolder[4096];
        const unsigned nBefore = slot.nWrites.load();
        if (nBefore % 2 != 0) continue;
        CopyText(s_szFile, slot.szFile, sizeof s_szFile);
        CopyText(s_szFolder, slot.szFolder, sizeof s_szFolder);
        if (slot.nWrites.load() != nBefore) continue;
        if (s_szFile[0] != '\0') unlink(s_szFile);
        if (s_szFolder[0] != '\0') rmdir(s_szFolder);
    }
}

void OnInterrupt(int) {
    if (g_nInterrupts.fetch_add(1) + 1 >= 2) {
        if (g_szPartialFile[0] != '\0') unlink(g_szPartialFile);
        if (g_szPartialFolder[0] != '\0') rmdir(g_szPartialFolder);
        RemoveWorkersFiles();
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
    if (t_bWorker) {
        if (t_lpSlot == nullptr) return;
        t_lpSlot->nWrites.fetch_add(1);
        std::snprintf(t_lpSlot->szFile, sizeof t_lpSlot->szFile, "%s", strPath.c_str());
        std::snprintf(t_lpSlot->szFolder, sizeof t_lpSlot->szFolder, "%s", strFolder.c_str());
        t_lpSlot->nWrites.fetch_add(1);
        return;
    }
    // Filled with the handler held back, so it never sees half a name.
    host::InterruptsHeld held;
    std::snprintf(g_szPartialFile, sizeof g_szPartialFile, "%s", strPath.c_str());
    std::snprintf(g_szPartialFolder, sizeof g_szPartialFolder, "%s", strFolder.c_str());
}

void SetShownLine(size_t nColumns) { g_nLineColumns = static_cast<std::sig_atomic_t>(nColumns); }

void ReserveWorkers(size_t nWorkers) {
    WorkerSlots *lpTable = g_lpWorkers.load();
    if (lpTable != nullptr && lpTable->nSlots >= nWorkers) return;
    // The table before stays where it is: a worker of it may still be ending.
    g_lpWorkers.store(new WorkerSlots(nWorkers));
}

WorkerThread::WorkerThread() {
    t_bWorker = true;
    WorkerSlots *lpTable = g_lpWorkers.load();
    for (size_t i = 0; lpTable != nullptr && i < lpTable->nSlots && t_lpSlot == nullptr; ++i) {
        bool bFree = false;
        if (lpTable->slots[i].bTaken.compare_exchange_strong(bFree, true)) t_lpSlot = &lpTable->slots[i];
    }
}

WorkerThread::~WorkerThread() {
    SetPartialFile("");
    if (t_lpSlot != nullptr) t_lpSlot->bTaken.store(false);
    t_lpSlot = nullptr;
    t_bWorker = false;
}

Failure CancelFailure(const std::string &strWhat) {
    if (!t_bWorker) QMX560_SetError(QMS560USB_ERR_USERBREAK);
    return Failure{kExitInterrupted, strWhat.empty() ? std::string(msg::kCancelled) : strWhat + ": " + msg::kCancelled};
}

void CheckInterrupt(const std::string &strWhat) {
    if (Interrupted()) throw CancelFailure(strWhat);
}

}  // namespace qmx560::cli
