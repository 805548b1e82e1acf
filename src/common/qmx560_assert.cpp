// qmx560_assert.cpp - the report of a failed debug assertion.
#include "common/qmx560_assert.h"

#include <cstdio>
#include <cstdlib>

namespace qmx560 {
void AssertFailed(const char *lpszCondition, const char *lpszFile, int nLine) {
    std::fprintf(stderr, "Assertion failed: %s, file %s, line %d\n", lpszCondition, lpszFile, nLine);
    std::fflush(stderr);
    std::abort();
}
}  // namespace qmx560
