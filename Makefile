# make run   - build and play the game (a window when a display is there, else a scripted headless run)
# make test  - build and run every test, in a Release build and again under ASan + UBSan
# make fuzz  - build the fuzz harnesses with clang and run each for FUZZ_SECONDS
JOBS ?= $(shell nproc)
FUZZ_SECONDS ?= 60
CMAKE_FLAGS ?=

.PHONY: all deps release asan run test test-release test-asan fuzz bench clean

all: release

deps:
	@scripts/install-deps

release: deps
	cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release $(CMAKE_FLAGS)
	cmake --build build/release -j $(JOBS)

asan: deps
	cmake -S . -B build/asan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVANTOR_SANITIZE=ON $(CMAKE_FLAGS)
	cmake --build build/asan -j $(JOBS)

run: release
	@scripts/run-game build/release

test-release: release
	cd build/release && ctest --output-on-failure -j $(JOBS) --timeout 600

test-asan: asan
	cd build/asan && ASAN_OPTIONS=detect_leaks=1:abort_on_error=0:halt_on_error=1 \
	  UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
	  ctest --output-on-failure -j $(JOBS) --timeout 900

test: test-release test-asan

fuzz: deps
	@scripts/run-fuzz $(FUZZ_SECONDS)

bench: deps
	@scripts/install-deps bench
	cmake -S . -B build/bench -DCMAKE_BUILD_TYPE=Release -DVANTOR_BENCH=ON $(CMAKE_FLAGS)
	cmake --build build/bench -j $(JOBS)

clean:
	rm -rf build
