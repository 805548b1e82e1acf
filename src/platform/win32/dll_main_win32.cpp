// dll_main_win32.cpp - the DLL's load entry point: it hands the module handle and
// the reason to the library state, which keeps the handle at process attach.
#include "platform/module.h"
#include "platform/win32/win32_api.h"

extern "C" BOOL WINAPI DllMain(HINSTANCE hModule, DWORD dwReason, LPVOID /*lpReserved*/) {
    return qmx560::platform::OnLibraryLoad(hModule, static_cast<uint32_t>(dwReason)) != 0 ? TRUE : FALSE;
}
