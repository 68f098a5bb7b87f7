# SPDX-License-Identifier: GPL-3.0-or-later
# make run   installs what is missing, builds, and starts the viewer on sample data
# make test  installs what is missing, builds, and runs every test
# make test-fuzz  replays the fuzz corpora, then fuzzes each target (FUZZ_SECONDS each)
BUILD      ?= build
ASAN_BUILD ?= build-asan
FUZZ_BUILD ?= build-fuzz
FUZZ_SECONDS ?= 60
JOBS       ?= $(shell nproc)
GENERATOR  := $(shell command -v ninja >/dev/null 2>&1 && echo "-G Ninja")

.PHONY: all deps configure build run test test-asan test-fuzz bench clean format

all: build

deps:
	@bash scripts/install-deps

configure: deps
	@if [ ! -f $(BUILD)/CMakeCache.txt ]; then cmake -S . -B $(BUILD) $(GENERATOR) -DCMAKE_BUILD_TYPE=RelWithDebInfo; fi

build: configure
	cmake --build $(BUILD) -j $(JOBS)

run: build
	@bash scripts/run-demo $(BUILD)

test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

# The libraries and their tests under AddressSanitizer and UndefinedBehaviorSanitizer.
test-asan: deps
	@if [ ! -f $(ASAN_BUILD)/CMakeCache.txt ]; then cmake -S . -B $(ASAN_BUILD) $(GENERATOR) -DCMAKE_BUILD_TYPE=Debug -DCORVIX_SANITIZE=ON -DCORVIX_LIBS_ONLY=ON -DCORVIX_BUILD_BENCH=OFF; fi
	cmake --build $(ASAN_BUILD) -j $(JOBS)
	cd $(ASAN_BUILD) && ASAN_OPTIONS=allocator_may_return_null=1:detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 ctest --output-on-failure -j $(JOBS) -L lib

# The libFuzzer targets (clang, both sanitizers): corpus replay, then bounded fuzzing per target.
test-fuzz: deps
	@if [ ! -f $(FUZZ_BUILD)/CMakeCache.txt ]; then CC=clang CXX=clang++ cmake -S . -B $(FUZZ_BUILD) $(GENERATOR) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCORVIX_FUZZ=ON -DCORVIX_BUILD_TESTS=OFF -DCORVIX_BUILD_BENCH=OFF; fi
	cmake --build $(FUZZ_BUILD) -j $(JOBS) --target corvix_fuzzers
	FUZZ_SECONDS=$(FUZZ_SECONDS) bash tests/fuzz/run-fuzz $(FUZZ_BUILD)

bench: build
	@bash scripts/run-bench $(BUILD)

format:
	@git ls-files '*.cpp' '*.h' '*.c' | xargs clang-format -i

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(FUZZ_BUILD)
