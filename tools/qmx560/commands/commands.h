// commands.h - how the qmx560 client's command groups plug in: each group
// (cmd_<group>.cpp) has one Register...Commands function that adds its subcommands
// to the parser, each with AddCommand, and a parsed subcommand chooses what runs
// with Choose(). A new group is a new cmd_<group>.cpp, its Register function
// declared here and listed in kCommandGroups (main.cpp). Also the small helpers the
// groups share.
#pragma once

#include <functional>
#include <string>

#include <CLI/CLI.hpp>

#include "formats.h"
#include "interrupts.h"
#include "messages.h"
#include "names.h"
#include "reports.h"
#include "session.h"
#include "transfer_events.h"

namespace qmx560::cli {

// The global options (--target, --sim, ...), as parsed.
Options &GlobalOptions();

// What a parsed subcommand runs, and what it needs first.
enum ChooseFlags : unsigned {
    kOpensPlayer = 0,         // the player is opened before the command runs
    kNoPlayer = 1u << 0,      // runs without a player (hex2bin)
    kStartsItself = 1u << 1,  // starts the library and opens the player itself (detect)
    kCancellable = 1u << 2,   // Ctrl-C is Cancel while it runs (data moves)
    kAnyTarget = 1u << 3,     // uses no storage target: runs whatever --target names (the font, firmware)
    kReadsOnly = 1u << 4,     // changes nothing on the player: with several attached, the first will do
};
struct Choice {
    std::function<int(Session &)> run;
    unsigned nFlags = kOpensPlayer;
    std::string strCommand;  // "df", "font put": what the user asked for
};
void Choose(std::function<int(Session &)> run, unsigned nFlags = kOpensPlayer);
// The name of the subcommand parsed, for what is said before it runs.
void ChosenCommand(std::string strCommand);
const Choice &Chosen();

// A run sets up the one command it runs, not every command's options: main finds
// the command's word before the groups register (WantCommand), and AddCommand adds
// a top-level command, for its group to fill in, only when it is that word or when
// every command is wanted (the word "", the main help, a word that names no command,
// and completion, which lists them all); otherwise it returns nullptr.
inline constexpr const char *kCompleteCommand = "__complete";
void WantCommand(const std::string &strWord);
CLI::App *AddCommand(CLI::App &app, const std::string &strName, const std::string &strDescription);
bool AnyCommandAdded();

// The command groups.
void RegisterMediaCommands(CLI::App &app);      // detect, df/info, format
void RegisterListCommands(CLI::App &app);       // ls
void RegisterFileCommands(CLI::App &app);       // put, get, rm, mv
void RegisterDirectoryCommands(CLI::App &app);  // mkdir, rmdir, cd, pwd
void RegisterFirmwareCommands(CLI::App &app);   // firmware, hex2bin
void RegisterFontRawCommands(CLI::App &app);    // font, raw
void RegisterSyncCommands(CLI::App &app);       // sync
void RegisterCompleteCommands(CLI::App &app);   // __complete, for the shells' completion (hidden)
#ifdef QMX560USB_EXTENSIONS
void RegisterSimCommands(CLI::App &app);        // sim unplug, sim plug
#endif
#ifdef QMX560_HAVE_MOUNT
void RegisterMountCommands(CLI::App &app);      // mount (Linux, FUSE 3)
void RegisterStatusCommands(CLI::App &app);     // status (of the mounts)
#endif

// Before a command that cannot be undone: strPlan says what it will do. With
// bYes it goes ahead; on a terminal the user is asked (standard error, answer on
// standard input); otherwise it is refused with a usage error that says why.
// A "no" throws the Failure "cancelled" (exit 1): nothing was done.
void Confirm(const std::string &strCommand, const std::string &strPlan, bool bYes);

// A player path of a directory and a name in it ("/a" and "b" give "/a/b").
std::string JoinPlayerPath(const std::string &strDir, const std::string &strName);

// The last component of a host path ("dir/" gives "dir"; on Windows "Z:\\music\\album"
// gives "album").
std::string BaseName(const std::string &strPath);
bool IsLocalDirectory(const std::string &strPath);
bool EndsWithNoCase(const std::string &strText, const std::string &strEnd);

}  // namespace qmx560::cli
