// cmd_sync.cpp - the qmx560 client's sync command: a folder on this computer and a
// directory of the player kept in step, either way (see sync.h and sync_trees.h).
#include "commands.h"
#include "sync_trees.h"

namespace qmx560::cli {

void RegisterSyncCommands(CLI::App &app) {
    static std::string strSource, strDest;
    static SyncOptions options;
    auto *sync = app.add_subcommand(
        "sync", "Keep a folder and the player in step: sync SRC DEST, one of them a player path\n"
                "written with a leading \":\" (sync ~/Music :/Music, or sync :/Music ~/Backup);\n"
                "copies what is missing or differs in size, makes missing directories");
    sync->add_option("SRC", strSource, "The source: a folder, or :PATH on the player")->required();
    sync->add_option("DEST", strDest, "The destination: :PATH on the player, or a folder")->required();
    sync->add_flag("--checksum", options.bChecksum, "Compare the contents of files of the same size too");
    sync->add_flag("--delete", options.bDelete, "Delete what the source lacks inside DEST (nothing outside it)");
    sync->add_flag("-n,--dry-run", options.bDryRun, "Print what would be done, and change nothing");
    sync->callback([] { Choose([](Session &s) { return CmdSync(s, strSource, strDest, options); }, kCancellable); });
}

}  // namespace qmx560::cli
