"""The player: :func:`open` and :class:`Player`, whose calls take paths on the
player ("/Music/Album/01 Song.mp3") and files of this computer, and walk the
player's directories for them. Names are matched as the player matches them:
by the long name, or by the short name for an entry that has none, ASCII
letters in either case.
"""
from __future__ import annotations

import ctypes
import datetime
import functools
import os
import secrets
import shutil
import tempfile
from dataclasses import dataclass, field
from typing import Any, Callable, Dict, Iterator, List, NamedTuple, Optional, Sequence, Tuple, TypeVar, Union, cast

from . import _library as L
from . import names as N
from ._calls import Progress, call
from ._kept import KeptListing, Place
from .errors import (BusyError, ClosedError, DeviceError, DiskFullError, Error, ExistsError, HostFileError,
                     IncompleteListingError, IsADirError, NoPlayerError, NotADirError, NotConfirmedError,
                     NotFoundError, PlayerGoneError, TransferError, UnsupportedError)

PathLike = Union[str, "os.PathLike[str]"]

# Firmware versions from which calls change form (one decimal digit a nibble).
V_LONG_NAMES = 0x13000
V_MEDIUM_INFO = 0x14200
V_LIST_DIRECTORIES = 0x14201
V_DIRECTORIES = 0x14300
ATTR_DIRECTORY = 0x10


@dataclass(frozen=True)
class Entry:
    """A file or directory of a listing.

    Attributes:
        name: the name a user sees: the long name, or the short name where the
            entry has none.
        short_name: the 8.3 name as the player keeps it ("INTROL~1.MP3").
        size: the size in bytes (0 for a directory).
        time: the last write time as the player keeps it (local time, two-second
            steps), None when the entry has none.
        is_dir: a directory.
        index: the number by which the player names a file in its directory
            (its place among the files of the listing), None for a directory.
        cluster: the entry's first cluster (a directory is named by its low 16 bits).
        attributes: the FAT attribute byte.

    The entry :meth:`Player.put` returns holds its name and size at once; the
    fields the player chose (the short name of a long name, the cluster, the
    attributes, the time, and the index where the player did not tell it)
    come from its directory's next listing, made at the first look at one of
    them unless one came meanwhile.
    """

    name: str
    short_name: str
    size: int
    time: Optional[datetime.datetime]
    is_dir: bool
    index: Optional[int]
    cluster: int
    attributes: int
    _record: bytes = field(default=b"", repr=False, compare=False)

    def __getattr__(self, attribute: str) -> Any:
        # Only met for a field not set: those of a file just put that the
        # player's own listing tells (see Player.put), read at the first look.
        resolve = self.__dict__.get("_resolve")
        if resolve is None or attribute not in _SENT_FIELDS:
            raise AttributeError(f"{type(self).__name__!r} object has no attribute {attribute!r}")
        resolve(self)
        return self.__dict__[attribute]


# The fields of a file just put that its directory's next listing tells.
_SENT_FIELDS = ("short_name", "time", "cluster", "attributes", "index")


class Listing(Tuple[Entry, ...]):
    """The entries of a directory: its directories, then its files, each in the
    player's order ("." and ".." left out).

    ``complete`` is False when the listing came short (slots of it did not
    arrive, ``slots_missing`` says how many; or fewer entries came than the
    player counted, ``entries_missing``): then an entry it lacks may still be
    on the player. :meth:`Player.ls` raises
    :class:`~qmx560.IncompleteListingError` for such a listing unless asked
    with ``allow_incomplete=True``.
    """

    path: str
    slots_missing: int
    entries_missing: int

    def __new__(cls, entries: Sequence[Entry], path: str, slots_missing: int,
                entries_missing: int = 0) -> "Listing":
        listing = super().__new__(cls, entries)  # type: ignore[arg-type]
        listing.path = path
        listing.slots_missing = slots_missing
        listing.entries_missing = entries_missing
        return listing

    @property
    def complete(self) -> bool:
        return self.slots_missing == 0 and self.entries_missing == 0


class DiskUsage(NamedTuple):
    """A medium's size and free space, in bytes."""

    total: int
    free: int

    @property
    def used(self) -> int:
        return self.total - self.free


class FontInfo(NamedTuple):
    """The font the player holds."""

    name: str
    size: int


def _fat_time(date: int, time: int) -> Optional[datetime.datetime]:
    if date == 0:
        return None
    try:
        return datetime.datetime(1980 + (date >> 9), (date >> 5) & 0x0F, date & 0x1F,
                                 time >> 11, (time >> 5) & 0x3F, min(59, (time & 0x1F) * 2))
    except ValueError:
        return None


def _entry(record: L.ENTRY, index: Optional[int]) -> Entry:
    base = L.decode_name(bytes(record.szName).rstrip(b" "))
    ext = L.decode_name(bytes(record.szExt).rstrip(b" "))
    short = f"{base}.{ext}" if ext else base
    long_name = L.decode_name(record.szLongFileName)
    is_dir = bool(record.bAttr & ATTR_DIRECTORY)
    return Entry(name=long_name or short, short_name=short, size=0 if is_dir else int(record.dwFileSize),
                 time=_fat_time(record.wWrtDate, record.wWrtTime), is_dir=is_dir,
                 index=None if is_dir else index, cluster=int(record.dwFirstCluster), attributes=int(record.bAttr),
                 _record=ctypes.string_at(ctypes.addressof(record), ctypes.sizeof(record)))


def _record(entry: Entry) -> L.ENTRY:
    return L.ENTRY.from_buffer_copy(entry._record)


def _fill(sent: Entry, listed: Entry) -> None:
    """An entry put takes what its directory's listing tells of it."""
    fields = sent.__dict__
    for name in _SENT_FIELDS:
        if name not in fields:
            fields[name] = getattr(listed, name)
    fields["_record"] = listed._record
    fields.pop("_resolve", None)


def _lose(sent: Entry) -> None:
    """An entry put whose file went before its fields were read: they cannot be."""
    if "_resolve" in sent.__dict__:
        sent.__dict__["_lost"] = True


def _fat_now() -> Tuple[int, int]:
    """This computer's local time as FAT's date and time (two-second steps)."""
    now = datetime.datetime.now()
    return (((now.year - 1980) & 0x7F) << 9 | now.month << 5 | now.day,
            now.hour << 11 | now.minute << 5 | now.second >> 1)


def _show(parts: Sequence[str]) -> str:
    return "/" + "/".join(parts)


_open_player: Optional["Player"] = None

_F = TypeVar("_F", bound=Callable[..., Any])


def _whole(method: _F) -> _F:
    """A call of the player made whole under the library's lock: another
    thread's call waits, so that no other call moves the player's current
    directory between the steps of this one."""
    @functools.wraps(method)
    def run(self: "Player", *args: Any, **kwargs: Any) -> Any:
        with self._lib.lock:
            return method(self, *args, **kwargs)
    return cast(_F, run)


def open(device: Optional[int] = None, target: str = "M") -> "Player":  # noqa: A001 - the package's verb
    """Opens the player and reads its firmware version.

    Args:
        device: None for the first player attached, or the driver's unique id of
            one (as ``QMX560_GetUniqueID`` lists them).
        target: the medium the calls work on: "M" (the player's first medium),
            "S" (the second) or "U" (the font's).

    Returns:
        the open :class:`Player`; use it as a context manager, which closes it.

    Raises:
        NoPlayerError: no player is attached (or none under that id).
        BusyError: a player is open in this process already (the library keeps
            one device open at a time).
        TransferError: the player did not answer its identification.
    """
    global _open_player
    if target not in L.TARGETS:
        raise ValueError(f"target must be one of {', '.join(L.TARGETS)}, not {target!r}")
    lib = L.load()
    with lib.lock:
        if _open_player is not None:
            raise BusyError("a player is open in this process already: close it first", what="open")
        _open_player = _open(lib, device, target)
        return _open_player


