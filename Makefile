# The two commands of the README: `make test` and `make demo`.
JOBS ?= $(shell nproc)

.PHONY: deps test demo build-release bench clean

deps:
	scripts/install-deps

test: deps
	cmake --preset asan
	cmake --build --preset asan -j $(JOBS)
	ctest --preset asan -j $(JOBS)

build-release: deps
	cmake --preset release
	cmake --build --preset release -j $(JOBS) --target ZelBusSim ZelServer ZelControlClient

demo: build-release
	scripts/demo build/release/bin

bench:
	ZEL_WITH_BENCH=1 scripts/install-deps
	cmake --preset release
	cmake --build --preset release -j $(JOBS) --target ZelBusSim ZelServer ZelRelayBench
	scripts/bench build/release/bin

clean:
	rm -rf build
