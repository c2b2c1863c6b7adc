# runner: the two commands on a fresh Debian machine are `make test` and
# `make demo`; see README.md.
SHELL := /bin/bash
JOBS ?= 2
WINE_RUN := tests/wine/wine-run
NO_WINE32 := 32-bit programs cannot run on this machine: the Wine tests run the x86-64 build of the same sources

.PHONY: all deps native win32 win64 linux32 release install package test test-native test-win32 test-win32-image test-win64 test-linux32 test-runner-i686 test-fuzz test-package demo bench size fuzz clean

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

# The same sources for x86-64 Windows: where 32-bit Wine cannot run (a
# kernel without 32-bit support), the Wine tests run this build.
win64: deps
	cmake --preset win64
	cmake --build build/win64 -j$(JOBS)

# The native targets and tests for 32-bit x86, run under qemu-i386
# (tests/emulation). The native build writes the codec streams that its
# tests check against.
linux32: deps native
	cmake --preset linux32
	cmake --build build/linux32 -j$(JOBS)

# The optimised Linux build that `make install` and the Debian package
# take; they ship the win32 build's runner.exe.
release: deps win32
	cmake --preset release
	cmake --build build/release -j$(JOBS)

# mkbundle, runner.exe, the manual page and the READMEs under PREFIX
# (bin/, share/runner/, share/man/man1/, share/doc/runner/); DESTDIR is
# honoured.
PREFIX ?= /usr/local
install: release
	DESTDIR=$(DESTDIR) cmake --install build/release --prefix $(PREFIX)

# The Debian package (build/release) and the Windows zip (build/win32), in
# build/packages.
PACKAGES := build/packages
package: release
	rm -rf $(PACKAGES)
	cd build/release && cpack -B $(CURDIR)/$(PACKAGES)
	cd build/win32 && cpack -B $(CURDIR)/$(PACKAGES)
	rm -rf $(PACKAGES)/_CPack_Packages
	@ls -l $(PACKAGES)

# Installs the Debian package, bundles with the installed mkbundle and no
# --launcher, runs that bundle (the native runner stands in for its
# launcher), renders the manual page, and removes the package again.
test-package: package native
	tests/package/deb_test.sh $(PACKAGES)/*.deb build/native

# Every test, native and under Wine, the package's test, and a short run of
# the fuzz targets; fails if any test fails. runner.exe is
# the i686 build: it is always built and its image checked. Its Wine tests
# run where Wine can run 32-bit programs; elsewhere the win64 build's Wine
# tests run instead, under 64-bit Wine. Where Wine can run neither, the Wine
# tests are skipped, except under CI=true, where that is a failure.
# The i686 code also runs under user-mode emulation wherever the kernel
# allows it (tests/emulation/i386-run): the linux32 build's tests and, where
# Wine cannot run 32-bit programs by itself, the real runner.exe under
# emulated 32-bit Wine. Where the kernel cannot, one line says so.
test: native win32
	@status=0; wine32=yes; \
	$(MAKE) --no-print-directory test-native || status=1; \
	$(MAKE) --no-print-directory test-package || status=1; \
	if CI= $(WINE_RUN) --check i386 2>/dev/null || ! CI= $(WINE_RUN) --check x86_64 2>/dev/null; then \
	  $(MAKE) --no-print-directory test-win32 || status=1; \
	else \
	  wine32=no; \
	  echo "$(NO_WINE32)"; \
	  $(MAKE) --no-print-directory test-win32-image || status=1; \
	  $(MAKE) --no-print-directory win64 || status=1; \
	  $(MAKE) --no-print-directory test-win64 || status=1; \
	fi; \
	tests/emulation/i386-run --check; \
	case $$? in \
	  0) $(MAKE) --no-print-directory test-linux32 || status=1; \
	     if [ $$wine32 = no ]; then $(MAKE) --no-print-directory test-runner-i686 || status=1; fi ;; \
	  77) ;; \
	  *) status=1 ;; \
	esac; \
	$(MAKE) --no-print-directory test-fuzz || status=1; \
	if [ $$status = 0 ]; then echo "make test: all tests passed"; \
	else echo "make test: FAILED"; fi; \
	exit $$status

test-native:
	ctest --test-dir build/native -j$(JOBS) --output-on-failure

# $(call wine_ctest,FOLDER,MACHINE): a Windows build's tests; its prefix's
# server is stopped afterwards.
define wine_ctest
@$(WINE_RUN) --check $(2) || true
@status=0; \
ctest --test-dir $(1) -j$(JOBS) --output-on-failure || status=1; \
RUNNER_WINEPREFIX=$(CURDIR)/$(1)/wine-prefix $(WINE_RUN) --stop; \
exit $$status
endef

test-win32:
	$(call wine_ctest,build/win32,i386)

# The win32 build's tests that need no Wine (runner.exe's image).
test-win32-image:
	ctest --test-dir build/win32 -j$(JOBS) --output-on-failure -LE wine

test-win64:
	$(call wine_ctest,build/win64,x86_64)

# The linux32 build's tests under qemu-i386, less those that cannot hold
# under emulation (tests/emulation/excluded-tests).
test-linux32: linux32
	tests/emulation/ctest-i386 build/linux32 -j$(JOBS) --output-on-failure

# runner.exe (i686) end to end under 32-bit Wine by emulation, beside the
# win64 build's tools (tests/wine/runner-i686).
test-runner-i686: win32 win64
	tests/emulation/i386-run tests/wine/runner-i686 build/win32 build/win64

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

# A short bounded run of every fuzz target (longer by hand:
# tests/fuzz/run.sh SECONDS).
FUZZ_SECONDS ?= 45
test-fuzz: fuzz
	tests/fuzz/run.sh $(FUZZ_SECONDS)

clean:
	-@for p in build/win32/wine-prefix build/win32/wine-prefix-wow64 build/win64/wine-prefix; do \
	  [ -d $$p ] && RUNNER_WINEPREFIX=$(CURDIR)/$$p $(WINE_RUN) --stop; done; true
	rm -rf build/native build/win32 build/win64 build/linux32 build/bench build/fuzz build/release $(PACKAGES)
