# Wraps CMake: `make demo` builds velta and runs it on a scratch copy of the
# example node directory; `make test` installs what is missing, builds
# everything and runs every test.
BUILD ?= build
DEMO_BUILD ?= build-demo
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
WERROR := $(if $(CI),ON,OFF)
CMAKE_ARGS ?=

.PHONY: all configure deps demo test clean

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

clean:
	rm -rf $(BUILD) $(DEMO_BUILD)
