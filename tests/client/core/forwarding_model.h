// forwarding_model.h - what the client's device-model tests share: the ids of the
// model the client opens and of the emulated player behind it on the same bus, and
// the device calls of a model, its bulk transfers its own and the rest forwarded.
#pragma once

#include "qmx560sim.h"
#include "sim/sim_bus.h"
#include "sim/sim_install.h"

namespace qmx560::cli::model {

constexpr unsigned int kModelId = 1;   // what the client opens
constexpr unsigned int kPlayerId = 2;  // the emulator behind it, under ids the library does not look for

inline qmx560::sim::SimBus &PlayerBus() { return *qmx560::sim::InstalledBus(); }

// The device calls of a Model (with BulkOut and BulkIn as the device's, given the
// model as context): control transfers, halts and selection go to the player.
template <class Model>
QMX560SIM_DEVICE_OPS ModelOps() {
    QMX560SIM_DEVICE_OPS ops{};
    ops.BulkOut = [](void *c, unsigned int e, const unsigned char *d, unsigned int n, unsigned int t) {
        return static_cast<Model *>(c)->BulkOut(e, d, n, t);
    };
    ops.BulkIn = [](void *c, unsigned int e, unsigned char *b, unsigned int n, unsigned int t) {
        return static_cast<Model *>(c)->BulkIn(e, b, n, t);
    };
    ops.ControlOut = [](void *, const unsigned char *s, const unsigned char *d, unsigned int n, unsigned int t) {
        return PlayerBus().Control(kPlayerId, s, const_cast<unsigned char *>(d), n, t);
    };
    ops.Halt = [](void *, unsigned int e) { PlayerBus().Halt(kPlayerId, e, 0); };
    ops.Select = [](void *) { PlayerBus().Select(kPlayerId); };
    return ops;
}

}  // namespace qmx560::cli::model
