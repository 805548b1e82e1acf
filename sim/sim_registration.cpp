// sim_registration.cpp - the simulated player's registration with the library:
// the start hook that installs the simulation the host's environment asks for.
// The shared library's link (and every program that links the library's
// internals) takes this object directly, so the hook is in place before the
// host's first call, with no archive linked whole.
#include "connection/qmx560_start_hook.h"
#include "sim/qmx560_sim_env.h"

namespace qmx560::sim {
namespace {
// Every start of the library first looks at the environment.
const bool g_bStartHookRegistered = (RegisterStartHook(InstallSimulationFromEnvironment), true);
}  // namespace
}  // namespace qmx560::sim
