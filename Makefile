# make run   - build and play the game (a window when a display is there, else a scripted headless run)
# make test  - build and run every test, in a Release build and again under ASan + UBSan, then
#              the sound, music and network tests, whose threads share state, under ThreadSanitizer
# make fuzz  - build the fuzz harnesses with clang and run each for FUZZ_SECONDS
JOBS ?= $(shell nproc)
FUZZ_SECONDS ?= 60
CMAKE_FLAGS ?=

.PHONY: all deps release asan tsan run test test-release test-asan test-tsan fuzz bench clean

all: release

deps:
	@scripts/install-deps

release: deps
	cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release $(CMAKE_FLAGS)
	cmake --build build/release -j $(JOBS)

asan: deps
	cmake -S . -B build/asan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVANTOR_SANITIZE=ON $(CMAKE_FLAGS)
	cmake --build build/asan -j $(JOBS)

# Only the test programs of the sound, music and network tests (and the game's music they play)
# are built under ThreadSanitizer.
tsan: deps
	cmake -S . -B build/tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVANTOR_TSAN=ON $(CMAKE_FLAGS)
	cmake --build build/tsan -j $(JOBS) --target tests_gp2x tests_net assets

run: release
	@scripts/run-game build/release

test-release: release
	cd build/release && ctest --output-on-failure -j $(JOBS) --timeout 600

# A music decoder notes a sanitizer's report of its own in the folder VANTOR_DECODER_REPORTS names
# (the sound tests name their own); one found there fails the run.
test-asan: asan
	rm -rf build/asan/decoder-reports && mkdir -p build/asan/decoder-reports
	cd build/asan && ASAN_OPTIONS=detect_leaks=1:abort_on_error=0:halt_on_error=1 \
	  UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 VANTOR_DECODER_REPORTS=$(CURDIR)/build/asan/decoder-reports \
	  ctest --output-on-failure -j $(JOBS) --timeout 900
	@test -z "$$(ls -A build/asan/decoder-reports)" || { echo "a music decoder reported a fault (see above): $$(ls build/asan/decoder-reports)"; exit 1; }

# The suites run under ThreadSanitizer: the sound and music suites of tests/gp2x and every suite of
# tests/net. The tests run the engine in children forked from the test program, where the engine
# starts its threads: ThreadSanitizer would end such a child at its first thread (die_after_fork).
# It would also hold every process that has threads for a second at its exit (atexit_sleep_ms),
# where the music tests watch how soon a decoder ends after its program.
TSAN_TESTS = ^(DamagedSound|Sound[A-Za-z]*|Music[A-Za-z]*|DefaultPortTest|NetEngineTest|Http[A-Za-z]*Test|MultiProcessTest|Nl[A-Za-z]*Test|FloodedClientTest|IdleSessionTest|PeerLimitsTest|Session[A-Za-z]*Test|FakeHostTest|HostWireTest)\.

test-tsan: tsan
	rm -rf build/tsan/decoder-reports && mkdir -p build/tsan/decoder-reports
	cd build/tsan && TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1:die_after_fork=0:atexit_sleep_ms=0:suppressions=$(CURDIR)/tests/tsan.supp \
	  VANTOR_DECODER_REPORTS=$(CURDIR)/build/tsan/decoder-reports ctest --output-on-failure -j $(JOBS) --timeout 900 -R '$(TSAN_TESTS)'
	@test -z "$$(ls -A build/tsan/decoder-reports)" || { echo "a music decoder reported a fault (see above): $$(ls build/tsan/decoder-reports)"; exit 1; }

test: test-release test-asan test-tsan

fuzz: deps
	@scripts/run-fuzz $(FUZZ_SECONDS)

bench: deps
	@scripts/install-deps bench
	cmake -S . -B build/bench -DCMAKE_BUILD_TYPE=Release -DVANTOR_BENCH=ON $(CMAKE_FLAGS)
	cmake --build build/bench -j $(JOBS)

clean:
	rm -rf build
