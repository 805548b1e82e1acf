// cmd_media.cpp - the qmx560 client's commands about the player and its medium:
// detect (ids, firmware and driver versions, also as JSON), df (size, used and
// free space), info (the listing's counts and the raw medium information) and
// format (which asks first).
#include <cstdio>

#include "commands.h"
#include "progress.h"

namespace qmx560::cli {

namespace {

int CmdDetect(Session &session, bool bJson) {
    unsigned int dwVendor = 0, dwProduct = 0, dwUnique = 0;
    session.Start();
    if (!QMX560_TestConnectionEx(nullptr, &dwVendor, &dwProduct, &dwUnique))
        throw Failure{kExitNoPlayer, NoPlayerText(msg::kNoPlayer)};
    session.Open();
    unsigned int dwV = 0, dwP = 0, dwU = 0;
    QMX560_GetOpenUSBInfo(session.Handle(), &dwV, &dwP, &dwU);
    const char *lpszText = QMX560_GetFirmwareVersionString();
    unsigned int dwVersion = QMX560_GetFirmwareVersion();
    unsigned int dwExpected = QMX560_GetExpectedFirmwareVersion();
    unsigned int dwDriver = DriverVersion();
    const std::string &strSim = GlobalOptions().strSim;
    char szDriver[32];
    if (dwDriver == kDriverUnknown)
        std::snprintf(szDriver, sizeof szDriver, "%s", msg::kDriverNotReported);
    else
        std::snprintf(szDriver, sizeof szDriver, "%u.%02u", dwDriver / 100, dwDriver % 100);
    if (bJson) {
        char szIds[64];
        std::snprintf(szIds, sizeof szIds, "\"vendor\": \"%04x\", \"product\": \"%04x\"", dwVendor, dwProduct);
        std::printf("{\n  %s,\n  \"unique_id\": %u,\n", szIds, dwUnique);
        std::printf("  \"firmware_text\": %s,\n", lpszText != nullptr ? JsonString(lpszText).c_str() : "null");
        std::printf("  \"firmware_version\": %s,\n  \"firmware_number\": %u,\n",
                    JsonString(VersionText(dwVersion)).c_str(), dwVersion);
        std::printf("  \"expected_version\": %s,\n",
                    dwExpected != 0 ? JsonString(VersionText(dwExpected)).c_str() : "null");
        std::printf("  \"driver_version\": %s,\n  \"simulated\": %s\n}\n", JsonString(szDriver).c_str(),
                    strSim.empty() ? "null" : JsonString(strSim).c_str());
        return kExitOk;
    }
    std::printf("player:            %04x:%04x\n", dwVendor, dwProduct);
    std::printf("unique id:         %u\n", dwUnique);
    std::printf("firmware text:     %s\n", lpszText != nullptr ? Printable(lpszText).c_str() : msg::kNotRead);
    std::printf("firmware version:  %s (0x%05X)\n", VersionText(dwVersion).c_str(), dwVersion);
    if (dwExpected != 0)
        std::printf("expected version:  %s (0x%05X), used for every command\n", VersionText(dwExpected).c_str(),
                    dwExpected);
    if (dwDriver == kDriverUnknown)
        std::printf("driver version:    %s\n", szDriver);
    else
        std::printf("driver version:    %s (%s backend)\n", szDriver, dwDriver >= 600 ? "current" : "legacy");
    std::printf("simulated player:  %s\n", strSim.empty() ? "no" : strSim.c_str());
    return kExitOk;
}

// The medium's size and free space from the player; false when the firmware does
// not tell (*lpstrWhy then says so). Other failures throw.
bool ReadMediumSize(Session &session, const std::string &strWhat, MediumSize *lpSize, std::string *lpstrWhy) {
    QMX560_MEDIUMINFO info{};
    Session::ClearError();
    if (!QMX560_GetMediumInfo(session.Handle(), session.Target(), &info)) {
        // Too old a firmware is refused before anything is sent, and a refusal of the command is error 11 too.
        Failure failure = session.LibraryFailure(strWhat, Op::MediumInfo);
        if (failure.Library()->nError != QMX560USB_ERR_UNSUPPORTED) throw failure;
        *lpstrWhy = session.LibraryFailure("", Op::MediumInfo).Message().substr(2);
        return false;
    }
    static const char kTargets[] = "MSU";
    if (!ParseMediumInfo(info, kTargets[session.Target()], lpSize)) {
        *lpstrWhy = msg::kMediumUnreadable;
        return false;
    }
    return true;
}

int CmdDf(Session &session, bool bBytes, bool bJson) {
    MediumSize size;
    std::string strWhy;
    if (!ReadMediumSize(session, "df", &size, &strWhy)) throw Failure{kExitRefused, "df: " + strWhy};
    unsigned long long qwUsed = size.qwTotal - size.qwFree;
    unsigned int nPercent = static_cast<unsigned int>((qwUsed * 100 + size.qwTotal - 1) / size.qwTotal);
    const std::string &strTarget = GlobalOptions().strTarget;
    if (bJson) {
        std::printf("{\"target\": %s, \"size\": %llu, \"used\": %llu, \"free\": %llu, \"use_percent\": %u}\n",
                    JsonString(strTarget).c_str(), size.qwTotal, qwUsed, size.qwFree, nPercent);
        return kExitOk;
    }
    auto Shown = [&](unsigned long long qw) { return bBytes ? std::to_string(qw) : HumanSize(qw); };
    int nWidth = bBytes ? 12 : 6;
    std::printf("%-6s %*s %*s %*s %4s\n", "target", nWidth, "size", nWidth, "used", nWidth, "free", "use%");
    std::printf("%-6s %*s %*s %*s %3u%%\n", strTarget.c_str(), nWidth, Shown(size.qwTotal).c_str(), nWidth,
                Shown(qwUsed).c_str(), nWidth, Shown(size.qwFree).c_str(), nPercent);
    return kExitOk;
}

int CmdInfo(Session &session) {
    Listing listing = session.List();
    unsigned long long qwBytes = 0;
    for (const QMX560_ENTRY &entry : listing.files) qwBytes += entry.dwFileSize;
    std::printf("target:             %s\n", GlobalOptions().strTarget.c_str());
    std::printf("directory:          %s\n", session.CurrentDirectory().c_str());
    std::printf("file count:         %d\n", listing.info.nFileCount);
    std::fputs(Text(msg::kFurtherValues, {std::to_string(listing.info.nValue1), std::to_string(listing.info.nValue2)})
                   .c_str(),
               stdout);
    std::printf("files listed:       %d (%llu bytes)\n", listing.info.nFilesMet, qwBytes);
    std::printf("directories listed: %d\n", listing.info.nDirsMet);
    QMX560_MEDIUMINFO info{};
    Session::ClearError();
    if (QMX560_GetMediumInfo(session.Handle(), session.Target(), &info)) {
        std::printf("medium information:");
        for (size_t i = 5; i < sizeof info.abAnswer; ++i) std::printf(" %02x", info.abAnswer[i]);
        std::printf("\n");
    } else if (QMX560_GetError() == QMX560USB_ERR_UNSUPPORTED && QMX560_GetInternalError() == 0) {
        std::printf("medium information: %s\n", msg::kMediumNotGiven);
    } else {
        throw session.LibraryFailure("medium information", Op::MediumInfo);
    }
    MediumSize size;
    if (ParseMediumInfo(info, "MSU"[session.Target()], &size))
        std::printf("size:               %llu bytes, %llu free\n", size.qwTotal, size.qwFree);
    return kExitOk;
}

int CmdFormat(Session &session, bool bLow, bool bYes) {
    const std::string &strTarget = GlobalOptions().strTarget;
    MediumSize size;
    std::string strWhy;
    std::string strPlan = ReadMediumSize(session, bLow ? "format --low" : "format", &size, &strWhy)
                              ? Text(msg::kFormatPlan, {strTarget, HumanSize(size.qwTotal),
                                                        HumanSize(size.qwTotal - size.qwFree)})
                              : Text(msg::kFormatPlanNoSize, {strTarget, strWhy});
    Confirm(bLow ? "format --low" : "format", strPlan, bYes);
    BeginTransfer(Text(bLow ? msg::kProgressFormatLow : msg::kProgressFormat, {GlobalOptions().strTarget}));
    Session::ClearError();
    int bDone = bLow ? QMX560_FormatLow(nullptr, session.Handle(), session.Target())
                     : QMX560_Format(nullptr, session.Handle(), session.Target());
    EndTransfer();
    if (!bDone) throw session.LibraryFailure(bLow ? "format --low" : "format", bLow ? Op::FormatLow : Op::Format);
    Say(Text(bLow ? msg::kDidFormatLow : msg::kDidFormat, {GlobalOptions().strTarget}));
    return kExitOk;
}

}  // namespace

void RegisterMediaCommands(CLI::App &app) {
    static bool bDetectJson = false;
    auto *detect = app.add_subcommand("detect", "Is a player attached: its ids, unique id and firmware version");
    detect->add_flag("--json", bDetectJson, "The ids and versions as JSON, for scripts");
    detect->callback([] { Choose([](Session &s) { return CmdDetect(s, bDetectJson); }, kStartsItself); });

    static bool bDfBytes = false, bDfJson = false;
    auto *df = app.add_subcommand("df", "The medium's size, used and free space (firmware 1.42 or later)");
    df->add_flag("--bytes", bDfBytes, "Sizes in bytes instead of human units (K, M, G: powers of 1024)");
    df->add_flag("--json", bDfJson, "The sizes in bytes as JSON, for scripts");
    df->callback([] { Choose([](Session &s) { return CmdDf(s, bDfBytes, bDfJson); }); });

    auto *info = app.add_subcommand("info", "The listing's counts and sizes and the raw medium information");
    info->callback([] { Choose([](Session &s) { return CmdInfo(s); }); });

    static bool bFormatLow = false, bFormatYes = false;
    auto *format = app.add_subcommand("format", "Format the target's medium: every file on it is lost (asks first)");
    format->add_flag("--low", bFormatLow, "Low-level format (firmware 1.2 or later)");
    format->add_flag("-y,--yes", bFormatYes, msg::kYesOption);
    format->callback([] { Choose([](Session &s) { return CmdFormat(s, bFormatLow, bFormatYes); }, kCancellable); });
}

}  // namespace qmx560::cli
