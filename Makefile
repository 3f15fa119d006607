# The two commands of the README: `make test` and `make demo`.
JOBS ?= $(shell nproc)

.PHONY: deps test demo build-release bench fuzz package clean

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

# Each fuzz target for FUZZ_SECONDS over its seed corpus (fuzz/README.md).
FUZZ_SECONDS ?= 60
fuzz:
	ZEL_WITH_FUZZ=1 scripts/install-deps
	cmake --preset fuzz
	cmake --build --preset fuzz -j $(JOBS)
	fuzz/run build/fuzz $(FUZZ_SECONDS)

# The Debian package in build/release/package/, then its test (packaging/check-package).
package:
	ZEL_WITH_PACKAGE=1 scripts/install-deps
	cmake --preset release
	cmake --build --preset release -j $(JOBS) --target packagefiles
	ctest --test-dir build/release -R '^package$$' --output-on-failure

clean:
	rm -rf build
