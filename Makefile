# runner: the two commands on a fresh Debian machine are `make test` and
# `make demo`; see README.md.
SHELL := /bin/bash
JOBS ?= 2
WINE_RUN := tests/wine/wine-run
WINE_PREFIX := $(CURDIR)/build/win32/wine-prefix

.PHONY: all deps native win32 test test-native test-win32 demo bench size fuzz clean

all: native win32

# Installs what is missing, when run as root; otherwise names it.
deps:
	@.ci/install-deps

native: deps
	cmake --preset native
	cmake --build build/native -j$(JOBS)

win32: deps
	cmake --preset win32
	cmake --build build/win32 -j$(JOBS)

# Every test, native and under Wine; fails if any test fails. The Wine
# tests are skipped where Wine cannot run 32-bit programs, except under
# CI=true, where that is a failure.
test: native win32
	@status=0; \
	$(MAKE) --no-print-directory test-native || status=1; \
	$(MAKE) --no-print-directory test-win32 || status=1; \
	if [ $$status = 0 ]; then echo "make test: all tests passed"; \
	else echo "make test: FAILED"; fi; \
	exit $$status

test-native:
	ctest --test-dir build/native -j$(JOBS) --output-on-failure

test-win32:
	@RUNNER_WINEPREFIX=$(WINE_PREFIX) $(WINE_RUN) --check || true
	@status=0; \
	ctest --test-dir build/win32 -j$(JOBS) --output-on-failure || status=1; \
	RUNNER_WINEPREFIX=$(WINE_PREFIX) $(WINE_RUN) --stop; \
	exit $$status

# Build a bundle and run it.
demo: native win32
	@tools/demo.sh

# Benchmarks (build/bench) and the size of runner.exe.
bench: win32
	cmake --preset bench
	cmake --build build/bench -j$(JOBS)
	@bench/image_size build/win32/bin/runner.exe

size: win32
	@bench/image_size build/win32/bin/runner.exe

# libFuzzer targets (clang), built in build/fuzz.
fuzz: deps
	cmake --preset fuzz
	cmake --build build/fuzz -j$(JOBS)
	@echo "make fuzz: fuzz targets are in build/fuzz"

clean:
	-@[ -d $(WINE_PREFIX) ] && RUNNER_WINEPREFIX=$(WINE_PREFIX) $(WINE_RUN) --stop
	rm -rf build/native build/win32 build/bench build/fuzz
