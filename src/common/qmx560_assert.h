// qmx560_assert.h - debug assertions on the library's internal preconditions.
//
// QMX560_ASSERT(cond) yields the truth of cond. In debug builds (QMX560_DEBUG_ASSERTS)
// a false condition reports "Assertion failed: <the condition's own text>" with its
// place and aborts. Release builds only yield the value, so every use is written as
//   if (!QMX560_ASSERT(cond)) return <the nearest failure>;
// and a broken precondition never crashes or writes out of bounds.
#pragma once

namespace qmx560 {
[[noreturn]] void AssertFailed(const char *lpszCondition, const char *lpszFile, int nLine);
inline bool CheckAssertion(bool bHolds, const char *lpszCondition, const char *lpszFile, int nLine) {
    if (!bHolds) AssertFailed(lpszCondition, lpszFile, nLine);
    return true;
}
inline bool AssertionValue(bool bHolds) { return bHolds; }
}  // namespace qmx560

#if defined(QMX560_DEBUG_ASSERTS)
#define QMX560_ASSERT(cond) ::qmx560::CheckAssertion(static_cast<bool>(cond), #cond, __FILE__, __LINE__)
#else
#define QMX560_ASSERT(cond) ::qmx560::AssertionValue(static_cast<bool>(cond))
#endif
