// batch.h - a batch of the qmx560 client (put, get and rm with several operands,
// their -r forms, sync): each step runs on when an earlier one failed, every
// failure is reported as it happens, and the batch ends in a summary and the exit
// code of its worst failure. Ctrl-C is not a failure to go past: it ends the batch.
#pragma once

#include <functional>
#include <string>

#include "reports.h"
#include "session.h"

namespace qmx560::cli {

// How bad an exit code is, for the worst failure of a batch: a lost player (2)
// before a failed transfer (4), a refusal (3), a host file (5), a missing or
// clashing name (6) and a name the player cannot hold or a usage error (1).
int ExitSeverity(int nExit);
// The worse of two exit codes (0 is no failure).
int WorseExit(int nExitA, int nExitB);

class Batch {
public:
    // bQuiet: no summary line (failures are always reported).
    explicit Batch(bool bQuiet) : m_bQuiet(bQuiet) {}

    // Runs one step. A Failure it throws is reported on standard error and counted,
    // and Run returns false; an interrupt (exit 130) is thrown on.
    bool Run(const std::function<void()> &step);
    // Counts a failure found without running a step, and reports it.
    void Fail(const Failure &failure);
    // A name skipped because the player cannot hold it: reported, counted apart from
    // the failures in the summary, and the batch exits 1 (at worst).
    void Skip(const std::string &strText);

    // A file left alone because it is there already (--skip-existing).
    void Skipped() { ++m_nSkipped; }
    // A file the batch moved (or removed), with its size.
    void Count(unsigned long long qwBytes) {
        ++m_nFiles;
        m_qwBytes += qwBytes;
    }

    int Failures() const { return m_nFailures; }
    int WorstExit() const { return m_nWorst; }
    // The summary of a batch of more than one step, strWhat naming it ("put: 5 files
    // (1234 bytes), 2 failed"): on standard error when anything failed, else on
    // standard output unless quiet. Returns the worst exit code (0: all went well).
    int Finish(const std::string &strWhat);

private:
    bool m_bQuiet;
    int m_nSteps = 0;
    int m_nFailures = 0;
    int m_nWorst = 0;
    int m_nFiles = 0;
    int m_nSkipped = 0;
    int m_nUnholdable = 0;  // names skipped that the player cannot hold
    unsigned long long m_qwBytes = 0;
};

}  // namespace qmx560::cli
