# One word for each everyday job; the build itself lives in CMake.
#   make run    build and start Quillet (with the sample server and documents if needed)
#   make test   build and run every test
#   make bench  build and run the benchmarks
#   make package  build the Debian package
#   make sanitize the tests under AddressSanitizer+UBSan and ThreadSanitizer
#   make fuzz     each fuzz target for FUZZ_SECONDS
# Builds show one progress line and their log only when they fail; V=1 shows all.

BUILD_DIR ?= build
CMAKE_BUILD_TYPE ?= RelWithDebInfo
JOBS ?= $(shell nproc)
FUZZ_SECONDS ?= 60
V ?= 0
BUILD = V=$(V) scripts/build-quietly $(BUILD_DIR) $(CMAKE_BUILD_TYPE) $(JOBS)
# What `make run` starts: the program, the client library it loads, the sample server.
RUN_TARGETS = quillet qiro qiro-sample-server

.PHONY: all deps build run test bench package sanitize fuzz clean

all: build

deps:
	@scripts/install-deps

build: deps
	@$(BUILD)

run: deps
	@$(BUILD) $(RUN_TARGETS)
	@scripts/run-quillet $(BUILD_DIR)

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