def _open(lib: L.Library, device: Optional[int], target: str) -> "Player":
    handle = ctypes.c_void_p()
    with call("open", lib=lib) as c:
        lib.QMX560_StartDLL()
        if device is None:
            opened = lib.QMX560_Open(ctypes.byref(handle))
        else:
            pair = next((p for p in L.KNOWN_PAIRS if device in _unique_ids(lib, *p)), None)
            if pair is None:
                raise NoPlayerError(f"no player is attached under the unique id {device}", what="open")
            opened = lib.QMX560_OpenEx(ctypes.byref(handle), pair[0], pair[1], device)
        if not opened:
            if lib.QMX560_GetError() == 0:
                raise NoPlayerError("no player is attached", what="open")
            failure = c.error()
            if failure.code in (1, 2):
                _tell(failure, "no USB driver found a player; without one, QMX560_SIM=DIR in the environment "
                               "or qmx560.testing.simulated_player() gives a simulated player")
            raise failure
        if lib.QMX560_GetError() == 4 or not lib.QMX560_GetFirmwareVersionString():
            failure = c.error(TransferError)
            lib.QMX560_Close(handle)
            lib.QMX560_Free(handle)
            raise TransferError(f"the player's firmware version could not be read ({failure.text})",
                                code=failure.code, what="open")
    return Player(lib, handle, target)


def _unique_ids(lib: L.Library, vendor: int, product: int) -> List[int]:
    ids = (ctypes.c_uint * 64)()
    found = lib.QMX560_GetUniqueID(vendor, product, ids, len(ids))
    return list(ids[:min(found, len(ids))])


def close_open_player() -> None:
    """Closes the player this process has open, if any (the simulated player
    does it before its bus goes)."""
    if _open_player is not None:
        _open_player.close()


