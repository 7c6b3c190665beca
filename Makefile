# One word for each everyday job; the build itself lives in CMake.
#   make run    build and start Quillet (with the sample server and documents if needed)
#   make test   build and run every test
#   make bench  build and run the benchmarks
#   make package  build the Debian package
#   make sanitize the tests under AddressSanitizer+UBSan and ThreadSanitizer
#   make fuzz     each fuzz target for FUZZ_SECONDS

BUILD_DIR ?= build
CMAKE_BUILD_TYPE ?= RelWithDebInfo
JOBS ?= $(shell nproc)
FUZZ_SECONDS ?= 60

.PHONY: all deps build run test bench package sanitize fuzz clean

all: build

deps:
	@scripts/install-deps

$(BUILD_DIR)/CMakeCache.txt: | deps
	cmake -S . -B $(BUILD_DIR) -DCMAKE_BUILD_TYPE=$(CMAKE_BUILD_TYPE)

build: deps $(BUILD_DIR)/CMakeCache.txt
	cmake --build $(BUILD_DIR) --parallel $(JOBS)

run: build
	scripts/run-quillet $(BUILD_DIR)

test: build
	cd $(BUILD_DIR) && ctest --output-on-failure --parallel $(JOBS)

bench: build
	scripts/run-benchmarks $(BUILD_DIR)

package: build
	cd $(BUILD_DIR) && cpack -G DEB

sanitize: deps
	scripts/run-sanitizers $(BUILD_DIR)

fuzz: deps
	scripts/run-fuzzers $(BUILD_DIR)-fuzz $(FUZZ_SECONDS)

clean:
	rm -rf $(BUILD_DIR) $(BUILD_DIR)-asan $(BUILD_DIR)-tsan $(BUILD_DIR)-fuzz
