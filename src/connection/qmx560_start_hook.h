// qmx560_start_hook.h - the start hook: the one seam by which the simulated
// player (sim/) registers itself with the library. QMX560_StartDLL runs the hook
// first thing, before it probes the driver; the simulation's registration object,
// linked into the shared library directly, registers one that installs the
// simulation when the host's environment asks for it. The core knows nothing more
// of it. One hook at most; null removes it.
#pragma once

namespace qmx560 {

using StartHook = void (*)();
void RegisterStartHook(StartHook lpfnHook);

}  // namespace qmx560
