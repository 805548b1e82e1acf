# The user's entry to the build. `make` builds into build/ (programs in build/bin,
# libraries in build/lib); `make check` installs what is missing, builds and runs
# every test; `make demo` does the same set-up and runs the demonstration.
JOBS ?= $(shell nproc 2>/dev/null || echo 2)

.PHONY: all build deps check check-debug check-asan demo install clean docs dist-windows bench fuzz

all: build

deps:
	@bash scripts/deps.sh

build/build.ninja:
	cmake --preset default

build: build/build.ninja
	cmake --build --preset default -j $(JOBS)

# Every test runs twice: in the release build, and in a debug build with the
# assertions on under AddressSanitizer and UndefinedBehaviorSanitizer.
check: deps build docs
	ctest --preset default -j $(JOBS)
	$(MAKE) check-asan
	bash fuzz/run.sh brief

# The fuzz targets (fuzz/), each for FUZZ_TIME seconds from its seed corpus;
# make check runs them briefly. Needs clang's fuzzer runtime, else it is skipped.
FUZZ_TIME ?= 600
fuzz: deps
	bash fuzz/run.sh $(FUZZ_TIME)

# The API reference pages of the public header (build/docs/api/html/index.html);
# any doxygen warning, such as an undocumented call or parameter, fails it. The
# Python package's pages (build/docs/api/python/qmx560.html) come from its
# docstrings through pydoc, offline.
PYTHON_DOC_MODULES = qmx560 qmx560.player qmx560.errors qmx560.names qmx560.testing qmx560.pytest_plugin
# Debian's python3, which has pytest (scripts/deps.sh), before another one on the path.
PYTHON_FOR_DOCS := $(shell for p in /usr/bin/python3 python3; do $$p -c 'import pytest' 2>/dev/null && { echo $$p; break; }; done)
docs:
	rm -rf build/docs/api && mkdir -p build/docs/api/python
	doxygen docs/api/Doxyfile
	@echo "pydoc -w $(PYTHON_DOC_MODULES)"
	@cd build/docs/api/python && PYTHONPATH=$(CURDIR)/python $(PYTHON_FOR_DOCS) -m pydoc -w $(PYTHON_DOC_MODULES) >/dev/null
	test -s build/docs/api/python/qmx560.html

check-debug:
	cmake --preset debug >/dev/null
	cmake --build --preset debug -j $(JOBS)
	ctest --preset debug -j $(JOBS)

check-asan:
	cmake --preset asan >/dev/null
	cmake --build --preset asan -j $(JOBS)
	ctest --preset asan -j $(JOBS)

# The demo needs the library and the client only, so a test that does not build
# cannot stop it.
demo: deps build/build.ninja
	cmake --build --preset default -j $(JOBS) --target qmx560 qmx560usb
	bash scripts/demo.sh

# Every benchmark (Google Benchmark programs and whole-process runs), then
# docs/PERFORMANCE.md and its plot from that run. make check never runs it.
bench: deps build
	bash bench/performance.sh build docs/PERFORMANCE.md

install: build
	cmake --install build

# The zip for Windows host developers (build-mingw/dist/QMX560USB-VERSION-win32.zip):
# the stripped DLL and client, both import libraries, the .def, the header, the
# README for Windows hosts and the examples (packaging/windows/).
dist-windows:
	bash packaging/windows/make_dist.sh

clean:
	rm -rf build build-debug build-asan build-mingw build-fuzz
