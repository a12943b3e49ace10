# Wraps CMake: `make demo` builds velta and runs it on a scratch copy of the
# example node directory; `make test` builds everything and runs every test.
# Each target first installs the Debian packages it needs and the machine
# lacks (scripts/deps.sh, through sudo when not root).
MAKEFLAGS += --no-print-directory
BUILD ?= build
DEMO_BUILD ?= build-demo
INSTALL_BUILD ?= build-install
PREFIX ?= /usr/local
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
WERROR := $(if $(CI),ON,OFF)
CMAKE_ARGS ?=
# Installing and uninstalling go through sudo when not root; sudo resets the
# environment, so DESTDIR is handed on by env.
SUDO ?= $(if $(filter 0,$(shell id -u)),,sudo)

.PHONY: all configure deps demo test asan fuzz lint package bench hardening \
        install uninstall clean \
        windows windows-test test-arch release release-check

all: configure
	cmake --build $(BUILD) -j $(JOBS)

configure:
	cmake -S . -B $(BUILD) -DVELTA_WERROR=$(WERROR) $(CMAKE_ARGS)

deps:
	scripts/deps.sh

demo:
	scripts/deps.sh build
	cmake -S . -B $(DEMO_BUILD) -DCMAKE_BUILD_TYPE=Release
	cmake --build $(DEMO_BUILD) -j $(JOBS) --target velta
	scripts/demo.sh $(DEMO_BUILD)/velta

test:
	scripts/deps.sh test
	cmake -S . -B $(BUILD) -DVELTA_WERROR=$(WERROR) -DBUILD_TESTING=ON $(CMAKE_ARGS)
	cmake --build $(BUILD) -j $(JOBS)
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)
	scripts/windows.sh test

# The unit and end-to-end tests built with AddressSanitizer and
# UndefinedBehaviorSanitizer.
asan:
	scripts/deps.sh test
	cmake -S . -B build-asan -DBUILD_TESTING=ON -DVELTA_SANITIZE=ON -DVELTA_WERROR=$(WERROR)
	cmake --build build-asan -j $(JOBS)
	ctest --test-dir build-asan --output-on-failure -j $(JOBS) -E '^peer[.]'

# Each fuzz target for FUZZ_SECONDS (default 60) on a copy of its corpus.
fuzz:
	scripts/deps.sh fuzz
	scripts/fuzz.sh build-fuzz

lint:
	scripts/deps.sh lint
	scripts/lint.sh

# Builds the Debian package, checks it with lintian and proves it installs
# and runs; then the Debian source package, built with dpkg-buildpackage,
# checked with lintian and compared with it.
package:
	scripts/deps.sh package
	scripts/package-check.sh
	scripts/debian-check.sh

# The release of the last commit in dist/: the source tarball, the Debian
# package, the Windows zip and SHA256SUMS (scripts/release.sh).
release:
	scripts/deps.sh release
	scripts/release.sh

# Two releases of the last commit, made in two clones under different
# conditions, are the same bytes; the tarball builds without git and passes
# the tests (scripts/release-check.sh).
release-check:
	scripts/deps.sh release release-check test
	scripts/release-check.sh

bench:
	scripts/deps.sh bench
	bench/run.sh

# The native Windows build (scripts/windows.sh): velta.exe and its zip, and
# its tests under Wine.
windows:
	scripts/windows.sh build

windows-test:
	scripts/windows.sh test

# velta and its unit and end-to-end tests cross-built for i386, armhf and
# arm64, the tests run under qemu-user (scripts/arch.sh).
test-arch:
	scripts/arch.sh

# Everything CI runs after the tests.
hardening: asan fuzz lint package release-check

# velta, its manual page and documents into PREFIX (honours DESTDIR).
install:
	scripts/deps.sh build
	cmake -S . -B $(INSTALL_BUILD) -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=$(PREFIX)
	cmake --build $(INSTALL_BUILD) -j $(JOBS)
	$(SUDO) env DESTDIR="$(DESTDIR)" cmake --install $(INSTALL_BUILD)

# Removes what `make install` put in place (under the same DESTDIR).
uninstall:
	$(SUDO) env DESTDIR="$(DESTDIR)" cmake -P cmake/uninstall.cmake \
	  $(INSTALL_BUILD)/install_manifest.txt

# Every build folder the targets and scripts make: the test, demo and install
# builds, asan, fuzz (scripts/fuzz.sh), lint (scripts/lint.sh), the package
# (scripts/package-check.sh), the source package's (scripts/debian-check.sh),
# the benchmark's (bench/run.sh, with the shared C++ run-time's two of
# docs/performance.md), the Windows build's two
# (scripts/windows.sh), the other architectures' (scripts/arch.sh), and
# the release's (scripts/release.sh, dist/ and scripts/release-check.sh).
# The Wine prefixes and Wine's server directory
# live in build-win; its wine server is ended first.
clean:
	-[ ! -x build-win/wine-run ] || build-win/wine-run --end
	rm -rf $(BUILD) $(DEMO_BUILD) $(INSTALL_BUILD) build-asan build-fuzz \
	  build-lint build-deb build-debian build-bench build-bench-static \
  build-bench-shared build-bench-shared-static \
	  build-win build-win-e2e build-release dist build-release-check build-arch
