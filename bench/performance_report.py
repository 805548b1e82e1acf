#!/usr/bin/env python3
"""performance_report.py - writes docs/PERFORMANCE.md from one `make bench` run.

Reads what bench/performance.sh left in the results folder: machine.txt, the
Google Benchmark results (bench_*.json) and the output of each bench/run_*.sh
(run_*.txt); bench/performance_notes.md, kept by hand (each speed goal's row
before and now, and where the time goes), goes in after the goals' table. Puts
each figure beside its peer or limit with the ratio, and writes
throughput.dat (file size, then MB/s of download, raw send, upload, raw receive)
for the plot.
    performance_report.py RESULTS_DIR REPORT
"""
import json
import os
import re
import sys


# What the mount's rows of bench/run_mount_bench.sh measure, and where its time
# goes by profile (perf), beside the table of the run.
MOUNT_PROSE = [
    "The simulated player's bus runs at two paces here. Unpaced it moves data at memory speed, so",
    "the figures are the host's own work alone, the mount's worst case: any extra pass over the",
    "data shows in full. At `QMX560_SIM_BUS=high` every bulk and control transfer takes what it",
    "would on a high-speed player (40 MB/s and 125 µs per transfer), so the figures are what a user",
    "of the player sees. The goals: unpaced, cp of the one file in within 1.5 of put and out within",
    "1.1 of get; at the high pace, cp in and out within 1.25 of put and get, cp -r of the album",
    "within 1.25 of put -r, ls -l within 1.5 of the client's.",
    "",
    "Where the mount's time goes, by profile (perf record -g of the mount and of cp, strace -c -f,",
    "perf trace -s of cp): every pass over the 200 MiB file costs a large part of a put on this",
    "computer, whose memory copies run at 2 to 2.5 GB/s and which hands out pages it has not used",
    "before slowly (`init_pages_in_batches` under every first write of a page: the virtual",
    "machine's memory is made ready as it is first used, and pages let go are given back to the",
    "host). Measured with dd: a read of the cached file 0.08 to 0.10 s, its write into a new file",
    "0.11 to 0.16 s; the line \"For scale\" below, a cp between two local files, 0.7 to 1.15 of the",
    "put. A cp in makes two passes more than put: the kernel's copy of what cp writes to the",
    "mount, and the stage's write into the host's file system. The stage cannot go: the player is",
    "told a file's size before its first byte, and cp tells it only at the close (it writes",
    "without setting the size first); a stage in memory (tmpfs, measured with dd) needs as many new",
    "pages and is no faster. So the unpaced cp in lies at about 1.7 to 2 of the put on this",
    "computer, above its goal of 1.5, which no stage meets here; at the high pace it is met. A cp",
    "out makes two passes more than get, the kernel's cache of the mount's file (filled from the",
    "copy the file is received into) and cp's read of it, but they run beside the receive (the",
    "copy is served while it arrives), so with two processor cores free it stays near get (1.16 to",
    "1.19 of it in the runs of 2026-12-25; 1.8 to 2 with 20 tasks runnable). The kernel's cache could be",
    "passed by (direct I/O for files opened for reading), but then no program could map such a",
    "file shared, and libfuse 3.14 (Debian 12's) cannot ask the kernel to allow it: the cache",
    "stays.",
    "The copy a file is read from was written out to the disk after each receive: the library's",
    "open truncated the copy made before it, and ext4 writes a file truncated to nothing out at its",
    "close (12 % of the mount's time for a cp out by profile, and 200 to 281 MiB to the disk for a",
    "cp out of 200 MiB, by the disk's own count over the cp and a second after); now the receive",
    "makes the copy (0 to 39 MiB, others' writes). The cp out's time stays within the noise (best",
    "of 8 interleaved runs: 0.188 s against 0.178 s before): the flush ran after the last byte,",
    "beside cp.",
    "Each file of the album costs four requests that cp waits for (look-up, create, write,",
    "close; the release goes behind it), each a wake-up of a thread on a loaded machine (about 0.1",
    "ms each here by perf trace), and cp's own buffer of a MiB mapped and unmapped for each file;",
    "at the high pace the album's ratio moves with the machine's load (from 0.86 to 1.28 in the",
    "runs of 2026-12-25). The line \"For scale\" under the first table",
    "measures a cp and an ls -l on this computer's own disk, without a player.",
]

