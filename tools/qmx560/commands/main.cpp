// main.cpp - the qmx560 command-line client's entry: the global options, the
// command groups (each registers its subcommands, see commands.h), and running the
// chosen command with the failure report and its exit code.
#include <cstdio>

#include <CLI/CLI.hpp>

#include "commands.h"
#include "host_tree.h"
#include "progress.h"

using namespace qmx560::cli;

namespace {

// Every command group; a new group is one more line here.
void (*const kCommandGroups[])(CLI::App &) = {
    RegisterMediaCommands,     RegisterListCommands,     RegisterFileCommands,     RegisterDirectoryCommands,
    RegisterFirmwareCommands,  RegisterFontRawCommands,  RegisterSyncCommands,
#ifdef QMX560USB_EXTENSIONS
    RegisterSimCommands,
#endif
#ifdef QMX560_HAVE_MOUNT
    RegisterMountCommands,     RegisterStatusCommands,
#endif
    RegisterCompleteCommands,  // last: it reads what the others registered
};

void AddGlobalOptions(CLI::App &app, Options &options) {
    app.add_option("--target", options.strTarget, "Storage target: M (internal flash, default), S (card), U (the font)")
        ->check(CLI::IsMember({"M", "S", "U"}, CLI::ignore_case).description(""))  // the type name shows them
        ->type_name("M|S|U");
    app.add_option("--sim", options.strSim,
                   "Use the simulated player in DIR instead of USB hardware (several: DIR:DIR2)")
        ->type_name("DIR");
    app.add_option("--firmware", options.strFirmware, "Speak to the player as firmware X.YY does")
        ->type_name("X.YY");
    app.add_option("--timeout", options.strTimeout, "USB read and write time-outs in milliseconds")
        ->type_name("READ,WRITE");
    app.add_option("--id", options.strId, "Also look for this USB id pair (hexadecimal)")->type_name("VID:PID");
    app.add_option("--device", options.strDevice, msg::kDeviceOption)->type_name("ID");
    app.add_flag("-q,--quiet", options.bQuiet, "No progress lines and no reports of what was done");
    app.add_flag("-v,--verbose", options.bVerbose, "A failure also names the library's error and its codes");
}

// The word of the command this run names: the first argument that is none of the
// global options (or a value of one), as the parser will read it; "" when an
// argument before it is not a global option the parser knows (the parser says
// what is wrong with it, with every command set up).
std::string CommandWord(CLI::App &app, int argc, char **argv) {
    for (int i = 1; i < argc; ++i) {
        const std::string strArg = argv[i];
        if (strArg.size() < 2 || strArg[0] != '-') return strArg;
        if (strArg == "--") return "";
        if (strArg[1] == '-') {  // --name or --name=value
            const size_t nEquals = strArg.find('=');
            const CLI::Option *lpOption = app.get_option_no_throw(strArg.substr(0, nEquals));
            if (lpOption == nullptr) return "";
            if (nEquals == std::string::npos && lpOption->get_items_expected_min() > 0) ++i;  // its value
            continue;
        }
        for (size_t n = 1; n < strArg.size(); ++n) {  // -q, -qv: flags alone
            const CLI::Option *lpOption = app.get_option_no_throw(std::string{'-', strArg[n]});
            if (lpOption == nullptr || lpOption->get_items_expected_max() > 0) return "";
        }
    }
    return "";
}

// The subcommand parsed, with the group it is in ("font put").
std::string ParsedCommand(const CLI::App &app) {
    std::string strName;
    for (const CLI::App *lpApp = &app; !lpApp->get_subcommands().empty();) {
        lpApp = lpApp->get_subcommands().front();
        strName += (strName.empty() ? "" : " ") + lpApp->get_name();
    }
    return strName;
}

int Run(Session &session) {
    const Choice &choice = Chosen();
    // U is no medium: what would work on one is refused before the player is opened.
    if (!(choice.nFlags & (kNoPlayer | kStartsItself | kAnyTarget)) && EqualNoCase(GlobalOptions().strTarget, "U"))
        throw Failure{kExitUsage, Text(msg::kFontTarget, {choice.strCommand})};
    if (!(choice.nFlags & (kNoPlayer | kStartsItself))) session.Open();
    try {
        return choice.run(session);
    } catch (const Failure &) {
        // A walk that failed half-way leaves the player where it started.
        if (session.Handle() != nullptr && !Interrupted()) {
            try {
                session.Restore();
            } catch (const Failure &) {
            }
        }
        throw;
    }
}

}  // namespace

int main(int argc, char **argv) {
    CLI::App app{msg::kAbout};
    app.name("qmx560");
    app.require_subcommand(1);
    app.fallthrough();
    app.allow_windows_style_options(false);  // player paths start with "/" on Windows too
    Options &options = GlobalOptions();
    AddGlobalOptions(app, options);
    app.set_version_flag("--version", Text(msg::kVersion, {QMX560_VERSION, QMX560_VERSION}),
                         "The client's version and the library's");
    WantCommand(CommandWord(app, argc, argv));
    for (auto Register : kCommandGroups) Register(app);
    if (!AnyCommandAdded()) {  // the word names no command: the parser says so, with every command to offer
        WantCommand("");
        for (auto Register : kCommandGroups) Register(app);
    }
    app.footer(msg::kExitCodes);  // once, in the main help: the subcommands are made without it

    try {
        CheckArguments(argc, argv);  // before the parser's checks of host files meet a changed name
        try {
            app.parse(argc, argv);
        } catch (const CLI::ParseError &e) {
            int nCode = app.exit(e);
            return nCode == 0 ? kExitOk : kExitUsage;
        }
        ChosenCommand(ParsedCommand(app));
        // Ctrl-C is Cancel while data moves (and is held back during a format or an
        // upgrade, which cannot be cancelled); elsewhere it ends the program as usual.
        if (Chosen().nFlags & kCancellable) InstallInterruptHandler();
        // How this run names itself to a program it keeps the player from ("qmx560 mount").
        options.strProgram = "qmx560";
        for (const CLI::App *lpSub = &app; !lpSub->get_subcommands().empty();) {
            lpSub = lpSub->get_subcommands().front();
            options.strProgram += " " + lpSub->get_name();
        }
        options.bReadsOnly = (Chosen().nFlags & kReadsOnly) != 0;
        SetQuiet(options.bQuiet);
        InstallWindowCallback(options.bQuiet);
        Session session(options);
        return Run(session);
    } catch (const Failure &failure) {
        Warn(failure.Message());
        return failure.Exit();
    }
}
