// qmx560_sim_env.h - the simulation chosen by the host's environment: with
// QMX560_SIM=DIR, starting the library installs the driver stand-in over the
// simulated bus (driver version 6.02) and attaches one player (0x11BB / 0x9003,
// the unique id its folder keeps, instance id "USB\VID_11BB&PID_9003\SIMnnnnn") with
// its media in DIR (several folders separated by ':', ';' on Windows, a player each);
// QMX560_SIM_FIRMWARE sets the player's version text; QMX560_SIM_BUS sets the
// simulated bus's pace ("high", "full", "RATE" or "RATE:LATENCY_US"; a value it
// does not know is said once on standard error and leaves the bus unpaced);
// QMX560_SIM_CUT_LISTINGS names listings of this process, counted from 1 ("all",
// or numbers separated by commas: "2", "1,3"), that answer their header and lose
// every slot packet, so that whole-process tests can cut a listing from outside (a
// value it does not understand is said once on standard error and cuts nothing);
// QMX560_SIM_TRANSFERS names a file to which "transfers N listings M" is appended
// when the simulation goes or the process ends: the bulk and control transfers
// routed to the player and the listings it answered (for benchmarks that count).
#pragma once

namespace qmx560::sim {

inline constexpr const char kSimEnvironment[] = "QMX560_SIM";
inline constexpr const char kSimFirmwareEnvironment[] = "QMX560_SIM_FIRMWARE";
inline constexpr const char kSimBusEnvironment[] = "QMX560_SIM_BUS";
inline constexpr const char kSimCutListingsEnvironment[] = "QMX560_SIM_CUT_LISTINGS";
inline constexpr const char kSimTransfersEnvironment[] = "QMX560_SIM_TRANSFERS";
inline constexpr unsigned int kSimDriverVersion = 602;

// Installs the simulation when QMX560_SIM names a folder and none is installed yet
// (a second start of the library keeps the player and its state). The simulation
// registers it with the core as the start hook (sim_registration.cpp,
// connection/qmx560_start_hook.h), so QMX560_StartDLL runs it first thing.
void InstallSimulationFromEnvironment();

}  // namespace qmx560::sim
