// error_display_test.cpp - the texts of the error display and its message box.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "errors/qmx560_usb_error.h"
#include "support/fake_platform.h"

namespace {

// Checks the texts that BuildErrorText makes from a code and an optional system code, and that
// QMX560_DispError and QMX560_GetErrorText give the same text for the recorded state. Most tests
// set that state first, because code 0 means the current error and code 5 adds the recorded
// internal code. An ErrorFiles object supplies the last system error and the system's texts while
// it lives. Buffer sizes count the terminating null.
std::string Text(int nError, unsigned int dwWindowsError = 0) {
    char szText[512];
    qmx560::BuildErrorText(nError, dwWindowsError, szText, sizeof szText);
    return szText;
}

// Code 0 reads the current error, so the first line holds only while that is 0. Code 15 has no
// name although 14 and 16 do, and falls to the unknown text with its number.
TEST(ErrorDisplay, LibraryCodes) {
    EXPECT_EQ("QMX560 No Error", Text(0));
    EXPECT_EQ("QMX560USB_ERR_DEVICEDRIVER_OPEN", Text(1));
    EXPECT_EQ("QMX560USB_ERR_USB or TIMEOUT\nPlease check Timeout Value", Text(4));
    EXPECT_EQ("QMS560USB_ERR_USERBREAK", Text(14));
    EXPECT_EQ("QMS560USB_ERR_VERIFY", Text(16));
    EXPECT_EQ("QMX560 Unknown Error(15)", Text(15));
    EXPECT_EQ("QMX560 Unknown Error(99)", Text(99));
    EXPECT_EQ("QMX560 Unknown Error(-3)", Text(-3));
}

TEST(ErrorDisplay, CodeZeroShowsTheCurrentError) {
    QMX560_SetError(9);
    EXPECT_EQ("QMX560USB_ERR_DISKFULL", Text(0));
}

// An internal code with a name is shown after a dash, one without as a signed number in
// parentheses, so -1 and 255 stay distinct.
TEST(ErrorDisplay, InternalCodesWithAndWithoutNames) {
    QMX560_SetInternalError(14);
    EXPECT_EQ("QMX560USB_ERR_INTERNAL - QMX560INT_ERR_ECC", Text(5));
    QMX560_SetInternalError(40);
    EXPECT_EQ("QMX560USB_ERR_INTERNAL - QMX560INT_FONT_BLOCK_CHAIN", Text(5));
    QMX560_SetInternalError(7);
    EXPECT_EQ("QMX560USB_ERR_INTERNAL(7)", Text(5));
    QMX560_SetInternalError(-1);
    EXPECT_EQ("QMX560USB_ERR_INTERNAL(-1)", Text(5));
    QMX560_SetInternalError(255);
    EXPECT_EQ("QMX560USB_ERR_INTERNAL(255)", Text(5));
}

TEST(ErrorDisplay, WindowsErrorsUseTheSystemText) {
    qmx560::test::ErrorFiles files;
    EXPECT_EQ("The system cannot find the file specified.\r\n", Text(6, 2));
    // A code the system has no text for gives this fixed text, without the number.
    EXPECT_EQ("System Internal Errors(null)", Text(6, 7777));
    files.dwLastError = 2;
    EXPECT_EQ("The system cannot find the file specified.\r\n", Text(6, 0)) << "0 stands for the last error";
}

TEST(ErrorDisplay, RealSystemTextForFileNotFound) {
    char szText[512];
    // No ErrorFiles object here, so the platform's own text is used, and only a part of it is
    // compared.
    qmx560::FormatWindowsErrorText(2, szText, sizeof szText);
    EXPECT_NE(std::string::npos, std::string(szText).find("No such file"));
}

TEST(ErrorDisplay, TextsAreCutToTheBuffer) {
    QMX560_SetInternalError(14);
    char szText[12];
    // Twelve bytes hold eleven characters and the null.
    qmx560::BuildErrorText(5, 0, szText, sizeof szText);
    EXPECT_EQ("QMX560USB_E", std::string(szText));
    // A size of 1 leaves room for the null alone.
    qmx560::BuildErrorText(4, 0, szText, 1);
    EXPECT_EQ("", std::string(szText));
}

TEST(ErrorDisplay, ShowsOneTaskModalErrorBoxAndKeepsTheState) {
    qmx560::test::MessageBoxRecorder windows;
    QMX560_SetInternalError(21);
    // Error 0 picks the current error, which QMX560_SetInternalError made 5, and that in turn
    // brings in the name of internal code 21.
    QMX560_DispError(reinterpret_cast<QMX560_HWND>(0x1234), 0, 0);
    ASSERT_EQ(1u, windows.boxes.size());
    EXPECT_EQ("QMX560USB_ERR_INTERNAL - QMX560INT_ERR_NOT_FOUND", windows.boxes[0].text);
    EXPECT_EQ("(default)", windows.boxes[0].caption);
    // MB_TASKMODAL (0x2000) with MB_ICONERROR (0x10).
    EXPECT_EQ(0x2010u, windows.boxes[0].dwFlags);
    EXPECT_EQ(reinterpret_cast<QMX560_HWND>(0x1234), windows.boxes[0].hOwner);
    EXPECT_EQ(5, QMX560_GetError());
    EXPECT_EQ(21, QMX560_GetInternalError());
}

}  // namespace

