// cmd_media.cpp - the qmx560 client's commands about the player and its medium:
// detect (ids, firmware and driver versions), df/info (the listing's counts and the
// medium information) and format.
#include <cstdio>

#include "commands.h"

namespace qmx560::cli {

namespace {

int CmdDetect(Session &session) {
    unsigned int dwVendor = 0, dwProduct = 0, dwUnique = 0;
    // The command is registered with kStartsItself, so it calls Start and Open on its own and can
    // test for a player between the two.
    session.Start();
    // Asked before Open, so that an absent player gives its own message and exit code.
    if (!QMX560_TestConnectionEx(nullptr, &dwVendor, &dwProduct, &dwUnique))
        throw Failure{kExitNoPlayer, NoPlayerText(msg::kNoPlayer)};
    session.Open();
    unsigned int dwV = 0, dwP = 0, dwU = 0;
    QMX560_GetOpenUSBInfo(session.Handle(), &dwV, &dwP, &dwU);
    const char *lpszText = QMX560_GetFirmwareVersionString();
    unsigned int dwVersion = QMX560_GetFirmwareVersion();
    unsigned int dwExpected = QMX560_GetExpectedFirmwareVersion();
    std::printf("player:            %04x:%04x\n", dwVendor, dwProduct);
    std::printf("unique id:         %u\n", dwUnique);
    // A null text is replaced, since printf must not be given a null pointer for %s.
    std::printf("firmware text:     %s\n", lpszText != nullptr ? lpszText : msg::kNotRead);
    std::printf("firmware version:  %s (0x%05X)\n", VersionText(dwVersion).c_str(), dwVersion);
    // Zero means that no expected version is set, and the line is left out.
    if (dwExpected != 0)
        std::printf("expected version:  %s (0x%05X), used for every command\n", VersionText(dwExpected).c_str(),
                    dwExpected);
    unsigned int dwDriver = QMX560_GetDriverVersion();
    // The number holds the version times one hundred: 605 prints as 6.05 and counts as current,
    // 599 prints as 5.99 and counts as legacy.
    std::printf("driver version:    %u.%02u (%s backend)\n", dwDriver / 100, dwDriver % 100,
                dwDriver >= 600 ? "current" : "legacy");
    const std::string &strSim = GlobalOptions().strSim;
    std::printf("simulated player:  %s\n", strSim.empty() ? "no" : strSim.c_str());
    return kExitOk;
}

int CmdDf(Session &session) {
    // Covers the session's current directory alone; files in its subdirectories are not added up.
    Listing listing = session.List();
    unsigned long long qwBytes = 0;
    // Summed in 64 bits because the sizes are 32-bit values: two files of 3,000,000,000 bytes
    // already exceed that range.
    for (const QMX560_ENTRY &entry : listing.files) qwBytes += entry.dwFileSize;
    std::printf("target:             %s\n", GlobalOptions().strTarget.c_str());
    std::printf("directory:          %s\n", session.CurrentDirectory().c_str());
    std::printf("file count:         %d\n", listing.info.nFileCount);
    std::printf("further values:     %d %d\n", listing.info.nValue1, listing.info.nValue2);
    std::printf("files listed:       %d (%llu bytes)\n", listing.info.nFilesMet, qwBytes);
    std::printf("directories listed: %d\n", listing.info.nDirsMet);
    QMX560_MEDIUMINFO info{};
    // Matters doubly here, because the branch below reads the error codes directly and a stale one
    // could pass for this call's answer.
    Session::ClearError();
    if (QMX560_GetMediumInfo(session.Handle(), session.Target(), &info)) {
        std::printf("medium information:");
        // Bytes 0 to 4 of the answer are left out; the rest is printed as plain hexadecimal
        // without interpretation.
        for (size_t i = 5; i < sizeof info.abAnswer; ++i) std::printf(" %02x", info.abAnswer[i]);
        std::printf("\n");
    } else if (QMX560_GetError() == QMX560USB_ERR_UNSUPPORTED && QMX560_GetInternalError() == 0) {
        std::printf("medium information: %s\n", msg::kMediumNotGiven);
    } else {
        throw session.LibraryFailure("medium information", Op::MediumInfo);
    }
    return kExitOk;
}

int CmdFormat(Session &session, bool bLow) {
    // Opens the progress display for the whole format; the matching EndTransfer comes before the
    // result is tested, so it is closed on failure too.
    session.BeginTransfer(Text(bLow ? msg::kProgressFormatLow : msg::kProgressFormat, {GlobalOptions().strTarget}));
    Session::ClearError();
    int bDone = bLow ? QMX560_FormatLow(nullptr, session.Handle(), session.Target())
                     : QMX560_Format(nullptr, session.Handle(), session.Target());
    session.EndTransfer();
    if (!bDone) throw session.LibraryFailure(bLow ? "format --low" : "format", bLow ? Op::FormatLow : Op::Format);
    Say(Text(bLow ? msg::kDidFormatLow : msg::kDidFormat, {GlobalOptions().strTarget}));
    return kExitOk;
}

}  // namespace

void RegisterMediaCommands(CLI::App &app) {
    auto *detect = app.add_subcommand("detect", "Is a player attached: its ids, unique id and firmware version");
    detect->callback([] { Choose([](Session &s) { return CmdDetect(s); }, kStartsItself); });

    auto *df = app.add_subcommand("df", "The listing's counts and sizes and the medium information");
    df->alias("info");
    df->callback([] { Choose([](Session &s) { return CmdDf(s); }); });

    // Static for the sake of the callback, which reads the flag after this function has returned.
    static bool bFormatLow = false;
    auto *format = app.add_subcommand("format", "Format the target's medium: every file on it is lost");
    format->add_flag("--low", bFormatLow, "Low-level format (firmware 1.2 or later)");
    format->callback([] { Choose([](Session &s) { return CmdFormat(s, bFormatLow); }, kCancellable); });
}

}  // namespace qmx560::cli
