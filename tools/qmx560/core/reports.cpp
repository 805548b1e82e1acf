// reports.cpp - the reports, warnings and failures of the qmx560 client (see
// reports.h).
#include "reports.h"

#include <cstdio>

#include "formats.h"

namespace qmx560::cli {

namespace {
bool g_bQuiet = false;
}  // namespace

void SetQuiet(bool bQuiet) { g_bQuiet = bQuiet; }

void Say(const std::string &strText) {
    if (!g_bQuiet) std::printf("%s\n", Printable(strText).c_str());
}

void Warn(const std::string &strText) {
    std::fflush(stdout);
    std::fprintf(stderr, "qmx560: %s\n", Printable(strText, true).c_str());
}

void ReportFailure(const Failure &failure) { Warn(failure.Message()); }

}  // namespace qmx560::cli
