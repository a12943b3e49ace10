# Wraps CMake: `make demo` builds velta and runs it on a scratch copy of the
# example node directory; `make test` installs what is missing, builds
# everything and runs every test.
BUILD ?= build
DEMO_BUILD ?= build-demo
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
WERROR := $(if $(CI),ON,OFF)
CMAKE_ARGS ?=

.PHONY: all configure deps demo test asan fuzz lint package bench hardening clean

all: configure
	cmake --build $(BUILD) -j $(JOBS)

configure:
	cmake -S . -B $(BUILD) -DVELTA_WERROR=$(WERROR) $(CMAKE_ARGS)

deps:
	scripts/deps.sh

demo:
	cmake -S . -B $(DEMO_BUILD) -DVELTA_TESTS=OFF -DCMAKE_BUILD_TYPE=Release
	cmake --build $(DEMO_BUILD) -j $(JOBS) --target velta
	scripts/demo.sh $(DEMO_BUILD)/velta

test: deps all
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

# The unit and end-to-end tests built with AddressSanitizer and
# UndefinedBehaviorSanitizer.
asan: deps
	cmake -S . -B build-asan -DVELTA_SANITIZE=ON -DVELTA_WERROR=$(WERROR)
	cmake --build build-asan -j $(JOBS)
	ctest --test-dir build-asan --output-on-failure -j $(JOBS) -E '^peer[.]'

# Each fuzz target for FUZZ_SECONDS (default 60) on a copy of its corpus.
fuzz: deps
	scripts/fuzz.sh build-fuzz

lint: deps
	scripts/lint.sh

# Builds the Debian package and proves it installs and runs.
package:
	scripts/package-check.sh

bench:
	bench/run.sh

# Everything CI runs after the tests.
hardening: asan fuzz lint package

# Every build folder the targets and scripts make: the test and demo builds,
# asan, fuzz (scripts/fuzz.sh), lint (scripts/lint.sh), the package
# (scripts/package-check.sh) and the benchmark's two (bench/run.sh).
clean:
	rm -rf $(BUILD) $(DEMO_BUILD) build-asan build-fuzz build-lint build-deb \
	  build-bench build-bench-static
