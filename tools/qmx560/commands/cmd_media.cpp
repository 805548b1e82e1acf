// cmd_media.cpp - the qmx560 client's commands about the player and its medium:
// detect (every player: ids, firmware and driver versions, who uses it, also as JSON), df (size, used and
// free space), info (the listing's counts and the raw medium information) and
// format (which asks first).
#include <cstdio>

#include "commands.h"
#include "progress.h"

namespace qmx560::cli {

namespace {

// One player as detect shows it: what its open reads (firmware), and where it is
// not on the bus, why.
struct Detected {
    PlayerSeen seen;
    // False for a player that is present means that the open failed, which the output takes as in
    // use by another program.
    bool bOpened = false;
    std::string strFirmwareText;  // "" when not read
    // Tells an empty text from one that could not be read: JSON shows "" for the first and null
    // for the second.
    bool bFirmwareText = false;
    // Means something only when bOpened is true.
    unsigned int dwVersion = 0;
};

// Opens the player for a moment to read its firmware. A failed open is not an error here but a
// finding: bOpened stays false and detect goes on to the next player.
Detected DetectOne(const PlayerSeen &seen) {
    Detected found;
    found.seen = seen;
    if (!seen.bPresent) return found;
    HQMX560 h = nullptr;
    Session::ClearError();
    if (QMX560_OpenEx(&h, seen.dwVendorId, seen.dwProductId, seen.dwUniqueId)) {
        found.bOpened = true;
        // The firmware calls take no handle, so they stand between this player's open and its
        // close, and the text is copied into found before the close.
        const char *lpszText = QMX560_GetFirmwareVersionString();
        found.bFirmwareText = lpszText != nullptr;
        if (lpszText != nullptr) found.strFirmwareText = lpszText;
        found.dwVersion = QMX560_GetFirmwareVersion();
        QMX560_Close(h);
    } else if (seen.strFolder.empty()) {
        // Asked only for a real player: a folder in strFolder marks a simulated one. The answer
        // goes into the copy in found, not into the caller's record.
        FindUsbHolder(&found.seen);  // who has it, where the system tells
    }
    // Runs whether or not the open worked, and after the close where it did.
    QMX560_Free(h);
    return found;
}

// The order of the tests decides. Unplugged goes before in use, a holder that was found before one
// merely inferred from the failed open, and only when none of these holds is the player called
// free.
std::string InUseText(const Detected &found) {
    if (found.seen.bUnplugged) return msg::kUnplugged;
    if (found.seen.bInUse) return "by " + HolderText(found.seen);
    if (found.seen.bPresent && !found.bOpened) return "by " + std::string(msg::kAnotherProgram);
    return msg::kNotInUse;
}

// Returns the fields without the braces around them, so that CmdDetect can put them both at the
// top level of its object and inside the "players" array.
std::string PlayerJson(const Detected &found) {
    // Large enough: with eight hex digits for each id and ten digits for the unique id the text is
    // 68 characters long.
    char szIds[96];
    std::snprintf(szIds, sizeof szIds, "\"vendor\": \"%04x\", \"product\": \"%04x\", \"unique_id\": %u",
                  found.seen.dwVendorId, found.seen.dwProductId, found.seen.dwUniqueId);
    std::string strJson = szIds;
    strJson += ", \"instance_id\": " +
               (found.seen.strInstanceId.empty() ? std::string("null") : JsonString(found.seen.strInstanceId));
    strJson += ", \"firmware_text\": " +
               (found.bFirmwareText ? JsonString(found.strFirmwareText) : std::string("null"));
    strJson += ", \"firmware_version\": " +
               (found.bOpened ? JsonString(VersionText(found.dwVersion)) : std::string("null"));
    strJson += ", \"firmware_number\": " + (found.bOpened ? std::to_string(found.dwVersion) : std::string("null"));
    // The same inference as in InUseText, but unplugged does not override it here, as it has a
    // field of its own.
    bool bBusy = found.seen.bInUse || (found.seen.bPresent && !found.bOpened);
    strJson += std::string(", \"in_use\": ") + (bBusy ? "true" : "false");
    strJson += ", \"holder\": ";
    // Without a process id the holder is null, so "in_use" true with "holder" null means that
    // somebody has the player but it is not known who.
    if (found.seen.bInUse && found.seen.dwHolderPid != 0) {
        strJson += "{\"pid\": " + std::to_string(found.seen.dwHolderPid) +
                   ", \"program\": " + JsonString(found.seen.strHolderProgram) + ", \"mount_point\": " +
                   (found.seen.strHolderMountPoint.empty() ? std::string("null")
                                                           : JsonString(found.seen.strHolderMountPoint)) +
                   "}";
    } else {
        strJson += "null";
    }
    strJson += std::string(", \"unplugged\": ") + (found.seen.bUnplugged ? "true" : "false");
    strJson += ", \"simulated\": " +
               (found.seen.strFolder.empty() ? std::string("null") : JsonString(found.seen.strFolder));
    return strJson;
}

// Every player (or the one --device names), with its ids, firmware and whether,
// and by whom, it is in use.
int CmdDetect(Session &session, bool bJson) {
    // Registered with kStartsItself, so the session is started here and not before the command.
    session.Start();
    std::vector<PlayerSeen> seen = session.Players();
    std::vector<Detected> players;
    // With --device given, ChoosePlayer is asked even when no player was seen, so that it can
    // answer for the name given. Without the option an empty list goes straight to the failure
    // below.
    if (!GlobalOptions().strDevice.empty() || !seen.empty()) {
        const PlayerSeen *lpChosen = GlobalOptions().strDevice.empty() ? nullptr : session.ChoosePlayer(seen);
        // The braces copy the chosen player before the assignment replaces the list, so lpChosen
        // may point into that same list.
        if (lpChosen != nullptr) seen = {*lpChosen};
        for (const PlayerSeen &player : seen) players.push_back(DetectOne(player));
    }
    if (players.empty()) throw Failure{kExitNoPlayer, NoPlayerText(msg::kNoPlayer)};
    unsigned int dwExpected = QMX560_GetExpectedFirmwareVersion();
    unsigned int dwDriver = DriverVersion();
    char szDriver[32];
    // The number holds the version times 100: 605 becomes "6.05". The two-digit padding keeps it
    // apart from 650, "6.50".
    if (dwDriver == kDriverUnknown)
        std::snprintf(szDriver, sizeof szDriver, "%s", msg::kDriverNotReported);
    else
        std::snprintf(szDriver, sizeof szDriver, "%u.%02u", dwDriver / 100, dwDriver % 100);
    if (bJson) {
        // The first player's fields stand at the top, as with one player; "players" has them all.
        const Detected &first = players.front();
        std::printf("{\n  %s,\n", PlayerJson(first).c_str());
        // An expected version of 0 means there is none: null here, while the plain output leaves
        // the line out.
        std::printf("  \"expected_version\": %s,\n",
                    dwExpected != 0 ? JsonString(VersionText(dwExpected)).c_str() : "null");
        std::printf("  \"driver_version\": %s,\n  \"players\": [\n", JsonString(szDriver).c_str());
        for (size_t i = 0; i < players.size(); ++i)
            std::printf("    {%s}%s\n", PlayerJson(players[i]).c_str(), i + 1 < players.size() ? "," : "");
        std::printf("  ]\n}\n");
        return kExitOk;
    }
    for (size_t i = 0; i < players.size(); ++i) {
        const Detected &found = players[i];
        if (i > 0) std::printf("\n");
        std::printf("player:            %04x:%04x\n", found.seen.dwVendorId, found.seen.dwProductId);
        std::printf("unique id:         %u\n", found.seen.dwUniqueId);
        if (!found.seen.strInstanceId.empty())
            std::printf("instance id:       %s\n", Printable(found.seen.strInstanceId).c_str());
        // The firmware lines appear only for a player that was opened; for the others nothing was
        // read, and the "in use" line says why.
        if (found.bOpened) {
            std::printf("firmware text:     %s\n",
                        found.bFirmwareText ? Printable(found.strFirmwareText).c_str() : msg::kNotRead);
            std::printf("firmware version:  %s (0x%05X)\n", VersionText(found.dwVersion).c_str(), found.dwVersion);
        }
        std::printf("in use:            %s\n", Printable(InUseText(found)).c_str());
        std::printf("simulated player:  %s\n",
                    found.seen.strFolder.empty() ? "no" : Printable(found.seen.strFolder).c_str());
    }
    if (dwExpected != 0)
        std::printf("expected version:  %s (0x%05X), used for every command\n", VersionText(dwExpected).c_str(),
                    dwExpected);
    // From 600, shown as 6.00, the driver counts as the current backend; 599 is still legacy.
    if (dwDriver == kDriverUnknown)
        std::printf("driver version:    %s\n", szDriver);
    else
        std::printf("driver version:    %s (%s backend)\n", szDriver, dwDriver >= 600 ? "current" : "legacy");
    return kExitOk;
}

// The medium's size and free space from the player; false when the firmware does
// not tell (*lpstrWhy then says so). Other failures throw.
bool ReadMediumSize(Session &session, const std::string &strWhat, MediumSize *lpSize, std::string *lpstrWhy) {
    // *lpSize may be used only after true, *lpstrWhy only after false.
    QMX560_MEDIUMINFO info{};
    Session::ClearError();
    if (!QMX560_GetMediumInfo(session.Handle(), session.Target(), &info)) {
        // Too old a firmware is refused before anything is sent, and a refusal of the command is error 11 too.
        Failure failure = session.LibraryFailure(strWhat, Op::MediumInfo);
        // Only this error becomes a reason for the caller to show; others end the command. The
        // failure is then built again with an empty command name, and substr(2) cuts the two
        // characters that remain of the prefix, so that the caller can put the reason into a
        // sentence of its own.
        if (failure.Library()->nError != QMX560USB_ERR_UNSUPPORTED) throw failure;
        *lpstrWhy = session.LibraryFailure("", Op::MediumInfo).Message().substr(2);
        return false;
    }
    // Indexed by the target's number: 0 is M, 1 is S and 2 is U, so a further target needs its
    // letter here and in CmdInfo.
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
    // df has nothing to show without the size, so the reason becomes its failure, while format
    // goes on with it.
    if (!ReadMediumSize(session, "df", &size, &strWhy)) throw Failure{kExitRefused, "df: " + strWhy};
    unsigned long long qwUsed = size.qwTotal - size.qwFree;
    // Rounded up, so that a medium with anything on it never shows 0%: 1 byte used of 1000 gives
    // (100 + 999) / 1000 = 1, none used gives 999 / 1000 = 0, and a full one gives 100.
    unsigned int nPercent = static_cast<unsigned int>((qwUsed * 100 + size.qwTotal - 1) / size.qwTotal);
    const std::string &strTarget = GlobalOptions().strTarget;
    if (bJson) {
        std::printf("{\"target\": %s, \"size\": %llu, \"used\": %llu, \"free\": %llu, \"use_percent\": %u}\n",
                    JsonString(strTarget).c_str(), size.qwTotal, qwUsed, size.qwFree, nPercent);
        return kExitOk;
    }
    // Serves the table alone; the JSON above has returned by then with plain byte counts, whether
    // or not --bytes was given.
    auto Shown = [&](unsigned long long qw) { return bBytes ? std::to_string(qw) : HumanSize(qw); };
    // The width is handed to each %*s, so the heading and the values stay in line in both forms.
    int nWidth = bBytes ? 12 : 6;
    std::printf("%-6s %*s %*s %*s %4s\n", "target", nWidth, "size", nWidth, "used", nWidth, "free", "use%");
    std::printf("%-6s %*s %*s %*s %3u%%\n", strTarget.c_str(), nWidth, Shown(size.qwTotal).c_str(), nWidth,
                Shown(qwUsed).c_str(), nWidth, Shown(size.qwFree).c_str(), nPercent);
    return kExitOk;
}

int CmdInfo(Session &session) {
    Listing listing = session.List();
    // 64 bits wide, as the sum of the files' sizes can pass 4 GiB.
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
    // Zeroed because it is parsed at the end even when the player gave no answer.
    QMX560_MEDIUMINFO info{};
    Session::ClearError();
    if (QMX560_GetMediumInfo(session.Handle(), session.Target(), &info)) {
        std::printf("medium information:");
        for (size_t i = 5; i < sizeof info.abAnswer; ++i) std::printf(" %02x", info.abAnswer[i]);
        std::printf("\n");
    } else if (QMX560_GetError() == QMX560USB_ERR_UNSUPPORTED && QMX560_GetInternalError() == 0) {
        // Reached only when no internal error stands behind the refusal; with one the command
        // fails. ReadMediumSize is less strict and looks at the error number alone.
        std::printf("medium information: %s\n", msg::kMediumNotGiven);
    } else {
        throw session.LibraryFailure("medium information", Op::MediumInfo);
    }
    MediumSize size;
    // The size line is an extra: when the answer cannot be parsed it is left out and the command
    // still succeeds.
    if (ParseMediumInfo(info, "MSU"[session.Target()], &size))
        std::printf("size:               %llu bytes, %llu free\n", size.qwTotal, size.qwFree);
    return kExitOk;
}

// Asks, then formats. Everything that can fail without harm, the size query and the question,
// comes before the first call that changes the medium.
int CmdFormat(Session &session, bool bLow, bool bYes) {
    const std::string &strTarget = GlobalOptions().strTarget;
    MediumSize size;
    std::string strWhy;
    // The plan names the medium's size and how much of it is used, which is what would be lost.
    // Where the firmware does not tell, the plan gives the reason instead and the question is
    // still asked; another failure throws before the question.
    std::string strPlan = ReadMediumSize(session, bLow ? "format --low" : "format", &size, &strWhy)
                              ? Text(msg::kFormatPlan, {strTarget, HumanSize(size.qwTotal),
                                                        HumanSize(size.qwTotal - size.qwFree)})
                              : Text(msg::kFormatPlanNoSize, {strTarget, strWhy});
    // No result is tested here, so a refusal has to leave by exception; nothing else keeps the
    // format below from running.
    Confirm(bLow ? "format --low" : "format", strPlan, bYes);
    // Given no byte total, unlike the font and raw transfers, as a format has no count of bytes to
    // measure against.
    BeginTransfer(Text(bLow ? msg::kProgressFormatLow : msg::kProgressFormat, {GlobalOptions().strTarget}));
    Session::ClearError();
    int bDone = bLow ? QMX560_FormatLow(nullptr, session.Handle(), session.Target())
                     : QMX560_Format(nullptr, session.Handle(), session.Target());
    // Comes before the test of bDone, so the progress line is closed on failure as well as on
    // success.
    EndTransfer();
    if (!bDone) throw session.LibraryFailure(bLow ? "format --low" : "format", bLow ? Op::FormatLow : Op::Format);
    Say(Text(bLow ? msg::kDidFormatLow : msg::kDidFormat, {GlobalOptions().strTarget}));
    return kExitOk;
}

}  // namespace

void RegisterMediaCommands(CLI::App &app) {
    // This flag and those below are static, as the parser sets them and the callbacks read them
    // after this function has returned. The lambdas can do without captures for the same reason.
    static bool bDetectJson = false;
    if (auto *detect = AddCommand(
            app, "detect", "Every player attached: its ids, unique id, instance id, firmware version and who uses it")) {
        detect->add_flag("--json", bDetectJson, "The ids and versions as JSON, for scripts");
        detect->callback(
            [] { Choose([](Session &s) { return CmdDetect(s, bDetectJson); }, kStartsItself | kReadsOnly); });
    }

    static bool bDfBytes = false, bDfJson = false;
    if (auto *df = AddCommand(app, "df", "The medium's size, used and free space (firmware 1.42 or later)")) {
        df->add_flag("--bytes", bDfBytes, "Sizes in bytes instead of human units (K, M, G: powers of 1024)");
        df->add_flag("--json", bDfJson, "The sizes in bytes as JSON, for scripts");
        df->callback([] { Choose([](Session &s) { return CmdDf(s, bDfBytes, bDfJson); }, kReadsOnly); });
    }

    if (auto *info = AddCommand(app, "info", "The listing's counts and sizes and the raw medium information"))
        info->callback([] { Choose([](Session &s) { return CmdInfo(s); }, kReadsOnly); });

    static bool bFormatLow = false, bFormatYes = false;
    if (auto *format = AddCommand(app, "format", "Format the target's medium: every file on it is lost (asks first)")) {
        format->add_flag("--low", bFormatLow, "Low-level format (firmware 1.2 or later)");
        format->add_flag("-y,--yes", bFormatYes, msg::kYesOption);
        // The one command here without kReadsOnly, since it changes the medium.
        format->callback([] { Choose([](Session &s) { return CmdFormat(s, bFormatLow, bFormatYes); }, kCancellable); });
    }
}

}  // namespace qmx560::cli
