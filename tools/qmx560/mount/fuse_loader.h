// fuse_loader.h - libfuse 3 loaded when the mount starts, not with the program:
// every other command runs without it (also where it is not installed), and none
// pays its loading and binding. The FUSE side (fuse_ops.cpp, notifier.cpp,
// serve.cpp) reaches each function of libfuse through the one table this loads,
// bound at the symbol version the headers it is built with name.
#pragma once

#define FUSE_USE_VERSION 31
#include <fuse.h>
#include <fuse_lowlevel.h>

namespace qmx560::cli {

// libfuse 3's shared library, as Debian's libfuse3-3 installs it.
inline constexpr char kFuseLibrary[] = "libfuse3.so.3";

// Each function the mount calls: the table's member, libfuse's symbol and the
// version of it that these headers declare (`nm -D` of a program linking libfuse
// shows the same pairs).
#define QMX560_FUSE_FUNCTIONS(X)                                               \
    X(New, fuse_new, "FUSE_3.1")                                               \
    X(Mount, fuse_mount, "FUSE_3.0")                                           \
    X(Unmount, fuse_unmount, "FUSE_3.0")                                       \
    X(Destroy, fuse_destroy, "FUSE_3.0")                                       \
    X(GetSession, fuse_get_session, "FUSE_3.0")                                \
    X(Daemonize, fuse_daemonize, "FUSE_3.0")                                   \
    X(LoopMt, fuse_loop_mt_31, "FUSE_3.2")                                     \
    X(OptFreeArgs, fuse_opt_free_args, "FUSE_3.0")                             \
    X(SetSignalHandlers, fuse_set_signal_handlers, "FUSE_3.0")                 \
    X(RemoveSignalHandlers, fuse_remove_signal_handlers, "FUSE_3.0")           \
    X(SessionExited, fuse_session_exited, "FUSE_3.0")                          \
    X(GetContext, fuse_get_context, "FUSE_3.0")                                \
    X(Interrupted, fuse_interrupted, "FUSE_3.0")                               \
    X(BufSize, fuse_buf_size, "FUSE_3.0")                                      \
    X(BufCopy, fuse_buf_copy, "FUSE_3.0")                                      \
    X(InvalidatePath, fuse_invalidate_path, "FUSE_3.1")                        \
    X(NotifyInvalEntry, fuse_lowlevel_notify_inval_entry, "FUSE_3.0")

struct FuseCalls {
#define QMX560_FUSE_MEMBER(member, symbol, version) decltype(&::symbol) member = nullptr;
    QMX560_FUSE_FUNCTIONS(QMX560_FUSE_MEMBER)
#undef QMX560_FUSE_MEMBER
};

// Loads the shared library named lpszLibrary (kFuseLibrary; a test names one that
// does not exist) and binds every function of the table, once: a later call
// returns the table already bound. Throws Failure (exit code 1, the sentence
// naming Debian's package) when the library or one of its functions is missing;
// nothing is left loaded then.
const FuseCalls &LoadFuse(const char *lpszLibrary);

// The table LoadFuse bound; only the FUSE side calls it, after the mount's start
// loaded it.
const FuseCalls &Fuse();

}  // namespace qmx560::cli
