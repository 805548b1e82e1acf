// qmx560_boundary.h - the C boundary: where an exported call records the status
// its work ended with (qmx560_status.h), once, and where no C++ exception leaves
// it. The work below returns a Status and writes no error state; the export
// hands it to Finish (or Record) on its way out. Each export's body is a function-try-block closed by one of these
// handlers: an allocation failure records error 7 ("no memory") where the call
// records errors, and the call returns its failure result; any other exception
// gives the same result. A call that never records an error (the connection
// test, the unique-id scan, the raw transfers and senders, the display and the
// error text, start, close, the settings and getters) records none for a failed
// allocation either: it closes with a quiet handler. Below the exports, RAII
// owners release what a call held.
// An export the library calls from inside another one lets the exception pass on
// to the outermost, so that the host's call reports the allocation failure and not
// what the inner call's failure would have made of it.
//
//     QMX560USB_API int QMX560_Example(HQMX560 h) try {
//         QMX560_EXPORT_ENTRY;
//         return Finish(Example(h));
//     } QMX560_BOUNDARY(0)
#pragma once

#include "common/qmx560_status.h"

namespace qmx560 {

// Writes a failed status into the error state: the device's code, the host's
// system code, then the library error; success and an unrecorded failure leave
// the state as it was.
void Record(const Status &status);

// The result of an export that returns 1 or 0: the status recorded.
inline int Finish(const Status &status) {
    Record(status);
    return status.Ok() ? 1 : 0;
}

// The same for the calls whose success clears the library error (the codes stay).
inline int FinishClearing(const Status &status) {
    if (status.Ok()) QMX560_SetError(0);
    return Finish(status);
}

// The exported calls running now, outermost first (the library is single-threaded).
extern int g_nExportDepth;

struct ExportEntry {
    ExportEntry() noexcept { ++g_nExportDepth; }
    ~ExportEntry() { --g_nExportDepth; }
    ExportEntry(const ExportEntry &) = delete;
    ExportEntry &operator=(const ExportEntry &) = delete;
};

// Runs inside the handler: records error 7 for std::bad_alloc when bRecordsErrors.
void NoteExceptionAtBoundary(bool bRecordsErrors) noexcept;

}  // namespace qmx560

// The first statement of every export's body.
#define QMX560_EXPORT_ENTRY const ::qmx560::ExportEntry qmx560ExportEntry

// The handlers. The body's entry is gone when they run: a nonzero depth means an
// enclosing export, which takes the exception over.

#define QMX560_BOUNDARY(failure)                        \
    catch (...) {                                       \
        if (::qmx560::g_nExportDepth > 0) throw;        \
        ::qmx560::NoteExceptionAtBoundary(true);        \
        return failure;                                 \
    }
#define QMX560_BOUNDARY_VOID                            \
    catch (...) {                                       \
        if (::qmx560::g_nExportDepth > 0) throw;        \
        ::qmx560::NoteExceptionAtBoundary(true);        \
    }
// For calls that record no library error (those above, the HEX converter, the
// simulation interface).
#define QMX560_BOUNDARY_QUIET(failure)                  \
    catch (...) {                                       \
        if (::qmx560::g_nExportDepth > 0) throw;        \
        ::qmx560::NoteExceptionAtBoundary(false);       \
        return failure;                                 \
    }
#define QMX560_BOUNDARY_QUIET_VOID                      \
    catch (...) {                                       \
        if (::qmx560::g_nExportDepth > 0) throw;        \
        ::qmx560::NoteExceptionAtBoundary(false);       \
    }
