// reaches_internals.cpp - a client file that includes a header of the library's
// internals (QMX560_PROBE_HEADER): it must not compile with a client part's include
// directories (see CMakeLists.txt).
#include QMX560_PROBE_HEADER

int QMX560ClientProbe() { return 0; }
