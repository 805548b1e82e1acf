// error_state_test.cpp - the three error values and their setters' rules.
#include <gtest/gtest.h>

#include "qmx560usb.h"
#include "support/fake_platform.h"

namespace {

// Follows the library error, the system code and the internal code through their setters.
// QMX560_SetWindowsError and QMX560_SetInternalError also set the library error, to 6 and 5, while
// QMX560_SetError changes that one alone. This first test needs a process in which no error has
// been recorded yet.
TEST(ErrorState, AllZeroAfterLoading) {
    EXPECT_EQ(0, QMX560_GetError());
    EXPECT_EQ(0u, QMX560_GetWindowsError());
    EXPECT_EQ(0, QMX560_GetInternalError());
}

TEST(ErrorState, WindowsErrorSetsCodeSixAndTakesTheLastErrorForZero) {
    qmx560::test::ErrorFiles files;
    files.dwLastError = 32;
    QMX560_SetWindowsError(0);
    EXPECT_EQ(6, QMX560_GetError());
    EXPECT_EQ(32u, QMX560_GetWindowsError());
    QMX560_SetWindowsError(5);
    EXPECT_EQ(6, QMX560_GetError());
    EXPECT_EQ(5u, QMX560_GetWindowsError());
}

TEST(ErrorState, KindsKeepTheirLatestValue) {
    QMX560_SetInternalError(-1);
    EXPECT_EQ(5, QMX560_GetError());
    EXPECT_EQ(-1, QMX560_GetInternalError());
    QMX560_SetInternalError(12);
    // The internal 12 stays readable under error 4, and still after the error is set to 0.
    QMX560_SetError(4);
    EXPECT_EQ(4, QMX560_GetError());
    EXPECT_EQ(12, QMX560_GetInternalError());
    QMX560_SetError(99);
    EXPECT_EQ(99, QMX560_GetError());
    QMX560_SetError(0);
    EXPECT_EQ(0, QMX560_GetError());
    EXPECT_EQ(12, QMX560_GetInternalError());
}

}  // namespace
