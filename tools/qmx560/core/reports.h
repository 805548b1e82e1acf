// reports.h - what the qmx560 client tells its user as it works: the report of
// what was done on standard output (not with --quiet), and warnings and failures
// on standard error ("qmx560: TEXT"), each after what standard output holds so far.
#pragma once

#include <string>

#include "failure.h"

namespace qmx560::cli {

// --quiet: no reports of what was done.
void SetQuiet(bool bQuiet);
// A report of what was done, on standard output unless quiet.
void Say(const std::string &strText);
// A line on standard error, after what standard output holds so far.
void Warn(const std::string &strText);
// Reports a failure on standard error as the client does ("qmx560: TEXT").
void ReportFailure(const Failure &failure);

}  // namespace qmx560::cli