class Player:
    """An open player. Obtain one with :func:`qmx560.open`.

    Every call works on the player's ``target`` medium. Paths on the player are
    "/"-separated; a relative one starts at the directory :meth:`cd` chose (the
    root at first). A call that fails raises a :class:`~qmx560.Error` and
    leaves the player as the exception says; the player's own directory walks
    are made again at the next call.

    While it is open the player is this object's alone (a simulated player's
    folder is locked, a real player's interface claimed): nothing else changes
    what it holds. So the last listing of each directory walked is kept, with
    an index of its names, and each change made there (a put, mkdir, rm,
    rmdir) is followed in it: look-ups by name cost the same in a directory of
    ten thousand entries as in one of ten, and a thousand puts into one
    directory list it once. A listing that came short is never kept; a change
    that cannot be followed exactly (a rename, a failed call) drops them, and
    the next look lists afresh. :meth:`ls` always asks the player.
    """

    def __init__(self, lib: L.Library, handle: ctypes.c_void_p, target: str) -> None:
        self._lib = lib
        self._handle: Optional[ctypes.c_void_p] = handle
        self.target = target
        self._target = L.TARGETS[target]
        self._cwd: List[str] = []  # the directory relative paths start at, as the player names it
        self._at: Optional[List[str]] = None  # where the player's current directory is, None: unknown
        # The kept listings of the directories walked, by path (see _kept):
        # valid while this object has the player, since nothing else changes
        # them meanwhile.
        self._listings: Dict[Tuple[str, ...], KeptListing] = {}
        self._room = 256  # records a listing has room for at first: the last one's size
        self._free: Optional[int] = None  # free bytes surely left on the medium (see _check_room)
        # The entries put whose short name, cluster and time their directory's
        # next listing tells, by directory and folded name.
        self._pending: Dict[Tuple[str, ...], Dict[str, Entry]] = {}
        vendor, product, unique = ctypes.c_uint(), ctypes.c_uint(), ctypes.c_uint()
        with call("open", lib=lib):
            lib.QMX560_GetOpenUSBInfo(handle, ctypes.byref(vendor), ctypes.byref(product), ctypes.byref(unique))
        self._ids = (vendor.value, product.value, unique.value)  # to open this very player again

    # ---- life ----------------------------------------------------------------------

    @_whole
    def close(self) -> None:
        """Closes the player; later calls raise :class:`~qmx560.ClosedError`."""
        global _open_player
        if self._handle is None:
            return
        with call("close", lib=self._lib):
            self._lib.QMX560_Close(self._handle)
            self._lib.QMX560_Free(self._handle)
            self._handle = None
            if _open_player is self:
                _open_player = None

    @property
    def closed(self) -> bool:
        return self._handle is None

    def __enter__(self) -> "Player":
        return self

    def __exit__(self, *exc: object) -> None:
        self.close()

    def _h(self, what: str) -> ctypes.c_void_p:
        if self._handle is None:
            raise ClosedError("the player is closed", what=what)
        return self._handle

    def _gone(self, failure: Error) -> Error:
        """A transfer failure of a player that is no longer attached becomes
        PlayerGoneError."""
        if type(failure) is not TransferError or self._handle is None:
            return failure
        vendor, product, unique = ctypes.c_uint(), ctypes.c_uint(), ctypes.c_uint()
        if self._lib.QMX560_TestConnectionEx(self._handle, ctypes.byref(vendor), ctypes.byref(product),
                                             ctypes.byref(unique)):
            return failure
        return PlayerGoneError(failure.text + "\n(the player is no longer attached)", code=failure.code,
                               system_code=failure.system_code, device_code=failure.device_code,
                               what=failure.what)

    def _run(self, what: str, function: str, *args: object, progress: Optional[Progress] = None,
             total: int = 0, moves_data: bool = False, followed: bool = False) -> Optional[int]:
        """One library operation that returns 1 or 0; a failure raises. After a
        call that moves data failed in a transfer, the player is brought back
        in step (see _resync). A call that changes the player drops the kept
        listing, unless followed (the caller follows the change in it); a
        failed one drops it whatever it was. Returns the index the player gave
        a file sent (None where the library's windows did not show it)."""
        handle = self._h(what)
        failure: Optional[Error] = None
        if function not in _READ_ONLY and not followed:
            self._kept = None
        if function not in _READ_ONLY and function not in ("QMX560_Download", "QMX560_Delete"):
            self._free = None  # a file sent is counted by _check_room, one deleted only frees space
        try:
            with call(what, progress, total, lib=self._lib) as c:
                if not getattr(self._lib, function)(*[handle if a is _HANDLE else a for a in args]):
                    failure = c.error()
                    if failure.code == 0:
                        failure = TransferError("the library refused the call without recording why", what=what)
                    failure = self._gone(failure)
                index = c.transfer.index if c.transfer is not None else None
        except BaseException:  # Ctrl-C, or the progress callback's exception: the change is not followed
            if function not in _READ_ONLY:
                self._kept = None
            raise
        if failure is None:
            return index
        if function not in _READ_ONLY:
            self._kept = None
        if failure is not None:
            if moves_data and type(failure) in (TransferError, DeviceError) and (
                    failure.code == 4 or failure.device_code == -1):
                if not self._resync(what):
                    _tell(failure, "the player could not be brought back in step: it is closed")
            raise failure

    def _resync(self, what: str) -> bool:
        """A data transfer that failed part way leaves the player in its data
        phase (the library sends the abort request after a Cancel only): what
        is sent next would be taken as the file's data. Opening the device
        again resets its pipes; its identification is then read afresh.
        False when that fails: the player is closed then."""
        global _open_player
        handle = self._handle
        if handle is None:
            return False
        self._at, self._kept, self._free = None, None, None
        with call(what, lib=self._lib):
            self._lib.QMX560_Close(handle)
            if self._lib.QMX560_OpenEx(ctypes.byref(handle), *self._ids):
                for _ in range(2):
                    if self._lib.QMX560_RetrieveFirmwareVersion(handle):
                        return True
                self._lib.QMX560_Close(handle)
            self._lib.QMX560_Free(handle)
        self._handle = None
        if _open_player is self:
            _open_player = None
        return False

    # ---- firmware --------------------------------------------------------------------

    @property
    def identification(self) -> str:
        """The player's identification text, whose last field is its firmware version."""
        self._h("identification")
        text = self._lib.QMX560_GetFirmwareVersionString()
        return L.decode_name(text) if text else ""

    @property
    def firmware_version(self) -> str:
        """The firmware version text ("1.43")."""
        fields = self.identification.split()
        return fields[-1] if fields else ""

    @property
    def firmware_version_number(self) -> int:
        """The version as the library compares it: each decimal digit a nibble
        (1.43 is 0x14300); the host's expected version where one is set."""
        return int(self._lib.QMX560_GetExpectedFirmwareVersion() or self._lib.QMX560_GetFirmwareVersion())

    @_whole
    def set_timeout(self, read_ms: int, write_ms: int) -> None:
        """Sets the time-outs of every transfer (30000 and 20000 ms until set)."""
        with call("set_timeout", lib=self._lib):
            self._lib.QMX560_SetTimeout(read_ms, write_ms)

    # ---- directories and listings ------------------------------------------------------

    @property
    def _kept(self) -> Optional[KeptListing]:
        """The current directory's kept listing, None when none is."""
        return self._listings.get(tuple(self._at)) if self._at is not None else None

    @_kept.setter
    def _kept(self, kept: Optional[KeptListing]) -> None:
        """Keeps a listing for its directory; None drops every listing kept (a
        change not followed, or a failure, may have touched any)."""
        if kept is None:
            self._listings.clear()
        else:
            self._listings[kept.key] = kept

    def _forget_under(self, path: Sequence[str]) -> None:
        """Drops the listings kept of a directory and of those below it (one
        removed, or one whose path a new one takes)."""
        folded = [N.fold(p) for p in path]
        for key in [k for k in self._listings if [N.fold(p) for p in k[:len(folded)]] == folded]:
            del self._listings[key]

    def _list_here(self, what: str, allow_incomplete: bool = False) -> Listing:
        """A listing of the player's current directory. One whose entries fall
        short of the player's own counts (the file count of its header, the
        entries its slots held) is asked for once more; if it comes short again
        it is incomplete, as one whose slots did not all arrive."""
        for _ in range(2):
            listing = self._list_once(what)
            if listing.entries_missing == 0 or listing.slots_missing != 0:
                break
        place = listing.path
        if not listing.complete and not allow_incomplete:
            if listing.slots_missing:
                why = f"{listing.slots_missing} of its slots did not arrive"
            else:
                why = f"{listing.entries_missing} of the entries the player counted did not come"
            failure = IncompleteListingError(f"the listing of {place} came incomplete ({why}): what it lacks may "
                                             "still be on the player", code=4, what=what)
            failure.slots_missing = listing.slots_missing
            raise failure
        if listing.complete and self._at is not None:
            self._keep(tuple(self._at), listing)
        return listing

    def _list_once(self, what: str) -> Listing:
        handle = self._h(what)
        info = L.DRIVEINFO()
        room = max(64, self._room)
        if self._kept is not None and self._at is not None and self._kept.key == tuple(self._at):
            room = max(room, len(self._kept.files) + len(self._kept.dirs) + 16)
        while True:
            files = (L.ENTRY * room)()
            dirs = (L.ENTRY * room)()
            n_files, n_dirs = ctypes.c_int(room), ctypes.c_int(room)
            with call(what, lib=self._lib) as c:
                if not self._lib.QMX560_RefreshEx(handle, self._target, ctypes.byref(info), files,
                                                  ctypes.byref(n_files), dirs, ctypes.byref(n_dirs)):
                    self._at = None
                    raise self._gone(c.error(TransferError))
            if info.nFilesMet <= room and info.nDirsMet <= room:
                break
            if max(info.nFilesMet, info.nDirsMet) > _MOST_ENTRIES:
                raise DeviceError(f"the player claims {max(info.nFilesMet, info.nDirsMet)} entries in one directory",
                                  device_code=-1, what=what)
            room = max(info.nFilesMet, info.nDirsMet) + 16
        self._room = max(info.nFilesMet, info.nDirsMet, 0) + 16
        count_files = max(0, min(n_files.value, room))
        count_dirs = max(0, min(n_dirs.value, room))
        # Every file the header counts and every entry the slots held must be here.
        missing = max(0, info.nFileCount - count_files, info.nFilesMet - count_files, info.nDirsMet - count_dirs)
        if info.nFileCount != info.nFilesMet and missing == 0:
            missing = abs(info.nFileCount - info.nFilesMet)
        entries = [_entry(dirs[i], None) for i in range(count_dirs)]
        entries = [e for e in entries if e.name not in (".", "..")]
        entries += [_entry(files[i], i) for i in range(count_files)]
        return Listing(entries, _show(self._at or []), max(0, int(info.nSlotsMissing)), missing)

    def _keep(self, key: Tuple[str, ...], listing: Listing) -> KeptListing:
        """Keeps a complete listing of the current directory; the entries put
        there that waited for it take their fields from it."""
        kept = KeptListing(key, listing)
        self._listings[key] = kept
        waiting = self._pending.pop(key, None)
        if waiting:
            for entry in listing:
                sent = waiting.pop(N.fold(entry.name), None)
                if sent is not None and not entry.is_dir:
                    _fill(sent, entry)
            for sent in waiting.values():
                _lose(sent)  # no longer there: renamed or removed by a way the listing could not follow
        return kept

    def _kept_here(self, what: str) -> KeptListing:
        """The current directory's kept listing, or a new one."""
        if self._at is not None and self._kept is not None and self._kept.key == tuple(self._at):
            return self._kept
        return self._relist(what)

    def _relist(self, what: str) -> KeptListing:
        """A new listing of the current directory, kept."""
        key = tuple(self._at) if self._at is not None else None
        self._list_here(what)
        if key is None or self._kept is None or self._kept.key != key:
            raise TransferError("the player's current directory is not known", what=what)
        return self._kept

    def _named(self, name: str, what: str, exact: bool = False) -> Optional[Tuple[Entry, Place]]:
        """The entry of the current directory that a name names, and its place
        in the kept listing; raises when it names several. exact: the whole
        record is needed (a cluster, a record to hand back), so an entry known
        in part is read from a new listing."""
        kept = self._kept_here(what)
        found = kept.named(name)
        if exact and any(p.vague for p in found):
            kept = self._relist(what)
            found = kept.named(name)
        if len(found) > 1:
            shown = [cast(Entry, kept.entry(p)) for p in found]
            raise Error(f"{name!r} names several entries: " +
                        ", ".join(f"{e.name} ({'?' if p.vague else e.short_name})" for e, p in zip(shown, found)),
                        what=what)
        return (cast(Entry, kept.entry(found[0])), found[0]) if found else None

    def _enter(self, parts: Sequence[str], what: str) -> None:
        """Makes the player's current directory the one of parts (names as the
        player keeps them)."""
        parts = list(parts)
        if self._at is not None and len(self._at) == len(parts) and _is_prefix(self._at, parts):
            return
        handle = self._h(what)
        if self.firmware_version_number < V_DIRECTORIES:
            if parts:
                raise UnsupportedError("the player's firmware keeps no directories (1.43 or later does)", code=0,
                                       what=what)
            self._at = []
            return
        self._at = None
        with call(what, lib=self._lib) as c:
            if not self._lib.QMX560_ChangeDirectory(handle, self._target, 0):
                raise self._gone(c.error(TransferError))
        self._at = []
        for part in parts:
            found = self._named(part, what, exact=True)
            if found is None:
                raise NotFoundError(f"{_show(self._at + [part])} is not on the player", what=what)
            entry = found[0]
            if not entry.is_dir:
                raise NotADirError(f"{_show(self._at + [entry.name])} is not a directory", what=what)
            with call(what, lib=self._lib) as c:
                if not self._lib.QMX560_ChangeDirectory(handle, self._target, entry.cluster & 0xFFFF):
                    self._at = None
                    raise self._gone(c.error(TransferError))
            self._at = self._at + [entry.name]

    def _directory(self, parts: Sequence[str], absolute: bool, what: str) -> List[str]:
        """Enters the directory of a path's parts; the names as the player keeps them."""
        wanted = [] if absolute else list(self._cwd)
        for part in parts:
            if part == ".":
                continue
            if part == "..":
                if wanted:
                    wanted.pop()
                continue
            wanted.append(part)
        self._enter(wanted, what)
        return list(self._at or [])  # the player's spelling of each name

    def _parent(self, path: str, what: str) -> Tuple[List[str], str]:
        """Enters the directory that holds a path's last part; (that
        directory, the last part)."""
        absolute, parts = N.split_path(path)
        if not parts or parts[-1] in (".", ".."):
            raise Error(f"{path!r} names no entry", what=what)
        return self._directory(parts[:-1], absolute, what), parts[-1]

    def _lookup(self, path: str, what: str, exact: bool = False) -> Tuple[List[str], Entry, Place]:
        """The entry a path names (see _named for exact)."""
        where, name = self._parent(path, what)
        found = self._named(name, what, exact)
        if found is None:
            raise NotFoundError(f"{_show(where + [name])} is not on the player", what=what)
        return where, found[0], found[1]

    @_whole
    def ls(self, path: str = ".", *, allow_incomplete: bool = False) -> Listing:
        """Lists a directory of the player: each call asks the player afresh.

        Args:
            path: the directory.
            allow_incomplete: return a listing that came short, marked by its
                ``complete`` (False) and ``slots_missing``, instead of raising.

        Raises:
            IncompleteListingError: slots of the listing did not arrive, or
                fewer entries came than the player counted (also when asked
                again).
            NotFoundError, NotADirError: path names no directory.
        """
        absolute, parts = N.split_path(path)
        self._directory(parts, absolute, f"ls {path}")
        return self._list_here(f"ls {path}", allow_incomplete)

    @_whole
    def stat(self, path: str) -> Entry:
        """The entry a path names (NotFoundError when there is none)."""
        return self._lookup(path, f"stat {path}", exact=True)[1]

    @_whole
    def exists(self, path: str) -> bool:
        """Whether a path names an entry of the player."""
        absolute, parts = N.split_path(path)
        if not [p for p in parts if p not in (".", "..")]:
            return True
        try:
            self._lookup(path, f"exists {path}")
            return True
        except (NotFoundError, NotADirError):
            return False

    @_whole
    def cd(self, path: str) -> None:
        """Chooses the directory that relative paths start at."""
        absolute, parts = N.split_path(path)
        self._cwd = self._directory(parts, absolute, f"cd {path}")

    @_whole
    def pwd(self) -> str:
        """The path of the directory :meth:`cd` chose, as the player tells it."""
        what = "pwd"
        self._enter(self._cwd, what)
        buffer = ctypes.create_string_buffer(1024)
        self._run(what, "QMX560_GetCurrentDirectory", _HANDLE, self._target, buffer, len(buffer))
        return L.decode_name(buffer.value) or "/"

    def _check_new_name(self, name: str, what: str, renamed: Optional[Place] = None) -> bytes:
        """The new name's bytes, refused when the player would not keep it as
        given or another entry of the current directory holds it (as its name
        or its short name; renamed: the entry to be renamed, which does not
        count). A name that may be the short name the player gave a file put
        since the directory was listed is checked against a new listing."""
        raw = N.encode(name, what)
        if self.firmware_version_number < V_LONG_NAMES and not N.is_short_name(name):
            from .errors import InvalidNameError

            raise InvalidNameError(f"{name!r} is no 8.3 name, and this firmware keeps 8.3 names only", what=what)
        kept = self._kept_here(what)
        if kept.may_hide_short_name(name, N.double_byte_code_set()):
            renamed_entry = renamed.entry if renamed is not None else None
            kept = self._relist(what)
            renamed = None
            if renamed_entry is not None:
                renamed = next((p for p in kept.named(cast(Entry, renamed_entry).name)), None)
        clash = kept.clash(name, renamed)
        if clash is not None:
            place, by_short = clash
            holder = cast(Entry, place.entry)
            if by_short:
                raise ExistsError(f"{name!r} is the short name of {holder.name!r}", what=what)
            raise ExistsError(f"{_show(self._at or [])}: {holder.name!r} exists already", what=what)
        return raw

    def _made_short_name(self, name: str) -> Optional[str]:
        """The short name an entry made under name has, where it is known without
        a listing: firmware that keeps 8.3 names only keeps the name so (in upper
        case), and a name that is an 8.3 name in upper case already is sent with
        no long name and kept as it is. None where the player chooses it."""
        if self.firmware_version_number < V_LONG_NAMES:
            return N.short_form(name)
        return name if N.is_short_name(name) and N.short_form(name) == name else None

    def _cut(self, name: str, short: Optional[str]) -> Optional[str]:
        return None if short is not None else N.fold(N.library_short_name(name))

    @_whole
    def mkdir(self, path: str) -> None:
        """Makes a directory (firmware 1.43 or later)."""
        what = f"mkdir {path}"
        where, name = self._parent(path, what)
        raw = self._check_new_name(name, what)
        kept = self._kept
        self._run(what, "QMX560_MakeDirectory", _HANDLE, self._target, raw, followed=True)
        self._forget_under(where + [name])
        if kept is not None and kept is self._kept:
            # Its cluster, and its short name where the player chose it, come with the next listing.
            short = self._made_short_name(name)
            kept.directory_added(Entry(name=name, short_name=short or "", size=0, time=None, is_dir=True, index=None,
                                       cluster=0, attributes=ATTR_DIRECTORY), self._cut(name, short))

    @_whole
    def rmdir(self, path: str) -> None:
        """Removes an empty directory."""
        what = f"rmdir {path}"
        where, entry, place = self._lookup(path, what, exact=True)
        if not entry.is_dir:
            raise NotADirError(f"{entry.name!r} is not a directory", what=what)
        if _is_prefix(where + [entry.name], self._cwd):
            raise BusyError(f"{_show(where + [entry.name])} holds the current directory", what=what)
        kept = self._kept
        self._run(what, "QMX560_RemoveDirectory", _HANDLE, self._target, entry.cluster & 0xFFFF, followed=True)
        if kept is not None and kept is self._kept:
            kept.removed(place)
        self._forget_under(where + [entry.name])
        for sent in self._pending.pop(tuple(where + [entry.name]), {}).values():
            _lose(sent)

    @_whole
    def rm(self, path: str) -> None:
        """Deletes a file of the player."""
        what = f"rm {path}"
        where, entry, place = self._lookup(path, what)
        if entry.is_dir:
            raise IsADirError(f"{entry.name!r} is a directory (use rmdir)", what=what)
        self._delete(entry, what, place)

    def _named_by_index(self, entry: Entry, what: str) -> int:
        """The index by which the player names a file. Firmware older than 1.3
        takes its low byte alone, which would name another file from 256 on."""
        if entry.index is None or (self.firmware_version_number < V_LONG_NAMES and entry.index > 0xFF):
            raise UnsupportedError(f"{entry.name!r} is file {entry.index} of its directory, and this firmware names "
                                   "files from 0 to 255 only (1.3 or later names more)", what=what)
        return entry.index

    def _check_index_free(self, what: str) -> None:
        """Refuses a new file where firmware older than 1.3 could not name it: in
        a directory of 256 files it would be file 256, out of the byte's reach
        (it could be neither renamed, read nor deleted)."""
        if self.firmware_version_number >= V_LONG_NAMES:
            return
        files = len(self._kept_here(what).files)
        if files >= 256:
            raise UnsupportedError(f"the directory holds {files} files, and this firmware names files from 0 to 255 "
                                   "only (1.3 or later names more): a new one could not be reached", what=what)

    def _delete(self, entry: Entry, what: str, place: Optional[Place] = None) -> None:
        """Deletes file entry of the current directory (place: its place in the
        kept listing, which follows the deletion)."""
        self._named_by_index(entry, what)
        kept = self._kept if place is not None else None
        self._run(what, "QMX560_Delete", None, _HANDLE, self._target, entry.index, N.encode(entry.name, what),
                  followed=kept is not None)
        if kept is not None and kept is self._kept:
            kept.removed(place)  # type: ignore[arg-type]
            if place.sent is not None:  # type: ignore[union-attr]
                _lose(cast(Entry, place.sent))  # type: ignore[union-attr]
                self._pending.get(kept.key, {}).pop(N.fold(entry.name), None)

    @_whole
    def rename(self, path: str, new_name: str) -> Entry:
        """Renames a file or directory within its directory.

        Args:
            path: the entry.
            new_name: its new name, or a path to it in the same directory.
                Another entry's name (or short name) is refused, a change of
                case only is made.

        Returns:
            the renamed entry (from a new listing of its directory: a rename
            may move a file among the others).
        """
        what = f"rename {path} -> {new_name}"
        where, entry, _ = self._lookup(path, what, exact=True)
        absolute, parts = N.split_path(new_name)
        if not parts:
            raise Error(f"{new_name!r} names no entry", what=what)
        if len(parts) > 1 or absolute:
            target_where = self._directory(parts[:-1], absolute, what)
            if [N.fold(p) for p in target_where] != [N.fold(p) for p in where]:
                raise Error("an entry is renamed within its directory; move it by copying", what=what)
            self._enter(where, what)
        return self._rename_here(entry, parts[-1], what)

    def _rename_here(self, entry: Entry, new_name: str, what: str) -> Entry:
        where = list(self._at or [])
        found = self._named(entry.name, what, exact=True)
        current = found[0] if found is not None else None
        if current is None or current.cluster != entry.cluster or current.index != entry.index:
            raise NotFoundError(f"{entry.name!r} is no longer in {_show(where)}", what=what)
        raw = self._check_new_name(new_name, what, renamed=found[1])  # type: ignore[index]
        record = _record(current)
        if current.is_dir:
            self._run(what, "QMX560_RenameDirectory", _HANDLE, self._target, raw, ctypes.byref(record))
            depth = len(where)
            if len(self._cwd) > depth and self._cwd[:depth] == where and self._cwd[depth] == current.name:
                self._cwd[depth] = new_name
        else:
            self._run(what, "QMX560_Rename", _HANDLE, self._target, self._named_by_index(current, what), raw,
                      ctypes.byref(record))
        renamed = self._named(new_name, what, exact=True)
        if renamed is None:
            raise NotFoundError(f"the player does not list {new_name!r} after the rename", what=what)
        return renamed[0]

    # ---- files -------------------------------------------------------------------------

    @_whole
    def put(self, local_path: PathLike, player_path: str = ".", progress: Optional[Progress] = None, *,
            overwrite: bool = False) -> Entry:
        """Copies a file of this computer to the player.

        Args:
            local_path: the file to send.
            player_path: a directory of the player (the file keeps its name), or
                the path of the new file.
            progress: called with (bytes sent, bytes in all) as the file goes;
                returning False, or raising, cancels the transfer (the exception
                is raised to the caller once the library call has returned).
                False once every byte went changes nothing: the file is whole
                and kept; an exception then still raises, and the file goes.
            overwrite: replace a file of that name. The new file is sent under a
                temporary name first and takes the name only when whole; the
                old one goes last.

        Returns:
            the new file's entry. Its name, size and index are known at once;
            its ``short_name`` (where the player chose it: a long name's),
            ``cluster``, ``attributes`` and ``time`` are the player's and come
            with the next listing of its directory: the first of them read
            lists the directory once, unless a listing came meanwhile (an
            :meth:`ls` of it, or :meth:`put_many`'s), which fills every entry
            put there. Read after the file went, or the player closed, they
            raise :class:`~qmx560.NotFoundError` or
            :class:`~qmx560.ClosedError`.

        Raises:
            ExistsError: the name is taken (and overwrite is False, or it is a
                directory's).
            DiskFullError: the file does not fit the medium's free space.
            UnsupportedError: firmware older than 1.3, which names a file by one
                byte of its index, and a directory of 256 files already (or a
                file to replace past the 256th): the file could not be reached.
            CancelledError: the progress callback returned False.

        A failed or cancelled put removes what it sent of the file; where it
        cannot (the player went away), the exception says what may be left.

        Puts into one directory cost the same however many entries it holds:
        the directory is listed once, and the listing kept is brought up to
        date with each file sent (this object has the player to itself while
        it is open, so nothing else changes it meanwhile).
        """
        local = os.fspath(local_path)
        what = f"put {local} -> {player_path}"
        self._h(what)
        try:
            st = os.stat(local)
        except OSError as exc:
            raise HostFileError(f"{local}: {exc.strerror}", system_code=exc.errno or 0, what=what) from None
        if not os.path.isfile(local):
            raise IsADirError(f"{local} is not a file", what=what)
        where, name = self._put_destination(player_path, os.path.basename(local), what)
        found = self._named(name, what, exact=overwrite)
        existing = found[0] if found is not None else None
        if existing is not None and (existing.is_dir or not overwrite):
            raise ExistsError(f"{_show(where + [existing.name])} exists already"
                              + ("" if existing.is_dir else " (pass overwrite=True to replace it)"), what=what)
        if existing is None:
            self._check_new_name(name, what)
        else:
            N.encode(name, what)
            self._named_by_index(existing, what)  # the old file goes by its index at the end
        self._check_index_free(what)
        self._check_room(st.st_size, what)
        sent_name = name if existing is None else self._interim_name("new")
        index, stamp = self._send(local, where, sent_name, st.st_size, progress, what)
        if existing is not None:
            return self._swap_in(where, sent_name, existing, what)
        return self._sent(where, name, st.st_size, index, stamp)

    @_whole
    def put_many(self, local_paths: Sequence[PathLike], player_dir: str = ".",
                 progress: Optional[Progress] = None, *, overwrite: bool = False) -> List[Entry]:
        """Copies files of this computer into one directory of the player, each
        as :meth:`put` does, then lists the directory once, so that every entry
        returned is whole (the player's short names, clusters and times).

        Args:
            local_paths: the files to send; each keeps its name.
            player_dir: the directory of the player.
            progress: called with (bytes sent, bytes of all the files) as they go;
                returning False, or raising, cancels the file on its way.
            overwrite: replace files of those names.

        Returns:
            the new files' entries, in the order of local_paths.

        A failure stops at the file it met, as :meth:`put` fails; the files
        before it stay on the player (the exception says how many).
        """
        what = f"put_many -> {player_dir}"
        absolute, parts = N.split_path(player_dir)
        where = self._directory(parts, absolute, what)
        sizes = []
        for path in local_paths:
            try:
                sizes.append(os.stat(os.fspath(path)).st_size)
            except OSError:
                sizes.append(0)  # put says what is wrong with it
        total, done = sum(sizes), 0
        entries: List[Entry] = []
        for path, size in zip(local_paths, sizes):
            each: Optional[Progress] = None
            if progress is not None:
                def each(sent: int, _all: int, before: int = done) -> Optional[bool]:
                    return progress(before + sent, total)  # type: ignore[misc]
            try:
                entries.append(self.put(path, _show(where) + "/", each, overwrite=overwrite))
            except BaseException as exc:
                _tell(exc, f"{len(entries)} of the {len(sizes)} files went before it and stay on the player")
                raise
            done += size
        if any("_resolve" in e.__dict__ for e in entries):
            try:
                self._enter(where, what)
                self._relist(what)
            except IncompleteListingError:
                pass  # the entries read their fields at their first look
        return entries

    def _sent(self, where: List[str], name: str, size: int, index: Optional[int],
              stamp: Optional[Tuple[int, int]]) -> Entry:
        """The entry of a file just sent: in the kept listing at the index the
        player gave it, and returned with what the player's listing is to tell."""
        key = tuple(where)
        short = self._made_short_name(name)
        shown = short if short is not None and self.firmware_version_number < V_LONG_NAMES else name
        kept = self._kept if self._kept is not None and self._kept.key == key else None
        if index is not None and self.firmware_version_number < V_LONG_NAMES and (
                kept is None or len(kept.files) >= 255):
            index = None  # the player told its low byte alone
        place = None
        if kept is not None and index is not None:
            known = Entry(name=shown, short_name=short or "", size=size, time=None, is_dir=False, index=index,
                          cluster=0, attributes=0x20)
            place = kept.file_added(index, known, self._cut(name, short))
        if place is None:
            self._kept = None  # where the file stands among the others is not known: the next look lists
        sent = object.__new__(Entry)
        fields = sent.__dict__
        fields.update(name=shown, size=size, is_dir=False, _resolve=self._resolve_sent, _where=key)
        if index is not None:
            fields["index"] = index
        if short is not None:
            fields["short_name"] = short
        if stamp is not None:
            fields["time"] = _fat_time(*stamp)
        self._pending.setdefault(key, {})[N.fold(shown)] = sent
        if place is not None:
            place.sent = sent
        return sent

    @_whole
    def _resolve_sent(self, sent: Entry) -> None:
        """Fills the fields of an entry put from a listing of its directory."""
        fields = sent.__dict__
        what = f"the entry of {_show(list(fields.get('_where', ())) + [fields['name']])}"
        if "_resolve" not in fields:
            return
        if fields.get("_lost"):
            raise NotFoundError("the file is no longer where it was put, so the player's own record of it is not "
                                "known", what=what)
        self._h(what)
        self._enter(list(fields["_where"]), what)
        self._relist(what)
        if "_resolve" in fields:
            _lose(sent)
            raise NotFoundError("the file is no longer where it was put", what=what)

    def _put_destination(self, player_path: str, local_name: str, what: str) -> Tuple[List[str], str]:
        absolute, parts = N.split_path(player_path)
        directory_form = player_path.endswith(("/", "\\")) or not parts or parts[-1] in (".", "..")
        if directory_form:
            return self._directory(parts, absolute, what), local_name
        where = self._directory(parts[:-1], absolute, what)
        found = self._named(parts[-1], what)
        if found is not None and found[0].is_dir:
            self._enter(where + [found[0].name], what)
            return where + [found[0].name], local_name
        return where, parts[-1]

    def _check_room(self, size: int, what: str) -> None:
        """Refuses a file that does not fit the medium's free space. The free
        space the player last told, less what was sent since (each file with
        room for two clusters more: its last one and one its directory may
        grow by), answers while it is enough."""
        if self.firmware_version_number < V_MEDIUM_INFO:
            return
        need = size + 2 * _LARGEST_CLUSTER
        if self._free is not None and self._free >= need:
            self._free -= need
            return
        try:
            usage = self.df()
        except (DeviceError, UnsupportedError):
            return  # no medium information: the player will say
        if size > usage.free:
            raise DiskFullError(f"the file needs {size} bytes and the player has {usage.free} free", what=what)
        self._free = usage.free - need

    def _send(self, local: str, where: List[str], sent_name: str, size: int, progress: Optional[Progress],
              what: str) -> Tuple[Optional[int], Optional[Tuple[int, int]]]:
        """Sends a file under sent_name into where: (the index the player gave
        it, None where not shown; the FAT date and time it was given, None when
        the clock passed one of FAT's two-second steps while it went)."""
        raw = N.encode(sent_name, what)
        with _named_as(local, sent_name, raw) as path:
            try:
                self._enter(where, what)
                before = _fat_now()
                index = self._run(what, "QMX560_Download", None, _HANDLE, self._target, path, progress=progress,
                                  total=size, moves_data=True, followed=True)
                after = _fat_now()
            except BaseException as exc:
                _tell(exc, self._remove_partial(where, sent_name, what))
                raise
        return index, (before if before == after else None)

    def _remove_partial(self, where: List[str], name: str, what: str) -> str:
        """Removes what a failed put left of its file (the name was free before).
        A player whose answer was lost answers the next command out of step:
        the first try may fail for that alone."""
        for _ in range(2):
            try:
                self._at, self._kept = None, None
                self._enter(where, what)
                found = self._named(name, what)
                if found is None:
                    return "nothing of it is on the player"
                self._delete(found[0], what, found[1])
                return "what was sent of it was removed from the player"
            except (PlayerGoneError, ClosedError):
                break
            except Error:
                continue
        return f"part of it may be left on the player as {_show(where + [name])}"

    def _interim_name(self, kind: str) -> str:
        """A name for a file on its way (or out of the way) that no program makes,
        in 8.3 form where the firmware keeps such names only."""
        if self.firmware_version_number < V_LONG_NAMES:
            return f"Q{secrets.randbelow(10**7):07d}.{kind.upper()}"
        return f".qmx560-put-{secrets.token_hex(4)}.{kind}"

    def _swap_in(self, where: List[str], sent_name: str, existing: Entry, what: str) -> Entry:
        """The new file, whole under sent_name, takes the old one's name."""
        old_name = self._interim_name("old")
        new_path, old_path, final = _show(where + [sent_name]), _show(where + [old_name]), _show(where + [existing.name])
        try:
            self._enter(where, what)
            self._rename_here(existing, old_name, what)
        except BaseException as exc:
            _tell(exc, f"{final} is as it was; the new file is on the player as {new_path}")
            raise
        try:
            sent = self._named(sent_name, what, exact=True)
            if sent is None:
                raise NotFoundError(f"the player does not list {sent_name!r}", what=what)
            entry = self._rename_here(sent[0], existing.name, what)
        except BaseException as exc:
            _tell(exc, f"the old file is on the player as {old_path} and the new one as {new_path}")
            raise
        try:
            old = self._named(old_name, what)
            if old is not None:
                self._delete(old[0], what, old[1])
        except BaseException as exc:
            _tell(exc, f"{final} is the new file; the old one is left as {old_path}")
            raise
        found = self._named(existing.name, what, exact=True)
        return found[0] if found is not None else entry

    @_whole
    def get(self, player_path: str, local_path: PathLike = ".", progress: Optional[Progress] = None, *,
            overwrite: bool = False) -> str:
        """Copies a file of the player to this computer.

        Args:
            player_path: the player's file.
            local_path: a folder (the file keeps its name) or the file to make.
            progress: as for :meth:`put`, with (bytes received, bytes in all).
            overwrite: replace a file that is there.

        Returns:
            the path of the file made.

        The file is received into a temporary file beside it and takes its
        name only when whole: a failed get leaves no file, and a file that was
        there as it was.
        """
        what = f"get {player_path} -> {os.fspath(local_path)}"
        where, entry, _ = self._lookup(player_path, what)
        if entry.is_dir:
            raise IsADirError(f"{entry.name!r} is a directory", what=what)
        local = os.fspath(local_path)
        if os.path.isdir(local):
            if entry.name in (".", "..") or "/" in entry.name or "\0" in entry.name or (
                    L.IS_WINDOWS and any(c in entry.name for c in '\\:')):
                raise Error(f"{entry.name!r} cannot be the name of a file here", what=what)
            local = os.path.join(local, entry.name)
        self._named_by_index(entry, what)
        self._receive_into(local, overwrite, what, "QMX560_Upload",
                           lambda path: (None, _HANDLE, self._target, entry.index, path, None, entry.size,
                                         L.UPLOAD_PLAIN), entry.size, progress)
        return local

    def _receive_into(self, local: str, overwrite: bool, what: str, function: str,
                      arguments: Callable[[bytes], Tuple[object, ...]], size: int,
                      progress: Optional[Progress]) -> None:
        """Receives into a temporary file beside local, which takes local's name
        when whole; a failure leaves no file."""
        if not overwrite and os.path.lexists(local):
            raise ExistsError(f"{local} exists already (pass overwrite=True to replace it)", what=what)
        folder = os.path.dirname(os.path.abspath(local))
        try:
            fd, temporary = tempfile.mkstemp(prefix=".qmx560-get-", suffix=".part", dir=folder)
            os.close(fd)
        except OSError as exc:
            raise HostFileError(f"{folder}: {exc.strerror}", system_code=exc.errno or 0, what=what) from None
        try:
            self._run(what, function, *arguments(L.host_path(temporary)), progress=progress, total=size,
                      moves_data=True)
            got = os.path.getsize(temporary)
            if got != size:
                raise HostFileError(f"{got} bytes arrived of {size}", what=what)
            _move_into_place(temporary, local, overwrite, what)
        finally:
            if os.path.lexists(temporary):
                os.unlink(temporary)

    # ---- media ---------------------------------------------------------------------------

    @_whole
    def df(self) -> DiskUsage:
        """The medium's size and free space (firmware 1.42 or later)."""
        what = "df"
        handle = self._h(what)
        if self.firmware_version_number < V_MEDIUM_INFO:
            raise UnsupportedError("the player's firmware has no medium information (1.42 or later does)",
                                   what=what)
        info = L.MEDIUMINFO()
        with call(what, lib=self._lib) as c:
            if not self._lib.QMX560_GetMediumInfo(handle, self._target, ctypes.byref(info)):
                failure = c.error()
                if failure.code == 11:  # the firmware was new enough: the player refused
                    failure = DeviceError(failure.text, code=failure.code, device_code=failure.device_code,
                                          what=what)
                raise self._gone(failure)
        answer = bytes(info.abAnswer)
        data = answer[5:]
        if answer[0:1] != b"#" or answer[3:4] != b":" or answer[4] != 0 or data[0:1] != self.target.encode():
            raise DeviceError("the player's medium information is not well formed", device_code=-1, what=what)
        total = 512 * int.from_bytes(data[3:7], "big")
        free = 512 * int.from_bytes(data[7:11], "big")
        if total == 0 or free > total:
            raise DeviceError(f"the player's medium information is not plausible ({free} free of {total})",
                              device_code=-1, what=what)
        return DiskUsage(total, free)

    @_whole
    def format(self, *, confirm: bool = False, low: bool = False, progress: Optional[Progress] = None) -> None:
        """Formats the medium: every file and directory of it is lost.

        Args:
            confirm: must be True.
            low: a low-level format (firmware 1.2 or later).
            progress: called with (percent done, 100) as the player reports it.
        """
        what = "format" + (" (low level)" if low else "")
        if confirm is not True:
            raise NotConfirmedError(f"format erases every file of medium {self.target}: pass confirm=True",
                                    what=what)
        self._at = None
        self._cwd = []
        for waiting in self._pending.values():
            for sent in waiting.values():
                _lose(sent)
        self._pending.clear()
        self._run(what, "QMX560_FormatLow" if low else "QMX560_Format", None, _HANDLE, self._target,
                  progress=progress)

    # ---- font and raw data ----------------------------------------------------------------

    @_whole
    def font_info(self) -> FontInfo:
        """The name and size of the player's font."""
        info = L.FONTINFO()
        self._run("font_info", "QMX560_GetFontInfo", _HANDLE, ctypes.byref(info))
        return FontInfo(L.decode_name(info.szFontName), int(info.dwFontSize))

    @_whole
    def put_font(self, local_path: PathLike, progress: Optional[Progress] = None) -> None:
        """Sends a font file to the player (firmware 1.3 or later)."""
        local = os.fspath(local_path)
        what = f"put_font {local}"
        try:
            size = os.stat(local).st_size
        except OSError as exc:
            raise HostFileError(f"{local}: {exc.strerror}", system_code=exc.errno or 0, what=what) from None
        self._run(what, "QMX560_DownloadFont", None, _HANDLE, L.host_path(local), progress=progress, total=size,
                  moves_data=True)

    @_whole
    def get_font(self, local_path: PathLike, progress: Optional[Progress] = None, *,
                 overwrite: bool = False) -> str:
        """Reads the player's font into a file (made whole, or not at all)."""
        local = os.fspath(local_path)
        size = self.font_info().size
        self._receive_into(local, overwrite, f"get_font {local}", "QMX560_UploadFont",
                           lambda path: (None, _HANDLE, path, None, size), size, progress)
        return local

    @_whole
    def erase_font(self, *, confirm: bool = False) -> None:
        """Erases the player's font (confirm must be True)."""
        if confirm is not True:
            raise NotConfirmedError("erase_font erases the player's font: pass confirm=True", what="erase_font")
        self._run("erase_font", "QMX560_EraseFont", _HANDLE)

    @_whole
    def read_raw(self, local_path: PathLike, start: int, count: int, size: int, *, physical: bool = False,
                 target: Optional[str] = None, progress: Optional[Progress] = None, overwrite: bool = False) -> str:
        """Reads raw medium contents into a file (made whole, or not at all).

        Args:
            local_path: the file to make.
            start, count: the range, in the player's units (each sent as its low 16 bits).
            size: the bytes to receive.
            physical: physical addresses instead of logical ones.
            target: the medium ("M", "S", "U"), this player's by default.
        """
        local = os.fspath(local_path)
        index = L.TARGETS[target] if target is not None else self._target
        self._receive_into(local, overwrite, f"read_raw {start}+{count}", "QMX560_UploadRawData",
                           lambda path: (None, _HANDLE, index, start, count, path, None, size, 0 if physical else 1),
                           size, progress)
        return local

    # ---- raw packets ------------------------------------------------------------------------

    @_whole
    def send_command(self, sub_code: int, payload: bytes = b"", *, form: str = "byte") -> None:
        """Sends one command packet of the host's own composition; read its
        answer with :meth:`receive`.

        Args:
            sub_code: the command byte ("plain" form), or the sub-code.
            payload: the payload bytes.
            form: "plain" (the command byte alone), "byte" (the target letter
                and a one-byte sub-code), "word" (a two-byte sub-code) or
                "word+length" (a two-byte sub-code and the payload's length
                in front of it).
        """
        functions = {"plain": "QMX560_SendCommandNone", "byte": "QMX560_SendCommand",
                     "word": "QMX560_SendCommandEx", "word+length": "QMX560_SendCommandEx2"}
        if form not in functions:
            raise ValueError(f"form must be one of {', '.join(functions)}, not {form!r}")
        what = f"send_command {sub_code:#x}"
        handle = self._h(what)
        data = bytes(payload)
        self._at, self._kept, self._free = None, None, None
        with call(what, lib=self._lib):
            function = getattr(self._lib, functions[form])
            args = (handle, sub_code, data, len(data)) if form == "plain" else \
                (handle, self._target, sub_code, data, len(data))
            if not function(*args):
                raise TransferError("the command was not sent whole (or the library refused its form)", what=what)

    @_whole
    def send_stream(self, sub_code: int, head: bytes, stream: bytes, *, word: bool = False,
                    header_length: int = 2) -> None:
        """Sends a command whose stream may span several packets (the irregular form)."""
        what = f"send_stream {sub_code:#x}"
        handle = self._h(what)
        self._at, self._kept, self._free = None, None, None
        with call(what, lib=self._lib):
            function = self._lib.QMX560_SendCommandExIrregular if word else self._lib.QMX560_SendCommandIrregular
            if not stream or not function(handle, self._target, sub_code, header_length, bytes(head) or None,
                                          len(head), bytes(stream), len(stream)):
                raise TransferError("the command was not sent whole (or the library refused its form)", what=what)

    @_whole
    def send(self, data: bytes) -> int:
        """Sends raw bytes to the player's bulk-out pipe; the bytes sent."""
        what = "send"
        handle = self._h(what)
        self._at, self._kept, self._free = None, None, None
        with call(what, lib=self._lib):
            return int(self._lib.QMX560_SendUSB(handle, bytes(data), len(data)))

    @_whole
    def receive(self, size: int = 512) -> bytes:
        """Receives at most size raw bytes from the player's bulk-in pipe (the
        player answers in 512-byte packets); b"" on a failure or time-out."""
        what = "receive"
        handle = self._h(what)
        buffer = ctypes.create_string_buffer(max(0, size))
        with call(what, lib=self._lib):
            got = int(self._lib.QMX560_RecvUSB(handle, buffer, max(0, size)))
        return buffer.raw[:max(0, min(got, size))]


