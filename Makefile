# The entry points of the project. Each installs what it needs first.
BUILD      ?= build
ASAN_BUILD ?= build-asan
POSIX_BUILD ?= build-posix
VENDOR_KEY_BUILD ?= build-vendor-key
FUZZ_BUILD ?= build-fuzz
JOBS       ?= $(shell nproc)
# How long each fuzz target runs after its corpus, in seconds.
FUZZ_SECONDS ?= 30

CMAKE_SETTINGS = -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DUPDATER_WERROR=ON
# Compiled objects are kept between builds (and between CI runs on one
# machine) when ccache is there; install-deps.sh installs it.
CCACHE := $(shell command -v ccache 2>/dev/null)
ifneq ($(CCACHE),)
CMAKE_SETTINGS += -DCMAKE_C_COMPILER_LAUNCHER=$(CCACHE) -DCMAKE_CXX_COMPILER_LAUNCHER=$(CCACHE)
# A clone in another directory finds the objects of this one.
export CCACHE_BASEDIR := $(CURDIR)
export CCACHE_NOHASHDIR := true
endif

.PHONY: deps configure build test test-plain test-vendor-key test-posix test-asan fuzz demo screenshot bench clean

deps:
	bash scripts/install-deps.sh

configure: deps
	cmake -S . -B $(BUILD) $(CMAKE_SETTINGS)

build: configure
	cmake --build $(BUILD) -j $(JOBS)

# Everything CI runs, one stage after the other; the first that fails ends
# the command with its failure.
test:
	$(MAKE) test-plain
	$(MAKE) test-vendor-key
	$(MAKE) test-posix
	$(MAKE) test-asan
	$(MAKE) fuzz

# The suite as built normally.
test-plain: build
	cd $(BUILD) && ctest -j $(JOBS) --output-on-failure

# The suites that sign files, built trusting a key of the build's own as a
# vendor's build does: they skip without its private half and pass with it.
test-vendor-key: deps
	bash scripts/run-vendor-key-tests.sh $(VENDOR_KEY_BUILD) $(JOBS) $(CMAKE_SETTINGS)

# The file operations, the journal, the kills and the power losses with the
# plain POSIX file-system calls that Mac OS X's path relies on.
POSIX_TESTS = tst_fileops tst_e2e_kill tst_e2e_powerloss
test-posix: deps
	cmake -S . -B $(POSIX_BUILD) $(CMAKE_SETTINGS) -DUPDATER_POSIX_FILES=ON
	cmake --build $(POSIX_BUILD) -j $(JOBS) --target $(POSIX_TESTS) update-cli update-publish update-server
	cd $(POSIX_BUILD) && ctest -j $(JOBS) --output-on-failure \
	    -R '^(tst_fileops|tst_e2e_kill|tst_e2e_powerloss)$$'

# The same suite, and the programs it starts, built with AddressSanitizer
# and UndefinedBehaviorSanitizer; any report fails it.
test-asan: deps
	cmake -S . -B $(ASAN_BUILD) $(CMAKE_SETTINGS) -DUPDATER_SANITIZE=ON
	cmake --build $(ASAN_BUILD) -j $(JOBS)
	bash scripts/run-sanitized-tests.sh $(ASAN_BUILD) $(JOBS)

# Every fuzz target over its corpus, then for FUZZ_SECONDS each.
fuzz: deps
	cmake -S . -B $(FUZZ_BUILD) $(CMAKE_SETTINGS) -DUPDATER_FUZZ=ON \
	    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++
	cmake --build $(FUZZ_BUILD) -j $(JOBS) --target fuzzers
	bash scripts/run-fuzzers.sh $(FUZZ_BUILD) $(FUZZ_SECONDS) $(JOBS)

# Builds what the demo runs (not the tests) and runs it.
demo: configure
	cmake --build $(BUILD) -j $(JOBS) --target update-demo
	$(BUILD)/scripts/demo/update-demo

# The README's pictures of the window, taken on a virtual display.
screenshot:
	BUILD=$(BUILD) JOBS=$(JOBS) bash scripts/screenshot.sh

# Builds the updater, the vendor tools and the benchmarks (not the tests)
# and runs the comparison with the standard tools. BENCH_ARGS passes
# options on, e.g. BENCH_ARGS="--pairs 9 --only update,noop".
bench: configure
	cmake --build $(BUILD) -j $(JOBS) --target bench_update
	$(BUILD)/bench/bench_update $(BENCH_ARGS)

clean:
	rm -rf $(BUILD) $(VENDOR_KEY_BUILD) $(POSIX_BUILD) $(ASAN_BUILD) $(FUZZ_BUILD)
