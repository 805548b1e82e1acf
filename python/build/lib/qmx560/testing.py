"""A simulated player for tests: :func:`simulated_player` attaches the
library's player emulator, whose media live in a folder (FAT16 images that
mtools and fsck.fat read too), for :func:`qmx560.open` in the same process,
and lets a test make its transfers fail.
"""
from __future__ import annotations

import enum
import os
from contextlib import contextmanager
from typing import Iterator, Optional, Tuple, Union

from . import _library as L
from ._calls import call
from .errors import BusyError, Error, UnsupportedError
from .player import close_open_player


class Fault(enum.IntEnum):
    """How one transfer of the simulated player goes wrong."""

    NONE = 0        #: drops the faults waiting
    FAIL = 1        #: the transfer fails
    SHORT = 2       #: half the bytes asked move
    EMPTY = 3       #: no bytes move
    TIMEOUT = 4     #: the transfer runs into its time-out (at once)
    CORRUPT = 5     #: every 61st byte from the fifth is inverted
    DISCONNECT = 6  #: the player is unplugged: this transfer and every later one fail


BUS_PACES = {"high": (40_000_000, 125), "full": (1_000_000, 1000)}
_ATTACH = {0: "ok", 1: "created", 2: "read-only"}
_REFUSED = {
    3: "the player is in use by another program (or another attach in this one)",
    4: "the path is not a folder",
    5: "the folder's parent does not exist",
    6: "the player could not be attached",
}

_active: Optional["SimulatedPlayer"] = None


class SimulatedPlayer:
    """A simulated player on the library's simulated bus.

    Attributes:
        folder: the folder of its media (M.img, S.img, font.bin, ...).
        firmware: its firmware version text.
        status: what the attach found: "ok", "created" (a new player was made)
            or "read-only" (its folder may not be written: changes are refused).
        unique_id: its unique id on the bus (for ``qmx560.open(device=...)``).
    """

    def __init__(self, folder: str, firmware: str, status: str) -> None:
        self.folder = folder
        self.firmware = firmware
        self.status = status
        self.unique_id = L.SIM_UNIQUE_ID
        self.attached = True

    def inject_fault(self, transfer: int, kind: Union[Fault, str, int]) -> None:
        """Makes one transfer go wrong: the transfer-th from now (1 is the
        next), counting every bulk and control transfer whatever its direction.

        Args:
            transfer: which transfer, from 1.
            kind: a :class:`Fault`, or its name ("fail", "short", "empty",
                "timeout", "corrupt", "disconnect"; "none" drops every fault
                waiting).
        """
        fault = Fault[kind.upper()] if isinstance(kind, str) else Fault(kind)
        with call("inject_fault") as c:
            if transfer < 1 and fault != Fault.NONE:
                raise ValueError("transfers are counted from 1")
            if not c.lib.QMX560SIM_InjectFault(self.unique_id, max(1, transfer), int(fault)):
                raise Error("the simulated player is not attached", what="inject_fault")

    @property
    def transfer_count(self) -> int:
        """The bulk and control transfers the player has had since it was
        attached: read it before and after a call to count the call's."""
        with call("transfer_count") as c:
            return int(c.lib.QMX560SIM_GetTransferCount(self.unique_id))

    def unplug(self) -> None:
        """Unplugs the player, as pulling its cable would."""
        with call("unplug") as c:
            c.lib.QMX560SIM_Detach(self.unique_id)
        self.attached = False


@contextmanager
def simulated_player(folder: Union[str, "os.PathLike[str]"], firmware: str = "1.43",
                     bus: Union[None, str, Tuple[int, int]] = None) -> Iterator[SimulatedPlayer]:
    """Attaches a simulated player whose media live in folder, for
    :func:`qmx560.open` in this process, and takes it away at the end (a
    player still open is closed first; the media stay in the folder).

    Args:
        folder: the player's folder; a missing one (its parent must exist) or
            one without images gets a new player, formatted.
        firmware: its firmware version text ("1.43"; "1.3" or older speaks the
            older dialects: no directories before 1.43, 8.3 names before 1.3).
        bus: the bus's pace: None (memory speed), "high" (a high-speed
            player's 40 MB/s), "full" (1 MB/s), or (bytes per second,
            latency in microseconds).

    Raises:
        BusyError: the folder's player is in use by another program, or a
            simulated player is attached in this process already.
        UnsupportedError: this build of the library has no simulation (the
            Windows DLL: set QMX560_SIM in the environment instead).
    """
    global _active
    lib = L.load()
    if not lib.has("QMX560SIM_Install"):
        raise UnsupportedError("this library has no simulation calls (the Windows DLL): set QMX560_SIM=DIR in "
                               "the environment before the library starts", what="simulated_player")
    if _active is not None:
        raise BusyError("a simulated player is attached in this process already", what="simulated_player")
    path = os.fspath(folder)
    if isinstance(bus, str):
        if bus not in BUS_PACES:
            raise ValueError(f"bus must be one of {', '.join(BUS_PACES)} or (rate, latency), not {bus!r}")
        pace = BUS_PACES[bus]
    else:
        pace = bus if bus is not None else (0, 0)
    from . import player as _player

    if _player._open_player is not None:
        raise BusyError("a player is open in this process: close it before attaching a simulated one",
                        what="simulated_player")
    with call("simulated_player") as c:
        c.lib.QMX560SIM_Install(L.SIM_DRIVER_VERSION, 0)
        attached = c.lib.QMX560SIM_AttachPlayer(L.SIM_VENDOR, L.SIM_PRODUCT, L.SIM_UNIQUE_ID, L.host_path(path),
                                                firmware.encode("ascii"))
        status = int(c.lib.QMX560SIM_GetAttachStatus())
        if not attached:
            c.lib.QMX560SIM_Uninstall()
            cls = BusyError if status == 3 else Error
            raise cls(f"{path}: {_REFUSED.get(status, _REFUSED[6])}", what="simulated_player")
        c.lib.QMX560SIM_SetBusPace(int(pace[0]), int(pace[1]))
    player = SimulatedPlayer(path, firmware, _ATTACH.get(status, "ok"))
    _active = player
    try:
        yield player
    finally:
        _active = None
        player.attached = False
        close_open_player()
        with call("simulated_player") as c:
            c.lib.QMX560SIM_Uninstall()
