# test_layout.py - the ctypes records against the C compiler's layout of the
# public header, and the calls the package looks for in the Windows DLL against
# its export table.
import ctypes
import os
import re
import subprocess

from qmx560 import _library as L


def test_records_match_the_header():
    out = subprocess.run([os.environ["QMX560_LAYOUT_PROBE"]], check=True, capture_output=True, text=True).stdout
    seen = 0
    for line in out.splitlines():
        name, value = line.rsplit(" ", 1)
        if name.endswith(" size"):
            record = L.RECORDS[name[:-5]]
            assert ctypes.sizeof(record) == int(value), name
        else:
            record_name, field = name.split(".")
            assert getattr(L.RECORDS[record_name], field).offset == int(value), name
        seen += 1
    assert seen == sum(1 + len(r._fields_) for r in L.RECORDS.values())


def test_windows_names_are_the_dll_exports():
    text = open(os.path.join(os.environ["QMX560_TEST_SOURCE_DIR"], "resources", "qmx560usb.def")).read()
    exports = set(re.findall(r"^\s+([A-Za-z_][\w@]*)", text.split("EXPORTS", 1)[1], re.M))
    wanted = L.windows_export_names()
    assert set(wanted) <= exports, set(wanted) - exports
    assert "_QMX560_SendCommandEx2@20" in wanted and "_QMX560_SendCommandExIrregular@32" in wanted
    for absent in ("QMX560_GetErrorText", "QMX560_SetWindowCallback", "QMX560SIM_Install"):
        assert absent not in exports
