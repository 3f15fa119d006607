# The two commands of the README: `make test` and `make demo`.
JOBS ?= $(shell nproc)

.PHONY: deps test tsan demo build-release bench fuzz package clean

deps:
	scripts/install-deps

test: deps
	cmake --preset asan
	cmake --build --preset asan -j $(JOBS)
	ctest --preset asan -j $(JOBS)

# The server's and zelweb's unit and end-to-end tests under ThreadSanitizer (build/tsan). A report ends the
# program that made it; the reports, also those of the programs the tests start, land in
# build/tsan/tsan-reports, and any report there fails the target.
tsan: deps
	cmake --preset tsan
	cmake --build --preset tsan -j $(JOBS)
	rm -f build/tsan/tsan-reports/report.*
	ctest --preset tsan -j $(JOBS)
	@if ls build/tsan/tsan-reports/report.* >/dev/null 2>&1; then \
		cat build/tsan/tsan-reports/report.*; echo "ThreadSanitizer reported the races above"; exit 1; fi

build-release: deps
	cmake --preset release
	cmake --build --preset release -j $(JOBS) --target ZelBusSim ZelServer ZelControlClient zelweb zelmqtt

demo: build-release
	scripts/demo build/release/bin

# The relay beside ser2net (scripts/bench), 1,000 clients at once beside it (--scale), each other
# way of reading a client beside the default (--self --read-by), then the browser seat with 100
# browsers (scripts/bench-web) and the MQTT gateway with 1 and 100 subscribers (scripts/bench-mqtt);
# bench/README.md has the figures.
bench:
	ZEL_WITH_BENCH=1 scripts/install-deps
	cmake --preset release
	cmake --build --preset release -j $(JOBS) --target ZelBusSim ZelServer ZelRelayBench zelweb ZelWebBench zelmqtt ZelMqttBench
	scripts/bench build/release/bin
	scripts/bench build/release/bin --scale 1000
	for way in event-loop qt-socket qt-event-loop; do scripts/bench build/release/bin --self --read-by $$way || exit 1; done
	scripts/bench-web build/release/bin
	scripts/bench-mqtt build/release/bin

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
