// cmd_mount.cpp - the `qmx560 mount` command: its options, and the opened player
// handed to the serving loop (serve.cpp) for the mount's life.
#include "commands.h"
#include "serve.h"

namespace qmx560::cli {

void RegisterMountCommands(CLI::App &app) {
    static MountSettings settings;
    static unsigned long long qwCacheMiB = 512;
    auto *mount = AddCommand(app, "mount", msg::kMountAbout);
    if (mount == nullptr) return;
    mount->add_option("MOUNTPOINT", settings.strMountPoint, "An empty folder to show the player in")->required();
    mount->add_flag("-f,--foreground", settings.bForeground, "Stay in the foreground (Ctrl-C unmounts)");
    mount->add_option("--cache-size", qwCacheMiB, "MiB of received files kept for reading (default 512)")
        ->type_name("MIB");
    mount->callback([] {
        // The mount's transfers show no progress line.
        GlobalOptions().bQuiet = true;
        // The player's folder tells a program it keeps out where the player is shown.
        GlobalOptions().strMountPoint = settings.strMountPoint;
        // Without libfuse the mount fails before the player is opened.
        PrepareMount();
        Choose([](Session &s) {
            settings.qwCacheLimit = qwCacheMiB << 20;
            return ServeMount(s, settings);
        });
    });
}

}  // namespace qmx560::cli
