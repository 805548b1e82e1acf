// interrupts.h - Ctrl-C in the qmx560 client: the first press asks the running
// transfer to stop (the library's Cancel, pressed by the transfer events), the
// second ends the program, removing the partial file a get was writing (and those
// the workers beside the session's thread were writing) and clearing the progress
// line first.
#pragma once

#include <string>

#include "failure.h"

namespace qmx560::cli {

void InstallInterruptHandler();
bool Interrupted();
// The partial host file the second Ctrl-C removes, and the private folder it is in
// that goes with it (when that is empty then); empty: none. On a worker thread
// (WorkerThread) it is that worker's own.
void SetPartialFile(const std::string &strPath, const std::string &strFolder = "");

// Marks the thread that makes one, for its life, as a worker beside the session's
// thread (an encoder's): a cancel it meets records nothing in the library, which
// the session's thread alone calls, and the partial file it names is its own,
// removed by the second Ctrl-C beside the others. ReserveWorkers(n) makes room for
// n of them first, on the session's thread, before they start; a worker beyond
// the room has no partial file of its own (SetPartialFile does nothing there).
void ReserveWorkers(size_t nWorkers);
class WorkerThread {
public:
    WorkerThread();
    ~WorkerThread();
    WorkerThread(const WorkerThread &) = delete;
    WorkerThread &operator=(const WorkerThread &) = delete;
};
// The terminal line the second Ctrl-C clears before the program ends: its width in
// columns, 0 when none is shown.
void SetShownLine(size_t nColumns);
// The cancel recorded as the library records it (not on a worker thread), and its
// Failure (exit 130): "WHAT: cancelled", or "cancelled" where nothing in particular
// was running.
Failure CancelFailure(const std::string &strWhat = "");
// After Ctrl-C: throws CancelFailure(strWhat).
void CheckInterrupt(const std::string &strWhat = "");

}  // namespace qmx560::cli
