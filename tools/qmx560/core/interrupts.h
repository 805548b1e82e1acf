// interrupts.h - Ctrl-C in the qmx560 client: the first press asks the running
// transfer to stop (the library's Cancel, pressed by the transfer events), the
// second ends the program, removing the partial file a get was writing and clearing
// the progress line first.
#pragma once

#include <string>

#include "failure.h"

namespace qmx560::cli {

void InstallInterruptHandler();
bool Interrupted();
// The partial host file the second Ctrl-C removes, and the private folder it is in
// that goes with it (when that is empty then); empty: none.
void SetPartialFile(const std::string &strPath, const std::string &strFolder = "");
// The terminal line the second Ctrl-C clears before the program ends: its width in
// columns, 0 when none is shown.
void SetShownLine(size_t nColumns);
// The cancel recorded as the library records it, and its Failure (exit 130):
// "WHAT: cancelled", or "cancelled" where nothing in particular was running.
Failure CancelFailure(const std::string &strWhat = "");
// After Ctrl-C: throws CancelFailure(strWhat).
void CheckInterrupt(const std::string &strWhat = "");

}  // namespace qmx560::cli
