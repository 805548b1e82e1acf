// failure.h - a failure the qmx560 client reports: the Failure thrown up to where
// it is reported, of a kind (failure_kinds.h) or of the library's error triple
// read where the call failed. Its exit code, its errno (what the mount gives a
// program) and, for the library's errors, its sentence come from the one table of
// failures (messages.cpp).
#pragma once

#include <string>

#include "failure_kinds.h"

namespace qmx560::cli {

class Failure {
public:
    // A failure of the kind exit code nExit plainly stands for (1 usage, 2 no player,
    // 3 refused, 4 transfer, 5 host file, 6 not found, 130 interrupted).
    Failure(int nExit, std::string strText);
    Failure(Fault fault, std::string strText);
    // A failed library call, doing op: its error triple as the call left it.
    Failure(std::string strText, const LibraryError &error, Op op);
    // Of another kind (fault), with the library's error that led to it.
    Failure(Fault fault, std::string strText, const LibraryError &error);

    Fault Kind() const { return m_fault; }
    int Exit() const;
    // The errno the mount gives a program for it.
    int Errno() const;
    // The text for standard error.
    const std::string &Message() const { return m_strText; }
    // The library's error triple, or null when no library call failed.
    const LibraryError *Library() const { return m_bLibrary ? &m_library : nullptr; }
    // More on what the failure left where (it begins with its own separator).
    void Append(const std::string &strMore) { m_strText += strMore; }

private:
    Fault m_fault;
    std::string m_strText;
    bool m_bLibrary = false;
    LibraryError m_library;
    Op m_op = Op::Any;
};

// A host file that could not be read or written: the system's text for nErrno.
Failure HostFailure(const std::string &strWhat, int nErrno);

}  // namespace qmx560::cli
