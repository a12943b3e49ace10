# Wraps CMake: `make demo` builds velta and runs it on a scratch copy of the
# example node directory; `make test` builds everything and runs every test.
BUILD ?= build
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
WERROR := $(if $(CI),ON,OFF)
CMAKE_ARGS ?=

.PHONY: all configure demo test clean

all: configure
	cmake --build $(BUILD) -j $(JOBS)

configure:
	cmake -S . -B $(BUILD) -DVELTA_WERROR=$(WERROR) $(CMAKE_ARGS)

demo: configure
	cmake --build $(BUILD) -j $(JOBS) --target velta
	scripts/demo.sh $(BUILD)/velta

test: all
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

clean:
	rm -rf $(BUILD)
