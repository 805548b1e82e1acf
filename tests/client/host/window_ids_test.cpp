// window_ids_test.cpp - the Windows client tells the DLL's windows and their
// controls apart by numbers of its own (it sees the public header only): they are
// the ones the DLL's resource script gives its templates, and Cancel is the press
// the public header names.
#include <gtest/gtest.h>

#include "qmx560_texts.h"
#include "qmx560usb.h"
#include "win32/window_ids.h"

namespace ids = qmx560::host::window_ids;

TEST(ClientWindowIds, AreTheDllsTemplatesAndControls) {
    EXPECT_EQ(ids::kProgressTemplate, IDD_PROGRESS);
    EXPECT_EQ(ids::kDeleteTemplate, IDD_DELETE);
    EXPECT_EQ(ids::kFormatWaitTemplate, IDD_FORMAT_WAIT);
    EXPECT_EQ(ids::kCancel, IDC_CANCEL);
    EXPECT_EQ(ids::kCancel, QMX560_WINDOW_PRESS_CANCEL);
    EXPECT_EQ(ids::kRate, IDC_RATE);
    EXPECT_EQ(ids::kProgressBar, IDC_PROGRESS_BAR);
    EXPECT_EQ(ids::kPercent, IDC_PERCENT);
    EXPECT_EQ(ids::kStatus, IDC_STATUS);
    EXPECT_EQ(ids::kIndex, IDC_INDEX);
    EXPECT_EQ(ids::kDeleteIndex, IDC_DELETE_INDEX);
    EXPECT_EQ(ids::kDeleteName, IDC_DELETE_NAME);
}
