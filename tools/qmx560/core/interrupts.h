// interrupts.h - Ctrl-C in the qmx560 client: the first press asks the running
// transfer to stop (the library's Cancel, pressed by the transfer events), the
// second ends the program, removing the partial file a get was writing first.
#pragma once

#include <string>

#include "failure.h"

namespace qmx560::cli {

void InstallInterruptHandler();
bool Interrupted();
// The partial host file the second Ctrl-C removes; empty: none.
void SetPartialFile(const std::string &strPath);
// The cancel recorded as the library records it, and its Failure (exit 130).
Failure CancelFailure();
// After Ctrl-C: throws CancelFailure().
void CheckInterrupt();

}  // namespace qmx560::cli
