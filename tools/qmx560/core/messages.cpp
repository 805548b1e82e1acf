// messages.cpp - putting values into the client's texts, and the one table of
// failures: each kind's exit code and errno, and the sentence and the names of each
// library error (see messages.h).
#include "messages.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iterator>

#include "qmx560usb.h"
#include "formats.h"

namespace qmx560::cli {

// The pattern is walked once, from left to right, and an inserted value goes straight to the
// output without being scanned again, so a file name that itself holds "%2" stays as it is:
// Text("%1: %2", {"a%2", "x"}) gives "a%2: x". A placeholder is one digit long, so "%10" means
// value 1 followed by a "0", and a text can use at most nine values.
std::string Text(const char *lpszPattern, std::initializer_list<std::string> values) {
    std::string strOut;
    for (const char *p = lpszPattern; *p != '\0'; ++p) {
        // Looking at p[1] stays inside the string, because *p is not the terminator here and p[1]
        // is at worst the terminator itself. This case comes before the digits, so "(%4%%)" with
        // 50 as value 4 gives "(50%)".
        if (*p == '%' && p[1] == '%') {
            strOut += '%';
            ++p;
        } else if (*p == '%' && p[1] >= '1' && p[1] <= '9') {
            // The digit counts from 1 and the list from 0, so "%1" takes element 0. A placeholder
            // without a value adds nothing to the text, but its two characters are still consumed,
            // so a caller that passes too few values gets a gap instead of a read past the list.
            size_t n = static_cast<size_t>(p[1] - '1');
            if (n < values.size()) strOut += *(values.begin() + n);
            ++p;
        } else {
            // Ordinary characters land here, and so does a "%" followed by neither "%" nor a digit
            // from 1 to 9: "%0", "%x" and a "%" at the very end are copied unchanged.
            strOut += *p;
        }
    }
    // The text comes back without an added line end; a pattern that needs one has to hold it.
    return strOut;
}

// ---- the failures: exit codes, errnos and the library's sentences -------------------

namespace {

// Serves both the nInternal and the nSystem column. The lookups test for it before they compare
// codes, so it must differ from every real code a row could name.
constexpr int kAnyCode = -1000;     // a row that holds for every player code (or system code)
// Differs from kAnyCode in refusing 0, the value for no system code. That is what lets
// ExitCodeForError, which asks with 0, pass over the rows marked with it.
constexpr int kSomeCode = -1001;    // a row that holds for every system code but none
// A marker and not an errno: FailureErrno replaces it when the row is a library error's. The path
// for the client's own kinds returns nErrno as it stands, so a row of those kinds must hold a real
// errno.
constexpr int kSystemErrno = -1;   // the errno is the system's code the library recorded (EIO when none)
// A one-letter alias that keeps the library rows of the table short.
constexpr Fault L = Fault::kLibrary;
constexpr int kInternal = QMX560USB_ERR_INTERNAL;

// One kind of failure: its exit code, the errno the mount gives a program for it
// and, for the library's errors, the sentence (%1: the firmware version, as
// "firmware 1.30"; %2: the system's text). A library error's row is the first that
// matches the operation, the library's code, the player's code and the system's
// code: rows for one operation come before the general ones. The client's own
// kinds carry the texts of the places that meet them.
struct FailureRow {
    // Decides which lookup sees the row: LibraryRow and ExitCodeForError take the kLibrary rows,
    // FaultOfExit takes the others, and KindRow stops at the first row of the kind it is asked
    // for.
    Fault fault;
    Op op;           // Op::Any: every operation
    // Compared in the library rows alone. The client's own kinds hold 0 here as a filler, which
    // does not mix them up with the library's code 0, since LibraryRow asks for kLibrary first.
    int nError;      // the library's code
    int nInternal;   // the player's code (error 5 and 11 only), or kAnyCode
    // Also read backwards, by FaultOfExit, which turns an exit code into the first of the client's
    // own kinds that has it.
    int nExit;
    int nErrno;
    // Null in the rows of the client's own kinds. ErrorSentence hands it to Text, which reads it
    // without a test, so each library row needs a sentence.
    const char *lpszSentence;
    // Kept last and given a default so that a row can leave it out and hold for every system code.
    // In this table the two rows for a host file that failed during a send are the ones that set
    // it.
    int nSystem = kAnyCode;  // the system's code, kSomeCode for any but none
};

// Order is part of the data, since the first match wins. A refused rmdir with
// QMX560INT_ERR_NOT_PERMITTED must meet the "not empty" row before the general "does not permit
// this"; for a USB error ENODATA comes before kSomeCode and that before the row for any system
// code; and the kInternal row with kAnyCode closes the player's codes, because a row for a single
// player code placed after it would not be reached.
const FailureRow kFailureRows[] = {
    // the client's own kinds (a name the player cannot hold is a usage error)
    {Fault::kUsage, Op::Any, 0, kAnyCode, kExitUsage, EINVAL, nullptr},
    {Fault::kNoPlayer, Op::Any, 0, kAnyCode, kExitNoPlayer, EIO, nullptr},
    {Fault::kRefused, Op::Any, 0, kAnyCode, kExitRefused, EIO, nullptr},
    {Fault::kTransfer, Op::Any, 0, kAnyCode, kExitTransfer, EIO, nullptr},
    // a file on this computer the mount could not use is an I/O error to the program
    {Fault::kHostFile, Op::Any, 0, kAnyCode, kExitHostFile, EIO, nullptr},
    {Fault::kNotFound, Op::Any, 0, kAnyCode, kExitNotFound, ENOENT, nullptr},
    {Fault::kExists, Op::Any, 0, kAnyCode, kExitNotFound, EEXIST, nullptr},
    {Fault::kAmbiguous, Op::Any, 0, kAnyCode, kExitNotFound, EIO, nullptr},
    {Fault::kInterrupted, Op::Any, 0, kAnyCode, kExitInterrupted, EINTR, nullptr},
    // firmware too old: what the operation needs
    {L, Op::Mkdir, QMX560USB_ERR_UNSUPPORTED, kAnyCode, kExitRefused, EPERM,
     "%1 cannot make directories (1.43 or later can)"},
    {L, Op::Rmdir, QMX560USB_ERR_UNSUPPORTED, kAnyCode, kExitRefused, EPERM,
     "%1 cannot remove directories (1.43 or later can)"},
    {L, Op::Cd, QMX560USB_ERR_UNSUPPORTED, kAnyCode, kExitRefused, EPERM,
     "%1 has no directories (1.43 or later has)"},
    {L, Op::MvDirectory, QMX560USB_ERR_UNSUPPORTED, kAnyCode, kExitRefused, EPERM,
     "%1 cannot rename directories (1.43 or later can)"},
    {L, Op::MediumInfo, QMX560USB_ERR_UNSUPPORTED, kAnyCode, kExitRefused, EPERM,
     "%1 does not tell the medium's size (1.42 or later does)"},
    {L, Op::FormatLow, QMX560USB_ERR_UNSUPPORTED, kAnyCode, kExitRefused, EPERM,
     "%1 cannot format at low level (1.2 or later can)"},
    {L, Op::FontPut, QMX560USB_ERR_UNSUPPORTED, kAnyCode, kExitRefused, EPERM,
     "%1 cannot take a font (1.3 or later can)"},
    // what a refusal means for one operation
    {L, Op::Rmdir, kInternal, QMX560INT_ERR_NOT_PERMITTED, kExitRefused, EROFS,
     "the directory is not empty (remove what it holds first)"},
    {L, Op::Rmdir, kInternal, QMX560INT_ERR_ROOT_DIR, kExitRefused, EIO, "the root directory cannot be removed"},
    {L, Op::FontRead, kInternal, QMX560INT_ERR_FILE_NOT_EXIST, kExitRefused, ENOENT, "the player has no font"},
    {L, Op::FontErase, kInternal, QMX560INT_ERR_FILE_NOT_EXIST, kExitRefused, ENOENT, "the player has no font"},
    {L, Op::Put, kInternal, QMX560INT_ERR_FILE_EXIST, kExitRefused, EEXIST,
     "a file of that name is on the player already"},
    {L, Op::Mkdir, kInternal, QMX560INT_ERR_FILE_EXIST, kExitRefused, EEXIST, "that name is on the player already"},
    {L, Op::Mv, kInternal, QMX560INT_ERR_FILE_EXIST, kExitRefused, EEXIST, "that name is on the player already"},
    {L, Op::MvDirectory, kInternal, QMX560INT_ERR_FILE_EXIST, kExitRefused, EEXIST,
     "that name is on the player already"},
    {L, Op::Put, kInternal, QMX560INT_ERR_INVALID_NAME, kExitRefused, EINVAL, "the player refused the name"},
    {L, Op::Firmware, QMX560USB_ERR_WINDOWS, kAnyCode, kExitHostFile, kSystemErrno, "the image cannot be sent: %2"},
    // the player's codes
    {L, Op::Any, kInternal, QMX560INT_ERR_MALFORMED, kExitRefused, EIO,
     "the player's answer was garbled (try again)"},
    {L, Op::Any, kInternal, QMX560INT_ERR_UNKNOWN, kExitRefused, EIO, "the player refused without giving a reason"},
    {L, Op::Any, kInternal, QMX560INT_ERR_FLASH_STATUS, kExitRefused, EIO,
     "the player's flash memory reported a fault"},
    {L, Op::Any, kInternal, QMX560INT_ERR_CARD_NOT_DETECTED, kExitRefused, EIO,
     "there is no memory card in the player"},
    {L, Op::Any, kInternal, QMX560INT_ERR_CARD_CHANGED, kExitRefused, EIO, "the memory card was changed (try again)"},
    {L, Op::Any, kInternal, QMX560INT_ERR_NOT_ERASED, kExitRefused, EIO, "the medium was not erased"},
    {L, Op::Any, kInternal, QMX560INT_ERR_NOT_FORMATTED, kExitRefused, EIO,
     "the medium is not formatted (qmx560 format makes it usable)"},
    {L, Op::Any, kInternal, QMX560INT_ERR_INVALID_MBR, kExitRefused, EIO,
     "the medium's partition table is damaged (qmx560 format mends it, losing every file)"},
    {L, Op::Any, kInternal, QMX560INT_ERR_INVALID_FAT, kExitRefused, EIO, "the player's file system is damaged"},
    {L, Op::Any, kInternal, QMX560INT_ERR_INVALID_NAME, kExitRefused, EINVAL, "the player cannot use that name"},
    {L, Op::Any, kInternal, QMX560INT_ERR_INVALID_HANDLE, kExitRefused, EIO,
     "the player lost track of the file (try again)"},
    {L, Op::Any, kInternal, QMX560INT_ERR_INVALID_PARAM, kExitRefused, EIO,
     "the player refused the command's values"},
    {L, Op::Any, kInternal, QMX560INT_ERR_NO_EMPTY_BLOCK, kExitRefused, ENOSPC, "the player's disk is full"},
    {L, Op::Any, kInternal, QMX560INT_ERR_INVALID_BLOCK, kExitRefused, EIO, "the medium has a bad block"},
    {L, Op::Any, kInternal, QMX560INT_ERR_ECC, kExitRefused, EIO,
     "the medium's data is damaged (it failed its error check)"},
    {L, Op::Any, kInternal, QMX560INT_ERR_FILE_OPENED, kExitRefused, EIO, "the file is in use on the player"},
    {L, Op::Any, kInternal, QMX560INT_ERR_FILE_EXIST, kExitRefused, EEXIST, "that name is on the player already"},
    {L, Op::Any, kInternal, QMX560INT_ERR_TOTAL_FILE_NUM, kExitRefused, ENOSPC,
     "the directory is full (the player's root holds a fixed number of entries; use a subdirectory)"},
    {L, Op::Any, kInternal, QMX560INT_ERR_EOF, kExitRefused, EIO, "the file on the player ended early"},
    {L, Op::Any, kInternal, QMX560INT_ERR_FILE_NOT_OPENED, kExitRefused, EIO, "the file is not open on the player"},
    {L, Op::Any, kInternal, QMX560INT_ERR_FILE_NOT_EXIST, kExitRefused, ENOENT,
     "the file is not on the player (any more)"},
    {L, Op::Any, kInternal, QMX560INT_ERR_NOT_FOUND, kExitRefused, ENOENT,
     "the directory is not on the player (any more)"},
    {L, Op::Any, kInternal, QMX560INT_ERR_ROOT_DIR, kExitRefused, EIO,
     "the root directory cannot be changed that way"},
    {L, Op::Any, kInternal, QMX560INT_ERR_NOT_PERMITTED, kExitRefused, EROFS, "the player does not permit this"},
    {L, Op::Any, kInternal, QMX560INT_ERR_OUT_OF_MEMORY, kExitRefused, ENOSPC, "the player's disk is full"},
    {L, Op::Any, kInternal, QMX560INT_ERR_SYSTEM_PARAMETER, kExitRefused, EIO, "the player's settings are damaged"},
    {L, Op::Any, kInternal, QMX560INT_ERR_INTERNAL, kExitRefused, EIO, "the player met an internal fault"},
    {L, Op::Any, kInternal, QMX560INT_ERR_MMC, kExitRefused, EIO, "the memory card reported a fault"},
    {L, Op::Any, kInternal, QMX560INT_ERR_CANNOT_FORMATTING, kExitRefused, EIO,
     "the player could not format the medium"},
    {L, Op::Any, kInternal, QMX560INT_ERR_ENCODER_FILE_SYSTEM, kExitRefused, EIO,
     "the player's recorder reported a fault"},
    {L, Op::Any, kInternal, QMX560INT_ERR_GET_USED_BLOCK, kExitRefused, EIO,
     "the player could not count its used space"},
    {L, Op::Any, kInternal, QMX560INT_ERR_USB_SEND, kExitRefused, EIO,
     "the player could not send over USB (try again)"},
    {L, Op::Any, kInternal, QMX560INT_ERR_USB_RECEIVE, kExitRefused, EIO,
     "the player could not receive over USB (try again)"},
    {L, Op::Any, kInternal, QMX560INT_ERR_OVER_MAX_DRIVE, kExitRefused, EIO,
     "the player has no such storage target (see --target)"},
    {L, Op::Any, kInternal, QMX560INT_ERR_INVALID_ADDRESS, kExitRefused, EIO, "the player refused the address"},
    {L, Op::Any, kInternal, QMX560INT_ERR_DEVICE_ID, kExitRefused, EIO,
     "the player's device id is not the one expected"},
    {L, Op::Any, kInternal, QMX560INT_ERR_REOPEN_FILE, kExitRefused, EIO, "the file is open on the player already"},
    {L, Op::Any, kInternal, QMX560INT_NOT_IMPLEMENTED, kExitRefused, EIO, "%1 does not do this"},
    {L, Op::Any, kInternal, QMX560INT_FONT_BLOCK_CHAIN, kExitRefused, EIO,
     "the player's font is damaged (qmx560 font put replaces it)"},
    {L, Op::Any, kInternal, kAnyCode, kExitRefused, EIO, "the player refused the command"},
    // the library's codes
    {L, Op::Any, QMX560USB_ERR_NONE, kAnyCode, kExitTransfer, EIO, "the command failed without a reason"},
    {L, Op::Any, QMX560USB_ERR_DEVICEDRIVER_OPEN, kAnyCode, kExitNoPlayer, EIO, "the USB driver could not be opened"},
    {L, Op::Any, QMX560USB_ERR_DEVICEDRIVER_VERSION, kAnyCode, kExitNoPlayer, EIO, "no player is attached"},
    {L, Op::Any, QMX560USB_ERR_DEVICE_OPEN, kAnyCode, kExitNoPlayer, EIO, "the player could not be opened"},
    // a send whose host file failed once its data had begun: the transfer was broken
    // off for the file's sake, a failure of this computer's (the system code tells why)
    {L, Op::Any, QMX560USB_ERR_USB, kAnyCode, kExitHostFile, EIO,
     "the file on this computer became shorter while it was sent", ENODATA},
    {L, Op::Any, QMX560USB_ERR_USB, kAnyCode, kExitHostFile, EIO,
     "the file on this computer could not be read to its end (%2)", kSomeCode},
    {L, Op::Any, QMX560USB_ERR_USB, kAnyCode, kExitTransfer, EIO,
     "the USB transfer failed or timed out (check the cable; --timeout gives the player longer)"},
    {L, Op::Any, QMX560USB_ERR_WINDOWS, kAnyCode, kExitHostFile, kSystemErrno,
     "a file on this computer could not be used: %2"},
    {L, Op::Any, QMX560USB_ERR_MEMORY_ALLOC, kAnyCode, kExitTransfer, EIO,
     "the name could not be made into the player's form (it may be too long)"},
    {L, Op::Any, QMX560USB_ERR_FILE_TOOBIG, kAnyCode, kExitHostFile, EFBIG,
     "the file is 4 GiB or larger, more than the player can hold"},
    {L, Op::Any, QMX560USB_ERR_DISKFULL, kAnyCode, kExitRefused, ENOSPC, "the player's disk is full"},
    {L, Op::Any, QMX560USB_ERR_FORMAT, kAnyCode, kExitRefused, EIO, "the medium could not be formatted"},
    {L, Op::Any, QMX560USB_ERR_UNSUPPORTED, kAnyCode, kExitRefused, EPERM, "%1 cannot do this"},
    {L, Op::Any, QMX560USB_ERR_NODISK, kAnyCode, kExitRefused, EIO, "there is no medium in the player"},
    {L, Op::Any, QMS560USB_ERR_INVALID_FILENAME, kAnyCode, kExitRefused, EINVAL,
     "the player cannot hold this name (a name whose only dot is its first character, or one too long)"},
    {L, Op::Any, QMS560USB_ERR_USERBREAK, kAnyCode, kExitInterrupted, EINTR, msg::kCancelled},
    {L, Op::Any, QMX560USB_ERR_ERASE_DENIED, kAnyCode, kExitRefused, EIO,
     "the player refused to erase its firmware area"},
    {L, Op::Any, QMS560USB_ERR_VERIFY, kAnyCode, kExitRefused, EIO, "the player could not verify its firmware area"},
};

// The library's code is the position in this array, starting at 0, so a name must be added at the
// place of its code: "QMX560USB_ERR_INTERNAL" stands at 5 and "QMX560USB_ERR_UNSUPPORTED" at 11. A
// name inserted in the middle would shift all the later ones onto wrong codes.
const char *const kLibraryNames[] = {
    "QMX560USB_ERR_NONE",          "QMX560USB_ERR_DEVICEDRIVER_OPEN", "QMX560USB_ERR_DEVICEDRIVER_VERSION",
    "QMX560USB_ERR_DEVICE_OPEN",   "QMX560USB_ERR_USB",               "QMX560USB_ERR_INTERNAL",
    "QMX560USB_ERR_WINDOWS",       "QMX560USB_ERR_MEMORY_ALLOC",      "QMX560USB_ERR_FILE_TOOBIG",
    "QMX560USB_ERR_DISKFULL",      "QMX560USB_ERR_FORMAT",            "QMX560USB_ERR_UNSUPPORTED",
    "QMX560USB_ERR_NODISK",        "QMS560USB_ERR_INVALID_FILENAME",  "QMS560USB_ERR_USERBREAK",
    "QMX560USB_ERR_ERASE_DENIED",  "QMS560USB_ERR_VERIFY",
};

// The player's codes 0 to 40 by name; codes 7, 23 and 39 have none.
const char *const kPlayerNames[] = {
    "QMX560INT_ERR_UNKNOWN",          "QMX560INT_ERR_FLASH_STATUS",   "QMX560INT_ERR_CARD_NOT_DETECTED",
    "QMX560INT_ERR_CARD_CHANGED",     "QMX560INT_ERR_NOT_ERASED",     "QMX560INT_ERR_NOT_FORMATTED",
    "QMX560INT_ERR_INVALID_MBR",      nullptr,                        "QMX560INT_ERR_INVALID_FAT",
    "QMX560INT_ERR_INVALID_NAME",     "QMX560INT_ERR_INVALID_HANDLE", "QMX560INT_ERR_INVALID_PARAM",
    "QMX560INT_ERR_NO_EMPTY_BLOCK",   "QMX560INT_ERR_INVALID_BLOCK",  "QMX560INT_ERR_ECC",
    "QMX560INT_ERR_FILE_OPENED",      "QMX560INT_ERR_FILE_EXIST",     "QMX560INT_ERR_TOTAL_FILE_NUM",
    "QMX560INT_ERR_EOF",              "QMX560INT_ERR_FILE_NOT_OPENED", "QMX560INT_ERR_FILE_NOT_EXIST",
    "QMX560INT_ERR_NOT_FOUND",        "QMX560INT_ERR_ROOT_DIR",       nullptr,
    "QMX560INT_ERR_NOT_PERMITTED",    "QMX560INT_ERR_OUT_OF_MEMORY",  "QMX560INT_ERR_SYSTEM_PARAMETER",
    "QMX560INT_ERR_INTERNAL",         "QMX560INT_ERR_MMC",            "QMX560INT_ERR_CANNOT_FORMATTING",
    "QMX560INT_ERR_ENCODER_FILE_SYSTEM", "QMX560INT_ERR_GET_USED_BLOCK", "QMX560INT_ERR_USB_SEND",
    "QMX560INT_ERR_USB_RECEIVE",      "QMX560INT_ERR_OVER_MAX_DRIVE", "QMX560INT_ERR_INVALID_ADDRESS",
    "QMX560INT_ERR_DEVICE_ID",        "QMX560INT_ERR_REOPEN_FILE",    "QMX560INT_NOT_IMPLEMENTED",
    nullptr,                          "QMX560INT_FONT_BLOCK_CHAIN",
};

// Tells whether a row's nSystem column accepts the recorded system code. For a USB error, code 0
// fails both the ENODATA row and the kSomeCode row and reaches the general one; ENODATA passes the
// first; any other code passes the second.
bool SystemMatches(const FailureRow &row, unsigned int dwSystem) {
    // The two markers are tested before the comparison below, which would otherwise turn these
    // negative numbers into large unsigned ones and compare them with the code.
    if (row.nSystem == kAnyCode) return true;
    if (row.nSystem == kSomeCode) return dwSystem != 0;
    return dwSystem == static_cast<unsigned int>(row.nSystem);
}

// The row of a library error met doing op, null for a code the table does not know.
const FailureRow *LibraryRow(Op op, int nError, int nInternal, unsigned int dwSystem) {
    // A plain scan from the top. Nothing here ranks an exact operation above Op::Any; the rows for
    // one operation win because they stand earlier in the table.
    for (const FailureRow &row : kFailureRows)
        if (row.fault == Fault::kLibrary && (row.op == Op::Any || row.op == op) && row.nError == nError &&
            (row.nInternal == kAnyCode || row.nInternal == nInternal) && SystemMatches(row, dwSystem))
            return &row;
    // Each caller has its own answer to null: ErrorSentence gives the bare number, FailureExit
    // gives kExitRefused and FailureErrno gives EIO.
    return nullptr;
}

// Meant for the kinds that have a single row. The reference points into the constant table, so it
// stays valid for the whole run.
const FailureRow &KindRow(Fault fault) {
    for (const FailureRow &row : kFailureRows)
        if (row.fault == fault) return row;
    // A kind without a row is treated as a refusal. The recursion ends at once because the table
    // has a kRefused row; were that row removed, this call would repeat without end.
    return KindRow(Fault::kRefused);
}

}  // namespace

// Version 0 means unknown and gets words of its own, so that a sentence such as "%1 cannot do
// this" still reads properly.
std::string FirmwareText(unsigned int dwVersion) {
    if (dwVersion == 0) return "firmware of unknown version";
    std::string strText = VersionText(dwVersion);
    // The sentences compare versions by eye, so the minor part is padded to two digits: "1.3" has
    // two characters from the dot on and becomes "1.30", "2" has no dot and becomes "2.00", and
    // "1.43" has three and stays.
    size_t nDot = strText.find('.');
    if (nDot == std::string::npos) strText += ".00";
    else if (strText.size() - nDot == 2) strText += "0";
    return "firmware " + strText;
}

// Builds the sentence in three steps: the system's text is fetched, the code is adjusted for the
// medium information, and the row found for the result is filled in. The adjustment stays local to
// this function; FailureExit looks up the unadjusted code and arrives at kExitRefused either way.
std::string ErrorSentence(Op op, int nError, int nInternal, unsigned int dwSystem, unsigned int dwFirmware) {
    // The text is copied into a string at once, since a later strerror call may overwrite the
    // buffer it returned. Code 0 is kept away from strerror, which would describe it as a success.
    std::string strSystem = dwSystem != 0 ? std::strerror(static_cast<int>(dwSystem)) : "the system gave no reason";
    // The medium information reports the player's refusal as error 11 too, with the player's code.
    if (op == Op::MediumInfo && nError == QMX560USB_ERR_UNSUPPORTED && nInternal != 0) nError = QMX560USB_ERR_INTERNAL;
    // Both values are handed over whichever row matched; a sentence without %1 or %2 simply does
    // not use them. Firmware 1.30 refusing a mkdir gives "firmware 1.30 cannot make directories
    // (1.43 or later can)".
    if (const FailureRow *lpRow = LibraryRow(op, nError, nInternal, dwSystem))
        return Text(lpRow->lpszSentence, {FirmwareText(dwFirmware), strSystem});
    // The pattern's %1 is the library's code here, unlike in the table's sentences, where %1 is
    // the firmware.
    return Text("the library failed with an error it does not name (%1)", {std::to_string(nError)});
}

// Rows for a single operation are passed over because the operation is not known here. Asking with
// system code 0 also passes over the two host file rows of QMX560USB_ERR_USB, so that code gives
// kExitTransfer here, while FailureExit gives kExitHostFile when a system code was recorded with
// it.
int ExitCodeForError(int nError) {
    // The exit code is the library code's whatever the player's code (and with no system code).
    for (const FailureRow &row : kFailureRows)
        if (row.fault == Fault::kLibrary && row.op == Op::Any && row.nError == nError && SystemMatches(row, 0))
            return row.nExit;
    // The same fallback as in FailureExit for a code without a row.
    return kExitRefused;
}

// Several kinds can share an exit code, and the first in the table wins: kExitNotFound belongs to
// kNotFound, kExists and kAmbiguous, and comes back as kNotFound. Reordering those rows would
// change the answer. An exit code that none of these rows has comes back as kRefused.
Fault FaultOfExit(int nExit) {
    for (const FailureRow &row : kFailureRows)
        if (row.fault != Fault::kLibrary && row.nExit == nExit) return row.fault;
    return Fault::kRefused;
}

// With the whole error at hand this looks at the operation and at all three codes, so it can be
// more exact than ExitCodeForError.
int FailureExit(Fault fault, Op op, const LibraryError *lpError) {
    // The error is read for kLibrary alone, so a caller with one of the client's own kinds may
    // pass null.
    if (fault != Fault::kLibrary || lpError == nullptr) return KindRow(fault).nExit;
    const FailureRow *lpRow = LibraryRow(op, lpError->nError, lpError->nInternal, lpError->dwSystem);
    return lpRow != nullptr ? lpRow->nExit : kExitRefused;
}

// Finds its row just as FailureExit does, so the exit code and the errno of one failure come from
// the same row.
int FailureErrno(Fault fault, Op op, const LibraryError *lpError) {
    if (fault != Fault::kLibrary || lpError == nullptr) return KindRow(fault).nErrno;
    const FailureRow *lpRow = LibraryRow(op, lpError->nError, lpError->nInternal, lpError->dwSystem);
    if (lpRow == nullptr) return EIO;
    // A fixed errno in the row wins over the recorded system code. A host file that failed during
    // a send therefore gives EIO, although its system code chose the row.
    if (lpRow->nErrno != kSystemErrno) return lpRow->nErrno;
    // A file that could not be opened with ENOENT passes ENOENT on to the program. Without a
    // recorded code the result is EIO, since 0 would read as success.
    return lpError->dwSystem != 0 ? static_cast<int>(lpError->dwSystem) : EIO;
}

// Unlike ErrorSentence this consults no failure row, so it reports the codes just as they were
// given, including ones the table does not know.
std::string ErrorDetail(int nError, int nInternal, unsigned int dwSystem) {
    std::string strText = "library error " + std::to_string(nError);
    // The sign is tested before the cast, which would turn a negative code into a huge index. A
    // code outside the array keeps its number and goes without a name.
    if (nError >= 0 && static_cast<size_t>(nError) < std::size(kLibraryNames))
        strText += " (" + std::string(kLibraryNames[nError]) + ")";
    if (nError == QMX560USB_ERR_INTERNAL) {
        strText += ", player code " + std::to_string(nInternal);
        // The gaps in kPlayerNames are null pointers, and building a std::string from one is
        // undefined, so the entry itself is tested after the range. QMX560INT_ERR_MALFORMED has no
        // entry in that array and is named by the next branch.
        if (nInternal >= 0 && static_cast<size_t>(nInternal) < std::size(kPlayerNames) && kPlayerNames[nInternal])
            strText += " (" + std::string(kPlayerNames[nInternal]) + ")";
        else if (nInternal == QMX560INT_ERR_MALFORMED)
            strText += " (QMX560INT_ERR_MALFORMED)";
    } else if (nError == QMX560USB_ERR_WINDOWS || dwSystem != 0) {
        // QMX560USB_ERR_WINDOWS shows its system code even when it is 0, because that error is
        // about the system; other errors show one when there is one. A USB error with system code
        // 5 reads "library error 4 (QMX560USB_ERR_USB), system code 5". An internal error took the
        // branch above and shows the player's code instead.
        strText += ", system code " + std::to_string(dwSystem);
    }
    return strText;
}

}  // namespace qmx560::cli
