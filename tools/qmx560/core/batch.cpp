// batch.cpp - the keep-going batch of the qmx560 client: failures reported and
// counted, the worst exit code, the closing summary (see batch.h).
#include "batch.h"

#include <cstdio>

#include "formats.h"
#include "messages.h"

namespace qmx560::cli {

// Turns an exit code into a rank, since the codes' own numbers don't follow their gravity. A code
// not listed ranks with a usage error, so it still outweighs success.
int ExitSeverity(int nExit) {
    switch (nExit) {
    case kExitOk: return 0;
    case kExitUsage: return 1;
    case kExitNotFound: return 2;
    case kExitHostFile: return 3;
    case kExitRefused: return 4;
    case kExitTransfer: return 5;
    case kExitNoPlayer: return 6;
    case kExitInterrupted: return 7;
    default: return 1;
    }
}

// On equal rank nExitA stays, so a batch that passes its worst code first keeps the earliest of
// equally bad failures.
int WorseExit(int nExitA, int nExitB) { return ExitSeverity(nExitB) > ExitSeverity(nExitA) ? nExitB : nExitA; }

bool Batch::Run(const std::function<void()> &step) {
    // Counted before the step runs, so a step that ends in an exception other than Failure stays
    // counted as it passes through.
    ++m_nSteps;
    try {
        step();
        return true;
    } catch (const Failure &failure) {
        // Rethrown before any counting or reporting as a failure, so the caller's loop ends too.
        if (failure.Exit() == kExitInterrupted) throw;
        --m_nSteps;  // Fail counts it
        Fail(failure);
        return false;
    }
}

void Batch::Fail(const Failure &failure) {
    ++m_nSteps;
    ++m_nFailures;
    m_nWorst = WorseExit(m_nWorst, failure.Exit());
    ReportFailure(failure);
}

void Batch::Skip(const std::string &strText) {
    ++m_nSteps;
    ++m_nUnholdable;
    m_nWorst = WorseExit(m_nWorst, kExitUsage);
    ReportFailure(Failure{kExitUsage, strText});
}

int Batch::Finish(const std::string &strWhat) {
    // One step that failed was reported as it failed: a summary would only repeat it.
    if (m_nSteps > 1 || m_nSkipped > 0) {
        std::string strText = Text(msg::kBatchSummary, {strWhat, std::to_string(m_nFiles), m_nFiles == 1 ? "" : "s",
                                                        std::to_string(m_qwBytes)});
        if (m_nSkipped > 0) strText += Text(msg::kBatchSkipped, {std::to_string(m_nSkipped)});
        if (m_nUnholdable > 0) strText += Text(msg::kBatchUnholdable, {std::to_string(m_nUnholdable)});
        if (m_nFailures > 0) strText += Text(msg::kBatchFailed, {std::to_string(m_nFailures)});
        if (m_nFailures > 0 || m_nUnholdable > 0) {
            // Standard output is buffered: without the flush, lines printed earlier could appear
            // after this summary when both streams go to one place.
            std::fflush(stdout);
            std::fprintf(stderr, "qmx560: %s\n", Printable(strText).c_str());
        } else if (!m_bQuiet) {
            std::printf("%s\n", Printable(strText).c_str());
        }
    }
    // The worst code is returned whether or not a summary was printed, also in quiet mode.
    return m_nWorst;
}

}  // namespace qmx560::cli
