// fuse_loader.cpp - libfuse 3 opened and its functions bound when the mount
// starts (see fuse_loader.h).
#include "fuse_loader.h"

#include <dlfcn.h>

#include <mutex>
#include <string>

#include "failure.h"
#include "messages.h"

namespace qmx560::cli {

namespace {

FuseCalls g_calls;
// Non-null only once every function is bound, so it also serves as the mark that g_calls is
// complete.
void *g_lpLibrary = nullptr;
std::mutex g_mutex;

}  // namespace

const FuseCalls &LoadFuse(const char *lpszLibrary) {
    std::lock_guard<std::mutex> lock(g_mutex);
    if (g_lpLibrary != nullptr) return g_calls;
    // RTLD_NOW makes unresolved symbols fail here instead of at a first call in the running mount.
    void *lpLibrary = dlopen(lpszLibrary, RTLD_NOW | RTLD_LOCAL);
    if (lpLibrary == nullptr) {
        const char *lpszWhy = dlerror();
        throw Failure{kExitUsage, Text(msg::kMountNoLibfuse, {lpszWhy != nullptr ? lpszWhy : lpszLibrary})};
    }
    // Filled apart from g_calls, so a failed load leaves the shared table as it was and a later
    // call can try again.
    FuseCalls calls;
    std::string strMissing;
#define QMX560_FUSE_BIND(member, symbol, version)                                              \
    calls.member = reinterpret_cast<decltype(calls.member)>(dlvsym(lpLibrary, #symbol, version)); \
    if (calls.member == nullptr && strMissing.empty()) strMissing = std::string(#symbol "@" version " in ") + lpszLibrary;
    QMX560_FUSE_FUNCTIONS(QMX560_FUSE_BIND)
#undef QMX560_FUSE_BIND
    if (!strMissing.empty()) {
        dlclose(lpLibrary);
        throw Failure{kExitUsage, Text(msg::kMountNoLibfuse, {strMissing})};
    }
    g_calls = calls;
    g_lpLibrary = lpLibrary;
    return g_calls;
}

// Reads without the mutex, so LoadFuse must have returned before other threads call this; until
// then the members are null.
const FuseCalls &Fuse() { return g_calls; }

}  // namespace qmx560::cli
