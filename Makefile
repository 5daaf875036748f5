# Tarnwick: build, run, test and benchmark. Every target first installs what is missing.
BUILD_DIR := build
BUILD_TYPE ?= RelWithDebInfo
WERROR := $(if $(CI),ON,OFF)
JOBS ?= $(shell nproc)

.PHONY: setup build run test bench clean

setup:
	@scripts/setup

build: setup
	@cmake -S . -B $(BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) -DTARNWICK_WERROR=$(WERROR) >/dev/null
	@cmake --build $(BUILD_DIR) -j $(JOBS)

run: build
	@scripts/run

test: build
	@ctest --test-dir $(BUILD_DIR) --output-on-failure -j $(JOBS)
	@cmake -S fuzz -B $(BUILD_DIR)/fuzz -G Ninja -DCMAKE_CXX_COMPILER=clang++ >/dev/null && cmake --build $(BUILD_DIR)/fuzz -j $(JOBS) >/dev/null && for f in $(BUILD_DIR)/fuzz/*_fuzz; do n=$$(basename $$f _fuzz); echo "fuzz: $$n for 20 s"; $$f -max_total_time=20 -artifact_prefix=$(BUILD_DIR)/fuzz/ $(BUILD_DIR)/fuzz/corpus/$$n fuzz/corpus/$$n >$(BUILD_DIR)/fuzz/$$n.log 2>&1 || { tail -n 40 $(BUILD_DIR)/fuzz/$$n.log; exit 1; }; done

bench: build
	@scripts/bench

clean:
	rm -rf $(BUILD_DIR)
