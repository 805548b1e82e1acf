// messages.cpp - putting values into the client's texts, and the sentence, the
// names and the exit code of each library error (see messages.h).
#include "messages.h"

#include <cstdio>
#include <cstring>
#include <iterator>

#include "qmx560usb.h"
#include "cli_support.h"

namespace qmx560::cli {

std::string Text(const char *lpszPattern, std::initializer_list<std::string> values) {
    std::string strOut;
    for (const char *p = lpszPattern; *p != '\0'; ++p) {
        if (*p == '%' && p[1] == '%') {
            strOut += '%';
            ++p;
        } else if (*p == '%' && p[1] >= '1' && p[1] <= '9') {
            size_t n = static_cast<size_t>(p[1] - '1');
            if (n < values.size()) strOut += *(values.begin() + n);
            ++p;
        } else {
            strOut += *p;
        }
    }
    return strOut;
}

int ExitCodeForError(int nError) {
    switch (nError) {
    case QMX560USB_ERR_NONE:
        return kExitTransfer;  // a failure that recorded no reason
    case QMX560USB_ERR_DEVICEDRIVER_OPEN:
    case QMX560USB_ERR_DEVICEDRIVER_VERSION:
    case QMX560USB_ERR_DEVICE_OPEN:
        return kExitNoPlayer;
    case QMX560USB_ERR_USB:
    case QMX560USB_ERR_MEMORY_ALLOC:
        return kExitTransfer;
    case QMX560USB_ERR_WINDOWS:
    case QMX560USB_ERR_FILE_TOOBIG:
        return kExitHostFile;
    case QMS560USB_ERR_USERBREAK:
        return kExitInterrupted;
    default:
        return kExitRefused;
    }
}

// ---- library errors ---------------------------------------------------------------

namespace {

constexpr int kAnyCode = -1000;  // a row that holds for every player code

struct ErrorRow {
    Op op;            // Op::Any: every operation
    int nError;       // the library's code
    int nInternal;    // the player's code (error 5 and 11 only), or kAnyCode
    const char *lpszSentence;  // %1: the firmware version, as "firmware 1.30"
};

// The first row that matches the operation, the library's code and the player's
// code gives the sentence; rows for one operation come before the general ones.
const ErrorRow kErrorRows[] = {
    // firmware too old: what the operation needs
    {Op::Mkdir, QMX560USB_ERR_UNSUPPORTED, kAnyCode, "%1 cannot make directories (1.43 or later can)"},
    {Op::Rmdir, QMX560USB_ERR_UNSUPPORTED, kAnyCode, "%1 cannot remove directories (1.43 or later can)"},
    {Op::Cd, QMX560USB_ERR_UNSUPPORTED, kAnyCode, "%1 has no directories (1.43 or later has)"},
    {Op::MvDirectory, QMX560USB_ERR_UNSUPPORTED, kAnyCode, "%1 cannot rename directories (1.43 or later can)"},
    {Op::MediumInfo, QMX560USB_ERR_UNSUPPORTED, kAnyCode, "%1 does not tell the medium's size (1.42 or later does)"},
    {Op::FormatLow, QMX560USB_ERR_UNSUPPORTED, kAnyCode, "%1 cannot format at low level (1.2 or later can)"},
    {Op::FontPut, QMX560USB_ERR_UNSUPPORTED, kAnyCode, "%1 cannot take a font (1.3 or later can)"},
    // what a refusal means for one operation
    {Op::Rmdir, QMX560USB_ERR_INTERNAL, QMX560INT_ERR_NOT_PERMITTED,
     "the directory is not empty (remove what it holds first)"},
    {Op::Rmdir, QMX560USB_ERR_INTERNAL, QMX560INT_ERR_ROOT_DIR, "the root directory cannot be removed"},
    {Op::FontRead, QMX560USB_ERR_INTERNAL, QMX560INT_ERR_FILE_NOT_EXIST, "the player has no font"},
    {Op::FontErase, QMX560USB_ERR_INTERNAL, QMX560INT_ERR_FILE_NOT_EXIST, "the player has no font"},
    {Op::Put, QMX560USB_ERR_INTERNAL, QMX560INT_ERR_FILE_EXIST, "a file of that name is on the player already"},
    {Op::Mkdir, QMX560USB_ERR_INTERNAL, QMX560INT_ERR_FILE_EXIST, "that name is on the player already"},
    {Op::Mv, QMX560USB_ERR_INTERNAL, QMX560INT_ERR_FILE_EXIST, "that name is on the player already"},
    {Op::MvDirectory, QMX560USB_ERR_INTERNAL, QMX560INT_ERR_FILE_EXIST, "that name is on the player already"},
    {Op::Put, QMX560USB_ERR_INTERNAL, QMX560INT_ERR_INVALID_NAME, "the player refused the name"},
    {Op::Firmware, QMX560USB_ERR_WINDOWS, kAnyCode, "the image cannot be sent: %2"},
    // the player's codes
    {Op::Any, QMX560USB_ERR_INTERNAL, QMX560INT_ERR_MALFORMED, "the player's answer was garbled (try again)"},
    {Op::Any, QMX560USB_ERR_INTERNAL, QMX560INT_ERR_UNKNOWN, "the player refused without giving a reason"},
    {Op::Any, QMX560USB_ERR_INTERNAL, QMX560INT_ERR_FLASH_STATUS, "the player's flash memory reported a fault"},
    {Op::Any, QMX560USB_ERR_INTERNAL, QMX560INT_ERR_CARD_NOT_DETECTED, "there is no memory card in the player"},
    {Op::Any, QMX560USB_ERR_INTERNAL, QMX560INT_ERR_CARD_CHANGED, "the memory card was changed (try again)"},
    {Op::Any, QMX560USB_ERR_INTERNAL, QMX560INT_ERR_NOT_ERASED, "the medium was not erased"},
    {Op::Any, QMX560USB_ERR_INTERNAL, QMX560INT_ERR_NOT_FORMATTED, "the medium is not formatted (qmx560 format makes it usable)"},
    {Op::Any, QMX560USB_ERR_INTERNAL, QMX560INT_ERR_INVALID_MBR, "the medium's partition table is damaged (qmx560 format mends it, losing every file)"},
    {Op::Any, QMX560USB_ERR_INTERNAL, QMX560INT_ERR_INVALID_FAT, "the player's file system is damaged"},
    {Op::Any, QMX560USB_ERR_INTERNAL, QMX560INT_ERR_INVALID_NAME, "the player cannot use that name"},
    {Op::Any, QMX560USB_ERR_INTERNAL, QMX560INT_ERR_INVALID_HANDLE, "the player lost track of the file (try again)"},
    {Op::Any, QMX560USB_ERR_INTERNAL, QMX560INT_ERR_INVALID_PARAM, "the player refused the command's values"},
    {Op::Any, QMX560USB_ERR_INTERNAL, QMX560INT_ERR_NO_EMPTY_BLOCK, "the player's disk is full"},
    {Op::Any, QMX560USB_ERR_INTERNAL, QMX560INT_ERR_INVALID_BLOCK, "the medium has a bad block"},
    {Op::Any, QMX560USB_ERR_INTERNAL, QMX560INT_ERR_ECC, "the medium's data is damaged (it failed its error check)"},
    {Op::Any, QMX560USB_ERR_INTERNAL, QMX560INT_ERR_FILE_OPENED, "the file is in use on the player"},
    {Op::Any, QMX560USB_ERR_INTERNAL, QMX560INT_ERR_FILE_EXIST, "that name is on the player already"},
    {Op::Any, QMX560USB_ERR_INTERNAL, QMX560INT_ERR_TOTAL_FILE_NUM, "the directory is full (the player's root holds a fixed number of entries; use a subdirectory)"},
    {Op::Any, QMX560USB_ERR_INTERNAL, QMX560INT_ERR_EOF, "the file on the player ended early"},
    {Op::Any, QMX560USB_ERR_INTERNAL, QMX560INT_ERR_FILE_NOT_OPENED, "the file is not open on the player"},
    {Op::Any, QMX560USB_ERR_INTERNAL, QMX560INT_ERR_FILE_NOT_EXIST, "the file is not on the player (any more)"},
    {Op::Any, QMX560USB_ERR_INTERNAL, QMX560INT_ERR_NOT_FOUND, "the directory is not on the player (any more)"},
    {Op::Any, QMX560USB_ERR_INTERNAL, QMX560INT_ERR_ROOT_DIR, "the root directory cannot be changed that way"},
    {Op::Any, QMX560USB_ERR_INTERNAL, QMX560INT_ERR_NOT_PERMITTED, "the player does not permit this"},
    {Op::Any, QMX560USB_ERR_INTERNAL, QMX560INT_ERR_OUT_OF_MEMORY, "the player's disk is full"},
    {Op::Any, QMX560USB_ERR_INTERNAL, QMX560INT_ERR_SYSTEM_PARAMETER, "the player's settings are damaged"},
    {Op::Any, QMX560USB_ERR_INTERNAL, QMX560INT_ERR_INTERNAL, "the player met an internal fault"},
    {Op::Any, QMX560USB_ERR_INTERNAL, QMX560INT_ERR_MMC, "the memory card reported a fault"},
    {Op::Any, QMX560USB_ERR_INTERNAL, QMX560INT_ERR_CANNOT_FORMATTING, "the player could not format the medium"},
    {Op::Any, QMX560USB_ERR_INTERNAL, QMX560INT_ERR_ENCODER_FILE_SYSTEM, "the player's recorder reported a fault"},
    {Op::Any, QMX560USB_ERR_INTERNAL, QMX560INT_ERR_GET_USED_BLOCK, "the player could not count its used space"},
    {Op::Any, QMX560USB_ERR_INTERNAL, QMX560INT_ERR_USB_SEND, "the player could not send over USB (try again)"},
    {Op::Any, QMX560USB_ERR_INTERNAL, QMX560INT_ERR_USB_RECEIVE, "the player could not receive over USB (try again)"},
    {Op::Any, QMX560USB_ERR_INTERNAL, QMX560INT_ERR_OVER_MAX_DRIVE, "the player has no such storage target (see --target)"},
    {Op::Any, QMX560USB_ERR_INTERNAL, QMX560INT_ERR_INVALID_ADDRESS, "the player refused the address"},
    {Op::Any, QMX560USB_ERR_INTERNAL, QMX560INT_ERR_DEVICE_ID, "the player's device id is not the one expected"},
    {Op::Any, QMX560USB_ERR_INTERNAL, QMX560INT_ERR_REOPEN_FILE, "the file is open on the player already"},
    {Op::Any, QMX560USB_ERR_INTERNAL, QMX560INT_NOT_IMPLEMENTED, "%1 does not do this"},
    {Op::Any, QMX560USB_ERR_INTERNAL, QMX560INT_FONT_BLOCK_CHAIN, "the player's font is damaged (qmx560 font put replaces it)"},
    {Op::Any, QMX560USB_ERR_INTERNAL, kAnyCode, "the player refused the command"},
    // the library's codes
    {Op::Any, QMX560USB_ERR_NONE, kAnyCode, "the command failed without a reason"},
    {Op::Any, QMX560USB_ERR_DEVICEDRIVER_OPEN, kAnyCode, "the USB driver could not be opened"},
    {Op::Any, QMX560USB_ERR_DEVICEDRIVER_VERSION, kAnyCode, "no player is attached"},
    {Op::Any, QMX560USB_ERR_DEVICE_OPEN, kAnyCode, "the player could not be opened"},
    {Op::Any, QMX560USB_ERR_USB, kAnyCode,
     "the USB transfer failed or timed out (check the cable; --timeout gives the player longer)"},
    {Op::Any, QMX560USB_ERR_WINDOWS, kAnyCode, "a file on this computer could not be used: %2"},
    {Op::Any, QMX560USB_ERR_MEMORY_ALLOC, kAnyCode, "the name could not be made into the player's form (it may be too long)"},
    {Op::Any, QMX560USB_ERR_FILE_TOOBIG, kAnyCode, "the file is 4 GiB or larger, more than the player can hold"},
    {Op::Any, QMX560USB_ERR_DISKFULL, kAnyCode, "the player's disk is full"},
    {Op::Any, QMX560USB_ERR_FORMAT, kAnyCode, "the medium could not be formatted"},
    {Op::Any, QMX560USB_ERR_UNSUPPORTED, kAnyCode, "%1 cannot do this"},
    {Op::Any, QMX560USB_ERR_NODISK, kAnyCode, "there is no medium in the player"},
    {Op::Any, QMS560USB_ERR_INVALID_FILENAME, kAnyCode,
     "the player cannot hold this name (a name whose only dot is its first character, or one too long)"},
    {Op::Any, QMS560USB_ERR_USERBREAK, kAnyCode, msg::kCancelled},
    {Op::Any, QMX560USB_ERR_ERASE_DENIED, kAnyCode, "the player refused to erase its firmware area"},
    {Op::Any, QMS560USB_ERR_VERIFY, kAnyCode, "the player could not verify its firmware area"},
};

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

bool Matches(const ErrorRow &row, Op op, int nError, int nInternal) {
    if (row.op != Op::Any && row.op != op) return false;
    if (row.nError != nError) return false;
    return row.nInternal == kAnyCode || row.nInternal == nInternal;
}

}  // namespace

std::string FirmwareText(unsigned int dwVersion) {
    if (dwVersion == 0) return "firmware of unknown version";
    std::string strText = VersionText(dwVersion);
    size_t nDot = strText.find('.');
    if (nDot == std::string::npos) strText += ".00";
    else if (strText.size() - nDot == 2) strText += "0";
    return "firmware " + strText;
}

std::string ErrorSentence(Op op, int nError, int nInternal, unsigned int dwSystem, unsigned int dwFirmware) {
    std::string strSystem = dwSystem != 0 ? std::strerror(static_cast<int>(dwSystem)) : "the system gave no reason";
    // The medium information reports the player's refusal as error 11 too, with the player's code.
    if (op == Op::MediumInfo && nError == QMX560USB_ERR_UNSUPPORTED && nInternal != 0) nError = QMX560USB_ERR_INTERNAL;
    for (const ErrorRow &row : kErrorRows)
        if (Matches(row, op, nError, nInternal)) return Text(row.lpszSentence, {FirmwareText(dwFirmware), strSystem});
    return Text("the library failed with an error it does not name (%1)", {std::to_string(nError)});
}

std::string ErrorDetail(int nError, int nInternal, unsigned int dwSystem) {
    std::string strText = "library error " + std::to_string(nError);
    if (nError >= 0 && static_cast<size_t>(nError) < std::size(kLibraryNames))
        strText += " (" + std::string(kLibraryNames[nError]) + ")";
    if (nError == QMX560USB_ERR_INTERNAL) {
        strText += ", player code " + std::to_string(nInternal);
        if (nInternal >= 0 && static_cast<size_t>(nInternal) < std::size(kPlayerNames) && kPlayerNames[nInternal])
            strText += " (" + std::string(kPlayerNames[nInternal]) + ")";
        else if (nInternal == QMX560INT_ERR_MALFORMED)
            strText += " (QMX560INT_ERR_MALFORMED)";
    } else if (nError == QMX560USB_ERR_WINDOWS || dwSystem != 0) {
        strText += ", system code " + std::to_string(dwSystem);
    }
    return strText;
}

}  // namespace qmx560::cli
