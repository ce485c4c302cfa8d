# The two entry points of the project. Both install what they need first.
BUILD ?= build
JOBS  ?= $(shell nproc)

.PHONY: deps configure build test demo screenshot bench clean

deps:
	bash scripts/install-deps.sh

configure: deps
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DUPDATER_WERROR=ON

build: configure
	cmake --build $(BUILD) -j $(JOBS)

test: build
	cd $(BUILD) && ctest -j $(JOBS) --output-on-failure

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
	rm -rf $(BUILD)
