// failure.cpp - the failures the qmx560 client reports (see failure.h): their
// exit codes and errnos, from the one table of failures (messages.cpp).
#include "failure.h"

#include <cstring>
#include <utility>

#include "messages.h"
#include "qmx560usb.h"

namespace qmx560::cli {

// Copies the codes the library holds at this moment, so call it right after the failing call,
// before another one can change them.
LibraryError LibraryError::Now() {
    LibraryError error;
    error.nError = QMX560_GetError();
    error.nInternal = QMX560_GetInternalError();
    error.dwSystem = QMX560_GetWindowsError();
    return error;
}

// The exit code is not stored: it is turned into a fault, from which Exit and Errno are worked out
// when asked.
Failure::Failure(int nExit, std::string strText) : m_fault(FaultOfExit(nExit)), m_strText(std::move(strText)) {}

Failure::Failure(Fault fault, std::string strText) : m_fault(fault), m_strText(std::move(strText)) {}

Failure::Failure(std::string strText, const LibraryError &error, Op op)
    : m_fault(Fault::kLibrary), m_strText(std::move(strText)), m_bLibrary(true), m_library(error), m_op(op) {}

// Without an Op, m_op keeps its default.
Failure::Failure(Fault fault, std::string strText, const LibraryError &error)
    : m_fault(fault), m_strText(std::move(strText)), m_bLibrary(true), m_library(error) {}

int Failure::Exit() const { return FailureExit(m_fault, m_op, Library()); }

int Failure::Errno() const { return FailureErrno(m_fault, m_op, Library()); }

Failure HostFailure(const std::string &strWhat, int nErrno) {
    // nErrno survives only in the message; Errno() on the result answers from the fault.
    return Failure{kExitHostFile, Text(msg::kHostFile, {strWhat, std::strerror(nErrno)})};
}

}  // namespace qmx560::cli
