// cmd_font_raw.cpp - the qmx560 client's font commands (put, get, info, erase;
// an erase, and a put that replaces a font, ask first) and the raw dump of medium
// sectors.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "commands.h"
#include "host_output.h"

namespace qmx560::cli {

namespace {

// The font the player holds, as the plan of what replaces or erases it says it:
// "the player's font NAME (SIZE bytes)", "" when it holds none.
std::string HeldFont(Session &session) {
    // Starts zeroed, so what the library does not fill in stays 0.
    QMX560_FONTINFO info{};
    Session::ClearError();
    if (QMX560_GetFontInfo(session.Handle(), &info)) {
        // The last byte is forced to zero so that reading the name stops inside the array even
        // when the player filled every byte; a name that long loses its last character.
        info.szFontName[sizeof info.szFontName - 1] = '\0';
        return Text(msg::kFontHeld, {Printable(info.szFontName), std::to_string(info.dwFontSize)});
    }
    Failure failure = session.LibraryFailure("font info", Op::FontRead);
    // Just this pair of codes means that the player holds no font. The empty string makes both
    // callers skip their question; every other failure comes back as text, so the question is
    // still asked.
    if (failure.Library()->nError == QMX560USB_ERR_INTERNAL &&
        failure.Library()->nInternal == QMX560INT_ERR_FILE_NOT_EXIST)
        return "";
    // Not known: the plan says why, and asks all the same.
    return Text(msg::kFontNotKnown, {failure.Message()});
}

// Runs all four font subcommands. "info" and "get" share the first query, "put" has its own block,
// and whatever else comes in falls through to the erase at the end, so a new action needs its
// branch before that. bYes matters to put and erase alone; strFile is empty for info and erase.
int CmdFont(Session &session, const std::string &strAction, const std::string &strFile, bool bYes) {
    Session::ClearError();
    if (strAction == "info" || strAction == "get") {
        QMX560_FONTINFO info{};
        // Here a player without a font is a plain failure, unlike in HeldFont: there is nothing to
        // show or to read.
        if (!QMX560_GetFontInfo(session.Handle(), &info)) throw session.LibraryFailure("font info", Op::FontRead);
        info.szFontName[sizeof info.szFontName - 1] = '\0';
        if (strAction == "info") {
            std::printf("%s\n", Text(msg::kFontInfo, {info.szFontName, std::to_string(info.dwFontSize)}).c_str());
            return kExitOk;
        }
        // Made after the query, so a player that cannot tell about its font ends the command
        // before an output exists.
        HostOutput output(strFile);
        BeginTransfer(Text(msg::kDidFontGet, {strFile}), info.dwFontSize);
        Session::ClearError();
        // The library names its calls from the player's side: UploadFont brings the font to the
        // host, DownloadFont below sends one to the player. The size just read serves both as the
        // progress total and as the byte count asked for.
        int bDone = QMX560_UploadFont(nullptr, session.Handle(), output.LibraryPath().c_str(), strFile.c_str(),
                                      info.dwFontSize);
        EndTransfer();
        // Stands before the test of bDone, so that an interrupt is dealt with before the
        // broken-off transfer would be reported as a failure, and before Finish.
        CheckInterrupt();
        if (!bDone) throw session.LibraryFailure("font get", Op::FontRead);
        output.Finish();
        // When the font itself went to standard output, the closing message is left out.
        if (output.ToStandardOutput()) return kExitOk;
        Say(Text(msg::kDidFontGet, {strFile}));
        return kExitOk;
    }
    if (strAction == "put") {
        struct stat st {};
        // access tests the right to read, stat gives the size for the progress line. The || stops
        // at the first that fails, so errno is that call's own. All this comes before the player
        // is asked anything, so a mistyped file name costs no question.
        if (access(strFile.c_str(), R_OK) != 0 || stat(strFile.c_str(), &st) != 0) throw HostFailure(strFile, errno);
        std::string strHeld = HeldFont(session);
        if (!strHeld.empty()) Confirm("font put", Text(msg::kFontPutPlan, {strFile, strHeld}), bYes);
        Session::ClearError();
        BeginTransfer(Text(msg::kDidFontPut, {strFile}), static_cast<unsigned long long>(st.st_size));
        int bDone = QMX560_DownloadFont(nullptr, session.Handle(), strFile.c_str());
        EndTransfer();
        if (!bDone) throw session.LibraryFailure("font put", Op::FontPut);
        Say(Text(msg::kDidFontPut, {strFile}));
        return kExitOk;
    }
    // Without a font there is nothing to lose: the player's own answer tells.
    std::string strHeld = HeldFont(session);
    // An empty strHeld skips the question but not the erase below, whose failure then tells the
    // user that there was no font.
    if (!strHeld.empty()) Confirm("font erase", Text(msg::kFontErasePlan, {strHeld}), bYes);
    Session::ClearError();
    if (!QMX560_EraseFont(session.Handle())) throw session.LibraryFailure("font erase", Op::FontErase);
    Say(msg::kDidFontErase);
    return kExitOk;
}

// Dumps a range of the medium into strOut. dwBytes comes from the user and is not worked out from
// dwCount, since the size of the player's unit is not known here; it is the progress total and the
// byte count handed to the library.
int CmdRaw(Session &session, bool bLogical, unsigned int dwStart, unsigned int dwCount, const std::string &strOut,
           unsigned int dwBytes) {
    HostOutput output(strOut);
    BeginTransfer(Text(msg::kDidRawDump, {strOut}), dwBytes);
    Session::ClearError();
    // The pointer is used after this statement, so it relies on LibraryPath() returning a
    // reference to a string that output holds, and on output living until the dump is done.
    const char *lpszPath = output.LibraryPath().c_str();
    int bDone = bLogical ? QMX560_UploadRawDataLogical(nullptr, session.Handle(), session.Target(), dwStart, dwCount,
                                                       lpszPath, strOut.c_str(), dwBytes)
                         : QMX560_UploadRawDataPhysical(nullptr, session.Handle(), session.Target(), dwStart, dwCount,
                                                        lpszPath, strOut.c_str(), dwBytes);
    EndTransfer();
    CheckInterrupt();
    if (!bDone) throw session.LibraryFailure("raw dump", Op::Raw);
    output.Finish();
    if (output.ToStandardOutput()) return kExitOk;
    Say(Text(msg::kDidRawDump, {strOut}));
    return kExitOk;
}

}  // namespace

// Only declares the commands. The parser fills the bound variables later, after this function has
// returned, which is why they are static: an ordinary local would be gone by then.
void RegisterFontRawCommands(CLI::App &app) {
    if (auto *font = AddCommand(app, "font", "The player's font")) {
        font->require_subcommand(1);
        // put and get share the file name, put and erase the yes flag. They cannot mix, as one
        // subcommand is required and no more than one accepted.
        static std::string strFontFile;
        static bool bFontYes = false;
        const unsigned nFontFlags = kCancellable | kAnyTarget;  // the font is a target of its own
        auto *fontPut = font->add_subcommand("put", "Send a font file to the player (firmware 1.3 or later; asks first\n"
                                                    "when it replaces the player's font)");
        fontPut->add_option("FILE", strFontFile, "Font file")->required();
        fontPut->add_flag("-y,--yes", bFontYes, msg::kYesOption);
        // The outer lambda copies nFontFlags, a local that is gone when the callback runs. The
        // statics are not captured by either lambda but read when the command runs, so they hold
        // the parsed values.
        fontPut->callback([=] { Choose([](Session &s) { return CmdFont(s, "put", strFontFile, bFontYes); }, nFontFlags); });
        auto *fontGet = font->add_subcommand("get", "Read the player's font into a file");
        fontGet->add_option("FILE", strFontFile, "File to write")->required();
        fontGet->callback([=] { Choose([](Session &s) { return CmdFont(s, "get", strFontFile, true); }, nFontFlags); });
        auto *fontInfo = font->add_subcommand("info", "Name and size of the player's font");
        fontInfo->callback([=] { Choose([](Session &s) { return CmdFont(s, "info", "", true); }, nFontFlags); });
        auto *fontErase = font->add_subcommand("erase", "Erase the player's font (asks first)");
        fontErase->add_flag("-y,--yes", bFontYes, msg::kYesOption);
        fontErase->callback([=] { Choose([](Session &s) { return CmdFont(s, "erase", "", bFontYes); }, nFontFlags); });
    }

    if (auto *raw = AddCommand(app, "raw", "Raw medium contents")) {
        raw->require_subcommand(1);
        static bool bLogical = false, bPhysical = false;
        static unsigned int dwRawStart = 0, dwRawCount = 0, dwRawBytes = 0;
        static std::string strRawOut;
        auto *dump = raw->add_subcommand("dump", "Read raw medium data into a file");
        auto *logicalFlag = dump->add_flag("--logical", bLogical, "Logical sectors");
        auto *physicalFlag = dump->add_flag("--physical", bPhysical, "Physical sectors");
        // Rules out both flags together but not the lack of both, which the callback checks. After
        // that bLogical alone tells which dump is meant.
        logicalFlag->excludes(physicalFlag);
        // The range's bounds are said in the help text; the check's own words would repeat them.
        const CLI::Validator sixteenBits = CLI::Range(0u, 0xFFFFu).description("");
        dump->add_option("START", dwRawStart,
                         "Start of the range (0 to 65535), in the player's unit (sectors on the simulated player)")
            ->required()
            ->type_name("N")
            ->check(sixteenBits);
        dump->add_option("COUNT", dwRawCount, "Length of the range; START + COUNT must stay below 65536")
            ->required()
            ->type_name("N")
            ->check(sixteenBits);
        dump->add_option("OUT", strRawOut, "File to write")->required();
        dump->add_option("--bytes", dwRawBytes, "Number of bytes the player sends")->required()->type_name("N");
        // Checks what the parser's rules for single options cannot: that one of the flags is
        // given, and the sum of the two numbers. Each is at most 65535 by then, so the sum is at
        // most 131070 and cannot wrap. START 65000 with COUNT 535 makes 65535 and passes; COUNT
        // 536 makes 65536 and is refused.
        dump->callback([] {
            if (!bLogical && !bPhysical) throw CLI::ValidationError("raw dump", msg::kGiveLogicalOrPhysical);
            // The player takes the range as two 16-bit numbers.
            if (dwRawStart + dwRawCount > 0xFFFFu) throw CLI::ValidationError("raw dump", msg::kRawRange);
            Choose([](Session &s) { return CmdRaw(s, bLogical, dwRawStart, dwRawCount, strRawOut, dwRawBytes); },
                   kCancellable);
        });
    }
}

}  // namespace qmx560::cli
