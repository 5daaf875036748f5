# Tarnwick: build, run, test and benchmark. Every target but `format` and `clean` first installs
# what is missing.
BUILD_DIR := build
ASAN_DIR := build-asan
BUILD_TYPE ?= RelWithDebInfo
WERROR := $(if $(CI),ON,OFF)
JOBS ?= $(shell nproc)
# Both builds compile the test programs alike, and through ccache the sanitizer build takes their
# objects from the default build. The cache is this checkout's own unless CCACHE_DIR names one.
export CCACHE_DIR ?= $(CURDIR)/build-ccache
export CCACHE_BASEDIR ?= $(CURDIR)
export CCACHE_NOHASHDIR ?= 1
CMAKE_FLAGS := -G Ninja -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) -DTARNWICK_WERROR=$(WERROR) \
  -DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache

.PHONY: setup build run test package build-asan check-asan bench bench-smoke lint format clean

setup:
	@scripts/setup

build: setup
	@cmake -S . -B $(BUILD_DIR) $(CMAKE_FLAGS) >/dev/null
	@cmake --build $(BUILD_DIR) -j $(JOBS)

run: build
	@scripts/run

test: build
	@ctest --test-dir $(BUILD_DIR) --output-on-failure -j $(JOBS)

# build/velmora_0.1.0_<arch>.deb, from the default build.
package: build
	@cmake --build $(BUILD_DIR) --target package

# The unit and cross-process tests again, built with the address and undefined-behaviour
# sanitizers in a build directory of their own.
build-asan: setup
	@cmake -S . -B $(ASAN_DIR) $(CMAKE_FLAGS) -DTARNWICK_SANITIZE=ON >/dev/null
	@cmake --build $(ASAN_DIR) -j $(JOBS)

check-asan: build-asan
	@ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
	  LSAN_OPTIONS=suppressions=$(CURDIR)/scripts/lsan-suppressions.txt \
	  ctest --test-dir $(ASAN_DIR) --output-on-failure -j $(JOBS)

bench: build
	@scripts/bench

# Every benchmark for a moment, so that one that no longer runs is seen; fails only on that.
bench-smoke: build
	@scripts/bench --smoke

# clang-format's layout, clang-tidy, ESLint and Prettier; `make format` applies both layouts.
lint: build
	@scripts/lint

format:
	@scripts/format

clean:
	rm -rf $(BUILD_DIR) $(ASAN_DIR) build-ccache