// The error text for hosts without windows is the display's text for the
// recorded state, the system code included.
TEST(ErrorText, IsWhatTheDisplayShowsForTheRecordedState) {
    qmx560::test::ErrorFiles files;
    qmx560::test::MessageBoxRecorder windows;
    struct Case {
        // Lambdas without captures convert to plain function pointers, so each row records its
        // state when its turn comes, not when the table is built.
        void (*lpfnRecord)();
        const char *lpszText;
    } const cases[] = {
        {[] { QMX560_SetError(0); }, "QMX560 No Error"},
        {[] { QMX560_SetError(4); }, "QMX560USB_ERR_USB or TIMEOUT\nPlease check Timeout Value"},
        {[] { QMX560_SetInternalError(14); }, "QMX560USB_ERR_INTERNAL - QMX560INT_ERR_ECC"},
        {[] { QMX560_SetInternalError(-1); }, "QMX560USB_ERR_INTERNAL(-1)"},
        {[] { QMX560_SetWindowsError(2); }, "The system cannot find the file specified.\r\n"},
        {[] { QMX560_SetError(15); }, "QMX560 Unknown Error(15)"},
    };
    for (const Case &c : cases) {
        c.lpfnRecord();
        files.dwLastError = 7777;  // the recorded code counts, not the last one
        char szText[512];
        // The filler makes a missing terminator show up as a longer string.
        std::memset(szText, 'x', sizeof szText);
        int nLength = QMX560_GetErrorText(szText, sizeof szText);
        EXPECT_EQ(c.lpszText, std::string(szText));
        EXPECT_EQ(static_cast<int>(std::strlen(c.lpszText)), nLength);
        // The recorded system code is passed on explicitly, since a 0 would make the display take
        // the last error, 7777 here, for the row that recorded 2.
        QMX560_DispError(nullptr, 0, QMX560_GetWindowsError());
        ASSERT_FALSE(windows.boxes.empty());
        // The recorder lives across the loop, so the newest box belongs to this row.
        EXPECT_EQ(szText, windows.boxes.back().text);
    }
}

// The result is the length of the whole text without its null, 42 here, whatever the buffer takes,
// so a caller can tell that the text was cut or learn the size to allocate.
TEST(ErrorText, IsCutAndTerminatedWithinTheBufferAndReturnsTheFullLength) {
    QMX560_SetInternalError(14);
    const std::string full = "QMX560USB_ERR_INTERNAL - QMX560INT_ERR_ECC";
    char szText[16];
    std::memset(szText, 'x', sizeof szText);
    // With size 12 the text fills indexes 0 to 10 and the null goes to 11, so index 12 must keep
    // its filler.
    EXPECT_EQ(static_cast<int>(full.size()), QMX560_GetErrorText(szText, 12));
    EXPECT_EQ(full.substr(0, 11), std::string(szText));
    EXPECT_EQ('x', szText[12]) << "nothing written past the size given";
    EXPECT_EQ(static_cast<int>(full.size()), QMX560_GetErrorText(szText, 1));
    EXPECT_EQ('\0', szText[0]);
    szText[0] = 'x';
    // Size 0 leaves no room even for the null, so the buffer stays untouched.
    EXPECT_EQ(static_cast<int>(full.size()), QMX560_GetErrorText(szText, 0));
    EXPECT_EQ('x', szText[0]);
    EXPECT_EQ(static_cast<int>(full.size()), QMX560_GetErrorText(nullptr, 100)) << "a length query";
    EXPECT_EQ(5, QMX560_GetError());
    EXPECT_EQ(14, QMX560_GetInternalError());
}
