// status_test.cpp - a status recorded at an export's boundary: the error state it
// leaves from a known one, for each kind of status, and the 1 or 0 it gives.
#include <gtest/gtest.h>

#include "common/qmx560_boundary.h"
#include "qmx560usb.h"
#include "support/fake_platform.h"

namespace qmx560 {
namespace {

// Records a Status in the global error state and checks the result: Finish gives 1 for success and
// 0 for failure, and writes only the parts the status carries. Each case starts from the known
// values 3, 44 and 99, so a part left alone keeps its number. FinishClearing differs on success,
// where it sets the library error to 0.
struct RecordCase {
    const char *lpszName;
    Status status;
    int nResult;
    int nError;            // the error state after recording, from 3 / 44 / 99
    unsigned int dwSystem;
    int nInternal;
};
void PrintTo(const RecordCase &c, std::ostream *os) { *os << c.lpszName; }

class StatusRecord : public ::testing::TestWithParam<RecordCase> {};

TEST_P(StatusRecord, WritesCodesThenError) {
    const RecordCase &c = GetParam();
    test::ErrorFiles files;
    files.dwLastError = 32;  // the platform's last code, for a system code of 0
    // The order matters: these two setters also change the library error, to 6 and then 5, so the
    // 3 has to be set last.
    QMX560_SetWindowsError(44);
    QMX560_SetInternalError(99);
    QMX560_SetError(3);
    EXPECT_EQ(c.nResult, Finish(c.status));
    EXPECT_EQ(c.nError, QMX560_GetError());
    EXPECT_EQ(c.dwSystem, QMX560_GetWindowsError());
    EXPECT_EQ(c.nInternal, QMX560_GetInternalError());
}

// WithError replaces only the library error: Device(-1) under error 11 leaves 11 instead of 5,
// with internal code -1. WithCodesOf takes over the codes but not the error: from Device(7) it
// brings internal 7 under error 7, and from a status without codes it brings nothing, so 44 and 99
// remain.
INSTANTIATE_TEST_SUITE_P(
    Kinds, StatusRecord,
    ::testing::Values(
        RecordCase{"SuccessLeavesTheState", Status::Success(), 1, 3, 44, 99},
        RecordCase{"UnrecordedFailureLeavesTheState", Status::Unrecorded(), 0, 3, 44, 99},
        RecordCase{"LibraryErrorAlone", Status::Error(QMX560USB_ERR_USB), 0, 4, 44, 99},
        RecordCase{"SystemCode", Status::System(2), 0, 6, 2, 99},
        RecordCase{"SystemCodeZeroIsTheLastOne", Status::System(0), 0, 6, 32, 99},
        RecordCase{"DeviceCode", Status::Device(21), 0, 5, 44, 21},
        RecordCase{"DeviceCodeUnderAnotherError", Status::Device(-1).WithError(QMX560USB_ERR_UNSUPPORTED), 0, 11, 44, -1},
        RecordCase{"SystemCodeUnderAnotherError", Status::Error(QMX560USB_ERR_USB).WithSystemCode(38), 0, 4, 38, 99},
        RecordCase{"CodesOfAnEarlierExchange",
                   Status::Error(QMX560USB_ERR_MEMORY_ALLOC).WithCodesOf(Status::Device(7)), 0, 7, 44, 7},
        RecordCase{"NoCodesFromAnExchangeWithout",
                   Status::Error(QMX560USB_ERR_MEMORY_ALLOC).WithCodesOf(Status::Error(QMX560USB_ERR_USB)), 0, 7, 44,
                   99}),
    [](const ::testing::TestParamInfo<RecordCase> &info) { return std::string(info.param.lpszName); });

// Recording 12 also set the error to 5, which success then clears while the 12 stays. A failure is
// recorded just as Finish does it.
TEST(StatusRecord, ClearingCallsClearOnlyTheLibraryError) {
    QMX560_SetInternalError(12);
    EXPECT_EQ(1, FinishClearing(Status::Success()));
    EXPECT_EQ(0, QMX560_GetError());
    EXPECT_EQ(12, QMX560_GetInternalError());
    EXPECT_EQ(0, FinishClearing(Status::Device(21)));
    EXPECT_EQ(5, QMX560_GetError());
    EXPECT_EQ(21, QMX560_GetInternalError());
}

}  // namespace
}  // namespace qmx560
