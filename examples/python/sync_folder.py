#!/usr/bin/env python3
"""sync_folder.py - copies a folder's new files to the player, as a music
manager's device plug-in would: every file under SOURCE that the player does not
hold yet goes to the same place under DEST (folders are made as needed), with a
progress line; files already there are left as they are, and nothing is deleted.

    python3 sync_folder.py ~/Music/Album /Music/Album            # the first player attached
    python3 sync_folder.py --sim /tmp/player ~/Music/Album /Music # a simulated player in a folder

Ctrl-C stops the file on its way: nothing of it stays on the player.
"""
import argparse
import contextlib
import os
import sys

import qmx560
from qmx560.testing import simulated_player


def show(name):
    def progress(done, total):
        percent = 100 * done // total if total else 100
        sys.stderr.write(f"\r  {name}: {done}/{total} bytes ({percent}%)")
        if done == total:
            sys.stderr.write("\n")
    return progress


def ensure_directory(player, path):
    """Makes each missing folder of path on the player."""
    parts = [p for p in path.split("/") if p]
    for depth in range(1, len(parts) + 1):
        here = "/" + "/".join(parts[:depth])
        if not player.exists(here):
            player.mkdir(here)
        elif not player.stat(here).is_dir:
            raise qmx560.NotADirError(f"{here} is a file on the player")


def sync(player, source, dest):
    copied = skipped = 0
    for folder, subfolders, files in os.walk(source):
        subfolders.sort()
        relative = os.path.relpath(folder, source)
        target = dest.rstrip("/") + ("" if relative == "." else "/" + relative.replace(os.sep, "/"))
        ensure_directory(player, target)
        # One listing per folder; a listing that came short raises rather than
        # passing for "these files are missing".
        on_player = {qmx560.names.fold(e.name) for e in player.ls(target or "/")}
        for name in sorted(files):
            if qmx560.names.fold(name) in on_player:
                skipped += 1
                continue
            player.put(os.path.join(folder, name), (target or "") + "/", progress=show(name))
            copied += 1
    return copied, skipped


def main():
    parser = argparse.ArgumentParser(description="Copy a folder's new files to the player.")
    parser.add_argument("source", help="the folder of this computer")
    parser.add_argument("dest", nargs="?", default="/", help="the player's folder (default /)")
    parser.add_argument("--sim", metavar="DIR", help="use the simulated player whose media live in DIR")
    parser.add_argument("--target", default="M", choices=["M", "S"], help="the player's medium")
    args = parser.parse_args()
    if not os.path.isdir(args.source):
        parser.error(f"{args.source} is not a folder")
    attach = simulated_player(args.sim) if args.sim else contextlib.nullcontext()
    try:
        with attach, qmx560.open(target=args.target) as player:
            copied, skipped = sync(player, args.source, args.dest)
            usage = player.df()
    except qmx560.Error as failure:
        sys.stderr.write(f"\nsync_folder: {failure}\n")
        return 1
    except KeyboardInterrupt:
        sys.stderr.write("\nsync_folder: interrupted; the file on its way was not kept\n")
        return 130
    print(f"{copied} copied, {skipped} already on the player; {usage.free // 2**20} MiB free")
    return 0


if __name__ == "__main__":
    sys.exit(main())
