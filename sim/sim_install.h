// sim_install.h - the installed simulation as the C++ side sees it: the bus, the
// driver stand-in over it and the players attached through the simulation
// interface (include/qmx560sim.h), for tests that inject faults or log requests.
#pragma once

#include <cstdint>

namespace qmx560::platform {
class DriverStandIn;
}

namespace qmx560::sim {

class SimBus;
class Player;

// Null while no simulation is installed.
SimBus *InstalledBus();
platform::DriverStandIn *InstalledDriver();
// The player attached under this unique id; null when there is none.
Player *InstalledPlayer(uint32_t dwUniqueId);

}  // namespace qmx560::sim
