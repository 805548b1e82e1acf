#!/usr/bin/env python3
"""check_layers.py - the build's layers hold: a file of one target that includes a
header of a layer it does not depend on fails to compile, as the header is not on
its include path, while a header it may include compiles. The library's layers,
the simulated player, the hosts of the shared library and the client's parts are
all checked here.

Each case compiles one line, an include, with the flags the build gives a real
source of the target (from compile_commands.json), syntax only.

    check_layers.py BUILD_DIR/compile_commands.json
"""
import json
import os
import shlex
import subprocess
import sys
import tempfile

# (a source of the target, the header, whether it may include it)
CASES = [
    ("src/protocol/qmx560_usb_dialect.cpp", "filesystem/qmx560_usb_listing.h", False),
    ("src/protocol/qmx560_usb_dialect.cpp", "connection/transport.h", False),
    ("src/protocol/qmx560_usb_dialect.cpp", "protocol/qmx560_usb_packet.h", True),
    ("src/protocol/qmx560_usb_dialect.cpp", "common/bytes.h", True),
    ("src/connection/qmx560_usb_device.cpp", "protocol/qmx560_usb_packet.h", False),
    ("src/connection/qmx560_usb_device.cpp", "platform/driver_port.h", True),
    ("src/platform/texts.cpp", "connection/qmx560_usb_lib.h", False),
    ("src/platform/texts.cpp", "progress/qmx560_usb_progress.h", False),
    ("src/common/qmx560_boundary.cpp", "platform/host_files.h", False),
    ("src/filesystem/qmx560_usb_files.cpp", "fonts/qmx560_usb_font.h", False),
    ("src/filesystem/qmx560_usb_files.cpp", "protocol/qmx560_usb_packet.h", True),
    # The simulated player: its own headers and its seams, nothing else of the library.
    ("sim/sim_bus.cpp", "connection/qmx560_usb_lib.h", False),
    ("sim/sim_bus.cpp", "platform/standin/driver_standin.h", True),
    ("sim/sim_bus.cpp", "platform/host_files.h", False),
    ("sim/sim_bus.cpp", "qmx560_texts.h", False),
    ("sim/sim_bus.cpp", "sim/fat16/fat16_volume.h", True),
    # A host of the shared library sees the public headers only.
    ("examples/list_copy.c", "qmx560usb.h", True),
    ("examples/list_copy.c", "common/qmx560_boundary.h", False),
    ("examples/list_copy.c", "qmx560_texts.h", False),
]

# The client's parts see the public headers and the parts below them only: never a
# layer of src/, the texts of resources/ or the simulator of sim/, nor a part above.
# The mount's sources are built only where libfuse 3 is found.
CLIENT_PARTS = [
    ("tools/qmx560/host/posix/host_posix.cpp", ["session.h"]),
    ("tools/qmx560/core/session.cpp", ["mount_fs.h", "commands.h"]),
    ("tools/qmx560/mount/mount_fs.cpp", ["commands.h"]),
    ("tools/qmx560/mount/fuse_ops.cpp", ["commands.h"]),
    ("tools/qmx560/commands/main.cpp", []),
]
OPTIONAL_SOURCES = {"tools/qmx560/mount/mount_fs.cpp", "tools/qmx560/mount/fuse_ops.cpp"}
INTERNALS = ["filesystem/qmx560_usb_listing.h", "qmx560_texts.h", "sim/sim_bus.h"]
for _source, _above in CLIENT_PARTS:
    CASES.append((_source, "qmx560usb.h", True))
    CASES.extend((_source, header, False) for header in INTERNALS + _above)


def command_for(entries, source):
    for entry in entries:
        if os.path.realpath(entry["file"]) == source:
            if "arguments" in entry:
                return entry["arguments"], entry["directory"]
            return shlex.split(entry["command"]), entry["directory"]
    return None, None


def probe_command(arguments, source, probe):
    out = []
    skip = False
    for arg in arguments:
        if skip:
            skip = False
            continue
        if arg in ("-o", "-MF", "-MT", "-MQ"):
            skip = True
            continue
        if arg in ("-c", "-MD", "-MMD") or os.path.realpath(arg) == source:
            continue
        out.append(arg)
    return out + ["-fsyntax-only", probe]


def main():
    database = sys.argv[1]
    with open(database) as f:
        entries = json.load(f)
    top = os.path.realpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", ".."))
    failures = 0
    skipped = 0
    with tempfile.TemporaryDirectory() as work:
        for relative, header, allowed in CASES:
            source = os.path.join(top, relative)
            arguments, directory = command_for(entries, source)
            if arguments is None and relative in OPTIONAL_SOURCES:
                print(f"skip {relative}: not built here")
                skipped += 1
                continue
            if arguments is None:
                print(f"FAIL {relative}: not in {database}")
                failures += 1
                continue
            probe = os.path.join(work, "probe" + os.path.splitext(relative)[1])
            with open(probe, "w") as f:
                f.write(f'#include "{header}"\n')
            result = subprocess.run(probe_command(arguments, source, probe), cwd=directory,
                                    capture_output=True, text=True)
            not_found = f"{header}: No such file or directory" in result.stderr
            if allowed and result.returncode != 0:
                print(f"FAIL {relative} may include {header}, but:\n{result.stderr}")
                failures += 1
            elif not allowed and not not_found:
                print(f"FAIL {relative} reaches {header}, which its layer may not include")
                failures += 1
            else:
                print(f"ok   {relative} {'includes' if allowed else 'cannot include'} {header}")
    print(f"{len(CASES) - failures - skipped} passed, {failures} failed, {skipped} skipped")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
