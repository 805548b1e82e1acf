"""python_put_scale.py - the Python package's put into one directory at scale, as a
whole program against a fresh simulated player: N small files put one by one into
one directory, then one ls of it; prints the time of the puts, the listings the
player answered and its transfers (QMX560_SIM_TRANSFERS), per thousand puts.

Usage: python3 bench/python_put_scale.py N FOLDER   (QMX560_LIBRARY names the library;
run by bench/run_python_scale_bench.sh, which sets the environment)
"""
import os
import sys
import time

import qmx560


def main() -> int:
    count, folder = int(sys.argv[1]), sys.argv[2]
    files = os.path.join(folder, "files")
    os.makedirs(files, exist_ok=True)
    paths = []
    for i in range(count):
        path = os.path.join(files, f"track {i:05d}.mp3")
        with open(path, "wb") as f:
            f.write(b"x" * (700 + i % 300))
        paths.append(path)
    with qmx560.open() as player:
        player.mkdir("/batch")
        begun = time.perf_counter()
        for path in paths:
            player.put(path, "/batch/")
        puts = time.perf_counter() - begun
        begun = time.perf_counter()
        listed = player.ls("/batch")
        ls = time.perf_counter() - begun
    if len(listed) != count:
        print(f"python_put_scale: ls shows {len(listed)} entries of {count}", file=sys.stderr)
        return 1
    print(f"puts {count} seconds {puts:.3f} per_thousand {puts * 1000 / count:.3f} ls_seconds {ls:.3f}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
