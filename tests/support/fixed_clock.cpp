// fixed_clock.cpp - the test clock's installation (see the header).
#include "support/fixed_clock.h"

namespace qmx560::test {

FixedClock::FixedClock() { m_lpOld = platform::ReplaceTime(this); }
FixedClock::~FixedClock() { platform::ReplaceTime(m_lpOld); }

}  // namespace qmx560::test
