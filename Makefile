# Entry points: make (build everything into build/), make test, make demo,
# make setup. Two CMake builds from one tree: build/arm (the image's code,
# with the arm-none-eabi toolchain) and build/host (tools, tests, fuzzers,
# benchmarks; host tools land in build/bin).

BUILD    := build
ARM_DIR  := $(BUILD)/arm
HOST_DIR := $(BUILD)/host
JOBS     ?= $(shell nproc)
CTEST_ARGS ?=
# The host compiler, of the version whose fuzzer run-time setup installs
# (named once, in scripts/packages.sh).
CLANG_VERSION := $(shell sed -n 's/^CLANG_VERSION=//p' scripts/packages.sh)

.PHONY: all build setup check-setup test demo bench clean

all: build

# check-setup names what is missing (and warns of peers of untested
# versions); setup then installs it.
check-setup:
	@scripts/check-setup.sh || $(MAKE) --no-print-directory setup

setup:
	scripts/setup.sh

# The configure steps wait for setup (order-only: a present toolchain does
# not make a configured build out of date), so that `make -jN` on a fresh
# clone never configures while setup is still installing.
$(ARM_DIR)/build.ninja: | check-setup
	cmake -S . -B $(ARM_DIR) -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-arm-none-eabi.cmake

$(HOST_DIR)/build.ninja: | check-setup
	cmake -S . -B $(HOST_DIR) -G Ninja -DCMAKE_C_COMPILER=clang-$(CLANG_VERSION) \
	      -DCMAKE_CXX_COMPILER=clang++-$(CLANG_VERSION) \
	      -DKELVO_ARM_BUILD_DIR=$(abspath $(ARM_DIR))

build: check-setup $(ARM_DIR)/build.ninja
	ninja -C $(ARM_DIR)
	$(MAKE) --no-print-directory -o check-setup $(HOST_DIR)/build.ninja
	ninja -C $(HOST_DIR)

test: build
	ctest --test-dir $(HOST_DIR) --output-on-failure -j $(JOBS) $(CTEST_ARGS)

demo: build
	python3 demo/run_demo.py

# The benchmarks' own peers (valgrind, 7zz) are installed here, not for make
# and make test.
bench: build
	@scripts/check-setup.sh bench || scripts/setup.sh bench
	python3 bench/run_benchmarks.py

clean:
	rm -rf $(ARM_DIR) $(HOST_DIR) $(BUILD)/bin
