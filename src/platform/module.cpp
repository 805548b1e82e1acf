// module.cpp - the library's module handle, kept at process attach.
#include "platform/module.h"

namespace qmx560::platform {

QMX560_HMODULE g_hModule = nullptr;

namespace {
constexpr uint32_t kProcessAttach = 1;
}  // namespace

int OnLibraryLoad(QMX560_HMODULE hModule, uint32_t dwReason) {
    if (dwReason == kProcessAttach) g_hModule = hModule;
    return 1;
}

}  // namespace qmx560::platform

#if !defined(_WIN32)
// Where there are no module handles, the library's handle is the address of its
// own state, which is all the compiled-in string table needs.
__attribute__((constructor)) static void LoadLibraryState() {
    qmx560::platform::OnLibraryLoad(reinterpret_cast<QMX560_HMODULE>(&qmx560::platform::g_hModule), 1);
}
#endif
