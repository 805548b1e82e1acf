// module.h - the library's module handle: the handle the load entry point hands
// over at process attach, with which texts and window templates are loaded. Where
// there are no module handles, the address of the handle itself stands in.
#pragma once

#include <cstdint>

#include "qmx560usb.h"

namespace qmx560::platform {

extern QMX560_HMODULE g_hModule;

// Called by the load entry point with the reason (1: process attach); returns 1.
int OnLibraryLoad(QMX560_HMODULE hModule, uint32_t dwReason);

}  // namespace qmx560::platform
