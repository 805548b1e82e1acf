"""The kept listing of a directory of the player: its entries as the last
complete listing gave them, with one index of their names, kept current as the
package's own calls change the directory, so that a thousand puts into one
directory list it once instead of twice per file.

Names are matched as the player matches them (names.fold): an entry answers to
its shown name (the long name, or the short name of an entry that has none), and
the short names of entries that have a long name are indexed apart, since the
player refuses a new name so spelled. A file sent is put at the index the player
gave it, a file deleted is taken out (the later files move up one index, as the
player numbers them), a directory made is added by its name and one removed taken
out. An entry whose record is known only in part (a new file's first cluster, and
its short name where the player chose it; a new directory's cluster) is vague: it
answers to its name, and whoever needs its record lists afresh. A change that
cannot be followed exactly (a rename, a failed call) drops the kept listing.

The package holds the player while it is open, so nothing else changes its
directories meanwhile: a kept listing stays true until this package changes the
directory, and each change is followed here or drops it.
"""
from __future__ import annotations

import dataclasses
from typing import Dict, List, Optional, Sequence, Tuple

from . import names as N


class Place:
    """One entry of a kept listing. ``n`` is its position among the files (its
    index) or directories as last known; ``entry`` is its Entry, whose index is
    brought up to date when it is handed out. ``sent``: the entry a put returned
    for it, while that still waits for the player's own record."""

    __slots__ = ("entry", "n", "vague", "cut", "sent")

    def __init__(self, entry: object, n: int, vague: bool = False, cut: Optional[str] = None) -> None:
        self.entry = entry
        self.n = n
        self.vague = vague
        self.cut = cut  # folded: the short name the library cut from its name, where the player's is unknown
        self.sent: object = None


def _add(index: Dict[str, List[Place]], key: str, place: Place) -> None:
    index.setdefault(key, []).append(place)


def _remove(index: Dict[str, List[Place]], key: str, place: Place) -> None:
    places = index.get(key)
    if places is None:
        return
    places[:] = [p for p in places if p is not place]
    if not places:
        del index[key]


class KeptListing:
    """The kept listing of one directory (``key``: its path as the player spells
    it), made from a complete listing's entries."""

    def __init__(self, key: Tuple[str, ...], entries: Sequence[object]) -> None:
        self.key = key
        self.files: List[Place] = []
        self.dirs: List[Place] = []
        self.names: Dict[str, List[Place]] = {}
        self.shorts: Dict[str, List[Place]] = {}  # entries with a long name, by their short name
        self.cuts: Dict[str, int] = {}  # the cut short names of vague entries, counted
        self.unknown_shorts = 0  # vague entries whose short name is the player's choice
        for entry in entries:
            if entry.is_dir:  # type: ignore[attr-defined]
                place = Place(entry, len(self.dirs))
                self.dirs.append(place)
            else:
                place = Place(entry, len(self.files))
                self.files.append(place)
            self._index(place)

    def _index(self, place: Place) -> None:
        entry = place.entry
        _add(self.names, N.fold(entry.name), place)  # type: ignore[attr-defined]
        if place.cut is not None:
            self.cuts[place.cut] = self.cuts.get(place.cut, 0) + 1
            self.unknown_shorts += 1
        elif entry.short_name and entry.short_name != entry.name:  # type: ignore[attr-defined]
            _add(self.shorts, N.fold(entry.short_name), place)  # type: ignore[attr-defined]

    def _unindex(self, place: Place) -> None:
        entry = place.entry
        _remove(self.names, N.fold(entry.name), place)  # type: ignore[attr-defined]
        if place.cut is not None:
            self.cuts[place.cut] -= 1
            if not self.cuts[place.cut]:
                del self.cuts[place.cut]
            self.unknown_shorts -= 1
        elif entry.short_name and entry.short_name != entry.name:  # type: ignore[attr-defined]
            _remove(self.shorts, N.fold(entry.short_name), place)  # type: ignore[attr-defined]

    # ---- look-ups -----------------------------------------------------------------

    def position(self, place: Place) -> int:
        """Where a place stands now among the files or directories."""
        places = self.dirs if place.entry.is_dir else self.files  # type: ignore[attr-defined]
        if not (place.n < len(places) and places[place.n] is place):
            place.n = places.index(place)  # places compare by identity
        return place.n

    def entry(self, place: Place) -> object:
        """The place's entry with the index it has now."""
        entry = place.entry
        if not entry.is_dir:  # type: ignore[attr-defined]
            n = self.position(place)
            if entry.index != n:  # type: ignore[attr-defined]
                entry = place.entry = dataclasses.replace(entry, index=n)  # type: ignore[call-overload]
        return entry

    def named(self, name: str) -> List[Place]:
        """The entries a name names."""
        return list(self.names.get(N.fold(name), ()))

    def clash(self, name: str, renamed: Optional[Place] = None) -> Optional[Tuple[Place, bool]]:
        """The entry, other than renamed, that holds a name as its shown name
        (False) or as its short name (True)."""
        key = N.fold(name)
        for place in self.names.get(key, ()):
            if place is not renamed:
                return place, False
        for place in self.shorts.get(key, ()):
            if place is not renamed:
                return place, True
        return None

    def may_hide_short_name(self, name: str, double_byte: bool) -> bool:
        """Whether a vague entry's short name, which the player chose and no
        listing showed yet, may be this name: the library's cut of its long name,
        or that with a numeric tail (NAME~N.EXT). Where the code set has
        double-byte characters the cut is not followed here: any name may be."""
        if not self.unknown_shorts or not N.is_short_name(name):
            return False  # a short name the player made is an 8.3 name
        return double_byte or "~" in name or N.fold(name) in self.cuts

    # ---- changes --------------------------------------------------------------------

    def file_added(self, index: int, entry: object, cut: Optional[str]) -> Optional[Place]:
        """A file the package sent, at the index the player gave it (entry: what
        is known of it; cut: the folded cut of its name where the player chose its
        short name). None when the index cannot be followed: drop the listing."""
        if not 0 <= index <= len(self.files):
            return None
        place = Place(entry, index, vague=True, cut=cut)
        self.files.insert(index, place)
        self._index(place)
        return place

    def directory_added(self, entry: object, cut: Optional[str]) -> Place:
        place = Place(entry, len(self.dirs), vague=True, cut=cut)
        self.dirs.append(place)
        self._index(place)
        return place

    def removed(self, place: Place) -> None:
        """A file deleted (the later ones move up one index) or a directory removed."""
        places = self.dirs if place.entry.is_dir else self.files  # type: ignore[attr-defined]
        del places[self.position(place)]
        self._unindex(place)
