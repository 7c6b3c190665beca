# One word for each everyday job; the build itself lives in CMake.
#   make run    build and start Quillet (with the sample server and documents if needed)
#   make test   build and run every test
#   make bench  build and run the benchmarks
#   make package  build the Debian package
#   make sanitize the tests under AddressSanitizer+UBSan and ThreadSanitizer
#   make fuzz     each fuzz target for FUZZ_SECONDS
#   make fuzz-replay  each fuzz target once over its seeds
# The sanitizer and fuzz builds are presets (CMakePresets.json): build-asan/,
# build-tsan/, build-fuzz/.

BUILD_DIR ?= build
CMAKE_BUILD_TYPE ?= RelWithDebInfo
JOBS ?= $(shell nproc)
FUZZ_SECONDS ?= 60

.PHONY: all deps build run test bench package sanitize fuzz fuzz-replay clean

all: build

deps:
	@scripts/install-deps

# The package check runs once, before the first configure of a build folder.
$(BUILD_DIR)/CMakeCache.txt:
	@scripts/install-deps
	cmake --preset default -B $(BUILD_DIR) -DCMAKE_BUILD_TYPE=$(CMAKE_BUILD_TYPE)

build: $(BUILD_DIR)/CMakeCache.txt
	cmake --build $(BUILD_DIR) --parallel $(JOBS)

run: build
	scripts/run-quillet $(BUILD_DIR)

test: build
	cd $(BUILD_DIR) && ctest --output-on-failure --parallel $(JOBS)

bench: build
	scripts/run-benchmarks $(BUILD_DIR)

package: build
	cd $(BUILD_DIR) && cpack -G DEB

build-asan/CMakeCache.txt build-tsan/CMakeCache.txt build-fuzz/CMakeCache.txt:
	@scripts/install-deps
	cmake --preset $(patsubst build-%/CMakeCache.txt,%,$@)

# Any sanitizer report from any process fails the run (a CTest check after the
# other tests, tests/sanitizers/).
sanitize: build-asan/CMakeCache.txt build-tsan/CMakeCache.txt
	cmake --build --preset asan --parallel $(JOBS)
	ctest --preset asan --parallel $(JOBS)
	cmake --build --preset tsan --parallel $(JOBS)
	ctest --preset tsan --parallel $(JOBS)

fuzz: build-fuzz/CMakeCache.txt
	cmake --build --preset fuzz --parallel $(JOBS)
	scripts/run-fuzzers build-fuzz $(FUZZ_SECONDS)

fuzz-replay: build-fuzz/CMakeCache.txt
	cmake --build --preset fuzz --parallel $(JOBS)
	ctest --preset fuzz --parallel $(JOBS)

clean:
	rm -rf $(BUILD_DIR) build-asan build-tsan build-fuzz
