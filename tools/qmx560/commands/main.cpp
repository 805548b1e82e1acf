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
    for (auto Register : kCommandGroups) Register(app);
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