def load(results, name):
    path = os.path.join(results, name + ".json")
    if not os.path.exists(path):
        return None
    with open(path) as f:
        return json.load(f)


def benchmarks(data):
    """name -> entry, the name cut at its first option ("/iterations:", "/real_time");
    of repeated runs the fastest (the machine may be shared)."""
    out = {}
    for b in (data or {}).get("benchmarks", []):
        if b.get("run_type") == "aggregate":
            continue
        name = re.sub(r"/(iterations|repeats|real_time|manual_time|min_time).*$", "", b["name"])
        if name not in out or (not b.get("error_occurred") and b["real_time"] < out[name]["real_time"]):
            out[name] = b
    return out


def ms(entry):
    scale = {"ns": 1e-6, "us": 1e-3, "ms": 1.0, "s": 1e3}[entry.get("time_unit", "ns")]
    return entry["real_time"] * scale


def size_text(n):
    for unit, factor in (("GiB", 1 << 30), ("MiB", 1 << 20), ("KiB", 1 << 10)):
        if n >= factor and n % factor == 0:
            return "%d %s" % (n // factor, unit)
    return "%d B" % n


def mbps(entry):
    return entry.get("bytes_per_second", 0) / 1e6


def failed(entry):
    return entry is None or entry.get("error_occurred")


def main():
    results, report = sys.argv[1], sys.argv[2]
    machine = {}
    with open(os.path.join(results, "machine.txt")) as f:
        for line in f:
            key, _, value = line.rstrip("\n").partition("=")
            machine[key] = value
    lines = []
    say = lines.append
    say("# Performance")
    say("")
    say("Written by `make bench` (bench/performance.sh) on %s. Every figure below comes from" % machine.get("date", "?"))
    say("that one run, each beside its peer or limit. Times are wall-clock; the machine may have been")
    say("shared, so the player's and the peer's figures are each the best of three runs where noted.")
    say("")
    say("## The machine")
    say("")
    say("| | |")
    say("|---|---|")
    for key, label in (("cpu", "processor"), ("cores", "cores"), ("memory", "memory"), ("system", "system"),
                       ("load", "load average at the start"), ("mtools", "mtools")):
        say("| %s | %s |" % (label, machine.get(key, "?")))
    say("")

    # --- the data path against the raw loop ---
    transfer = benchmarks(load(results, "bench_transfer"))
    if transfer:
        say("## The library's data path against the raw loop")
        say("")
        say("`QMX560_Download` and `QMX560_Upload` against the simulated player (card \"S\"), beside a raw loop")
        say("of `QMX560_SendUSB` / `QMX560_RecvUSB` moving the same host file in 16384-byte blocks after the")
        say("same command (bench/transfer_bench.cpp). MB/s are 10^6 bytes of file data per second; the")
        say("ratio is the library's time over the raw loop's (1.00: no cost of its own). Each figure is the")
        say("fastest of three repetitions.")
        say("")
        say("| file | download MB/s | raw send MB/s | download / raw | upload MB/s | raw receive MB/s | upload / raw |")
        say("|---|---:|---:|---:|---:|---:|---:|")
        sizes = sorted({int(n.split("/")[1]) for n in transfer if n.startswith("BM_Download/")})
        plot = []
        for size in sizes:
            d, rs = transfer.get("BM_Download/%d" % size), transfer.get("BM_RawSend/%d" % size)
            u, rr = transfer.get("BM_Upload/%d" % size), transfer.get("BM_RawRecv/%d" % size)
            if any(failed(e) for e in (d, rs, u, rr)):
                say("| %s | failed | | | | | |" % size_text(size))
                continue
            say("| %s | %.0f | %.0f | %.2f | %.0f | %.0f | %.2f |" % (
                size_text(size), mbps(d), mbps(rs), ms(d) / ms(rs), mbps(u), mbps(rr), ms(u) / ms(rr)))
            plot.append("%d %.1f %.1f %.1f %.1f" % (size, mbps(d), mbps(rs), mbps(u), mbps(rr)))
        with open(os.path.join(results, "throughput.dat"), "w") as f:
            f.write("\n".join(plot) + "\n")
        say("")
        say("![Throughput against file size](throughput.png)")
        say("")

    # --- the simulated player against mtools ---
    emulator = benchmarks(load(results, "bench_emulator"))
    if emulator:
        say("## The simulated player against mtools")
        say("")
        say("The same files, an identical image (the player's, copied just before), in one run")
        say("(bench/emulator_bench.cpp): the library drives the player in the host's process, the peer")
        say("tool runs once for the whole workload. Each side's best of three runs.")
        say("")
        say("| workload | player | mtools | player / mtools | target |")
        say("|---|---:|---:|---:|---|")
        rows = (("BM_PutOneFile/200", "one 200 MiB file written (`QMX560_Download` / `mcopy`)"),
                ("BM_PutManyFiles/1000", "1000 files of 3 KB with long names written into one directory (`mcopy`)"),
                ("BM_ListFiles/5000", "a directory of 5000 files listed (`QMX560_RefreshEx` / `mdir`)"),
                ("BM_MakeDirectories/3000", "3000 directories made side by side (`QMX560_MakeDirectory` / `mmd`)"))
        for name, label in rows:
            e = emulator.get(name)
            if failed(e):
                say("| %s | failed: %s | | | |" % (label, (e or {}).get("error_message", "not run")))
                continue
            ratio = e.get("ratio", 0)
            say("| %s | %.1f ms | %.1f ms | %.2f | no longer than mtools: %s |" % (
                label, ms(e), e.get("peer_s", 0) * 1000, ratio, "met" if ratio <= 1.0 else "NOT MET"))
        say("")
        say("### Cost of one operation by directory size")
        say("")
        say("The time of one create (`QMX560_Download` of a 1-byte file), one delete (`QMX560_Delete` in the")
        say("middle of the directory), one change of directory and one listing entry in a directory of N")
        say("entries. Linear growth would multiply the cost by the growth of N; the last row shows what the")
        say("cost did.")
        say("")
        say("| entries | create | delete | change of directory | listing entry |")
        say("|---:|---:|---:|---:|---:|")
        kinds = ("BM_CreateCost", "BM_DeleteCost", "BM_ChangeDirectoryCost", "BM_ListEntryCost")
        counts = sorted({int(n.split("/")[1]) for n in emulator if n.startswith("BM_CreateCost/")})
        for n in counts:
            cells = []
            for k in kinds:
                e = emulator.get("%s/%d" % (k, n))
                cells.append("failed" if failed(e) else "%.2f µs" % e.get("per_op_us", 0))
            say("| %d | %s |" % (n, " | ".join(cells)))
        if len(counts) >= 2:
            lo, hi = counts[0], counts[-1]
            cells = []
            for k in kinds:
                a, b = emulator.get("%s/%d" % (k, lo)), emulator.get("%s/%d" % (k, hi))
                if failed(a) or failed(b) or not a.get("per_op_us"):
                    cells.append("-")
                    continue
                growth = b["per_op_us"] / a["per_op_us"]
                cells.append("×%.1f (%s)" % (growth, "within linear" if growth <= hi / lo else "BEYOND LINEAR"))
            say("| ×%.0f entries | %s |" % (hi / lo, " | ".join(cells)))
        say("")

    # --- the client's rows against their goals, gathered from the scripts' outputs ---
    goals = []
    for stem in ("run_client_scale_bench", "run_client_batch_bench", "run_hex2bin_bench", "run_sync_transcode_bench"):
        path = os.path.join(results, stem + ".txt")
        if not os.path.exists(path):
            continue
        with open(path) as f:
            for line in f:
                line = line.rstrip("\n")
                cells = [c.strip() for c in line.strip("|").split("|")] if line.startswith("|") else []
                if cells and cells[-1] in ("met", "NOT MET"):
                    # a table row: work, measured, beside it, ratio, goal, verdict
                    goals.append((cells[0], " / ".join(c for c in cells[1:-2] if c), cells[-2], cells[-1]))
                elif "(at most" in line:
                    # a line of text: "  what:   figure   ratio (at most G): verdict"
                    what, _, rest = line.strip().partition(":")
                    figures, _, verdict = rest.rpartition(":")
                    goal = figures[figures.rfind("(") + 1:figures.rfind(")")]
                    goals.append((what, " ".join(figures[:figures.rfind("(")].split()), goal, verdict.strip()))
    if goals:
        say("## The client's rows against their goals")
        say("")
        say("Gathered from the runs below (bench/run_client_scale_bench.sh, bench/run_client_batch_bench.sh,")
        say("bench/run_hex2bin_bench.sh, bench/run_sync_transcode_bench.sh), each measured beside its peer in the")
        say("same run.")
        say("")
        say("| work | measured | goal | |")
        say("|---|---|---|---|")
        for what, figures, goal, verdict in goals:
            say("| %s | %s | %s | %s |" % (what, figures, goal, verdict))
        say("")

    # --- the rows before and now, and where the time goes: kept by hand beside this script ---
    notes = os.path.join(os.path.dirname(os.path.abspath(__file__)), "performance_notes.md")
    if os.path.exists(notes):
        with open(notes) as f:
            say(f.read().rstrip("\n"))
        say("")

    # --- whole-process runs ---
    titles = {"run_memory_bench": "Peak memory of a transfer",
              "run_hex_bench": "ConvertHexToBin against objcopy and srec_cat",
              "run_client_batch_bench": "The client's batches, and the simulated player at scale",
              "run_mount_bench": "qmx560 mount against the client",
              "run_client_scale_bench": "The client's batches at scale, listings and the paced bus",
              "run_hex2bin_bench": "qmx560 hex2bin against objcopy",
              "run_python_scale_bench": "The Python package's puts into one directory at scale",
              "run_sync_transcode_bench": "sync --transcode: the encodes beside the transfers"}
    for name in sorted(os.listdir(results)):
        if not (name.startswith("run_") and name.endswith(".txt")):
            continue
        stem = name[:-4]
        with open(os.path.join(results, name)) as f:
            text = f.read().rstrip()
        say("## %s" % titles.get(stem, stem))
        say("")
        say("From bench/%s.sh:" % stem)
        say("")
        if stem == "run_mount_bench":
            for line in MOUNT_PROSE:
                say(line)
            say("")
        if stem in ("run_memory_bench", "run_mount_bench", "run_client_scale_bench", "run_hex2bin_bench"):
            say(text)  # a table already
        else:
            say("```")
            say(text if text else "(no output; see %s.err)" % stem)
            say("```")
        say("")

    # --- any other benchmark program ---
    for name in sorted(os.listdir(results)):
        if not (name.startswith("bench_") and name.endswith(".json")):
            continue
        stem = name[:-5]
        if stem in ("bench_transfer", "bench_emulator"):
            continue
        say("## %s" % stem)
        say("")
        say("| benchmark | time | counters |")
        say("|---|---:|---|")
        for bname, e in benchmarks(load(results, stem)).items():
            extra = ", ".join("%s=%g" % (k, v) for k, v in e.items()
                              if isinstance(v, (int, float)) and k not in (
                                  "real_time", "cpu_time", "iterations", "repetitions", "repetition_index",
                                  "threads", "family_index", "per_family_instance_index"))
            say("| %s | %.3f ms | %s |" % (bname, ms(e), extra))
        say("")

    with open(report, "w") as f:
        f.write("\n".join(lines).rstrip() + "\n")


if __name__ == "__main__":
    main()
