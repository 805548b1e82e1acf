// cmd_sim.cpp - the qmx560 client's commands about a simulated player itself:
// `sim unplug DIR` pulls it out of its socket, as pulling a real player's cable
// does, for whichever program is using it; `sim plug DIR` plugs it back in.
#include <cstdio>

#include "commands.h"
#include "qmx560sim.h"

// The Windows DLL does not export the simulation interface.
#ifdef QMX560USB_EXTENSIONS

namespace qmx560::cli {

namespace {

int CmdSimMark(const std::string &strDir, bool bUnplug) {
    const char *lpszCommand = bUnplug ? "unplug" : "plug";
    if (!(bUnplug ? QMX560SIM_Unplug(strDir.c_str()) : QMX560SIM_Plug(strDir.c_str())))
        throw Failure{kExitNoPlayer, Text(msg::kSimMarkFailed, {lpszCommand, strDir})};
    Say(Text(bUnplug ? msg::kSimUnplug : msg::kSimPlug, {strDir}));
    return kExitOk;
}

}  // namespace

void RegisterSimCommands(CLI::App &app) {
    auto *sim = AddCommand(app, "sim", "The simulated player in a folder: unplug it and plug it back in");
    if (sim == nullptr) return;
    sim->require_subcommand(1);
    static std::string strUnplugDir, strPlugDir;
    auto *unplug = sim->add_subcommand(
        "unplug", "Pull the simulated player in DIR out: the program using it loses it at once, as with a cable");
    unplug->add_option("DIR", strUnplugDir, "The simulated player's folder")->required();
    unplug->callback([] { Choose([](Session &) { return CmdSimMark(strUnplugDir, true); }, kNoPlayer); });
    auto *plug = sim->add_subcommand("plug", "Plug the simulated player in DIR back in");
    plug->add_option("DIR", strPlugDir, "The simulated player's folder")->required();
    plug->callback([] { Choose([](Session &) { return CmdSimMark(strPlugDir, false); }, kNoPlayer); });
}

}  // namespace qmx560::cli

#endif  // QMX560USB_EXTENSIONS