_HANDLE = object()  # stands for the player's handle in _run's arguments
# The calls that change nothing on the player: a listing kept stays true.
_READ_ONLY = {"QMX560_GetCurrentDirectory", "QMX560_GetFontInfo", "QMX560_Upload", "QMX560_UploadFont",
              "QMX560_UploadRawData"}
_LARGEST_CLUSTER = 65536  # FAT16's largest cluster
_MOST_ENTRIES = 1 << 20  # more entries than a FAT16 directory can hold: a device answer not to be believed


def _is_prefix(prefix: Sequence[str], parts: Sequence[str]) -> bool:
    return len(prefix) <= len(parts) and [N.fold(p) for p in prefix] == [N.fold(p) for p in parts[:len(prefix)]]


def _tell(exc: BaseException, note: str) -> None:
    """Adds what a failure left where to its message."""
    if isinstance(exc, Error):
        exc.left = note  # type: ignore[attr-defined]
        exc.args = (f"{exc.args[0]} ({note})",) + exc.args[1:] if exc.args else (note,)
    elif hasattr(exc, "add_note"):
        exc.add_note(note)


class _named_as:
    """The local file under the name the player is to give it: the file itself
    when its name is that already, else a link (a copy where links cannot be
    made) in a private temporary folder."""

    def __init__(self, local: str, name: str, raw: bytes) -> None:
        self.local, self.name, self.raw = local, name, raw
        self.folder: Optional[str] = None

    def __enter__(self) -> bytes:
        if os.path.basename(self.local) == self.name and not L.IS_WINDOWS:
            return L.host_path(self.local)
        self.folder = tempfile.mkdtemp(prefix="qmx560-put-")
        if L.IS_WINDOWS:
            # The DLL opens the path in the ANSI code page and converts the name
            # through the OEM one: the copy is named so that its bytes are the
            # name's OEM bytes.
            path = os.path.join(self.folder, self.raw.decode("mbcs", "strict"))
            shutil.copyfile(self.local, path)
            return L.host_path(path)
        path_bytes = os.fsencode(self.folder) + b"/" + self.raw
        try:
            os.symlink(os.path.abspath(self.local), path_bytes)
        except OSError:
            shutil.copyfile(self.local, path_bytes)
        return path_bytes

    def __exit__(self, *exc: object) -> None:
        if self.folder is not None:
            shutil.rmtree(self.folder, ignore_errors=True)


def _move_into_place(temporary: str, local: str, overwrite: bool, what: str) -> None:
    try:
        if overwrite:
            os.replace(temporary, local)
            return
        try:
            os.link(temporary, local)  # fails, rather than replaces, when the name was taken meanwhile
        except FileExistsError:
            raise
        except OSError:
            if os.path.lexists(local):
                raise FileExistsError(local)
            os.rename(temporary, local)
    except FileExistsError:
        raise ExistsError(f"{local} exists already (pass overwrite=True to replace it)", what=what) from None
    except OSError as exc:
        raise HostFileError(f"{local}: {exc.strerror}", system_code=exc.errno or 0, what=what) from None


def iter_tree(player: Player, path: str = "/") -> Iterator[Tuple[str, Entry]]:
    """Walks a directory of the player and everything below it: (path, entry)."""
    for entry in player.ls(path):
        child = path.rstrip("/") + "/" + entry.name
        yield child, entry
        if entry.is_dir:
            yield from iter_tree(player, child)
