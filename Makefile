# One word for each everyday job; the build itself lives in CMake.
#   make run    build and start Quillet (with the sample server and documents if needed)
#   make test   build and run every test
#   make bench  build and run the benchmarks
#   make package  build the Debian package
#   make sanitize the tests under AddressSanitizer+UBSan and ThreadSanitizer
#   make fuzz     each fuzz target for FUZZ_SECONDS
#   make fuzz-replay  each fuzz target once over its seeds
# Builds show one progress line and their log only when they fail; V=1 shows all.
# The builds are presets (CMakePresets.json): build/, build-asan/, build-tsan/,
# build-fuzz/.

BUILD_DIR ?= build
CMAKE_BUILD_TYPE ?= RelWithDebInfo
JOBS ?= $(shell nproc)
FUZZ_SECONDS ?= 60
V ?= 0
BUILD = V=$(V) scripts/build-quietly $(BUILD_DIR) $(CMAKE_BUILD_TYPE) $(JOBS)
# What `make run` starts: the program, the client library it loads, the sample server.
RUN_TARGETS = quillet qiro qiro-sample-server
# The package check runs once, before the first configure of a build folder.
FIRST_DEPS = [ -f $(BUILD_DIR)/CMakeCache.txt ] || scripts/install-deps

.PHONY: all deps build run test bench package sanitize fuzz fuzz-replay clean

all: build

deps:
	@scripts/install-deps

build:
	@$(FIRST_DEPS)
	@$(BUILD)

run:
	@$(FIRST_DEPS)
	@$(BUILD) $(RUN_TARGETS)
	@scripts/run-quillet $(BUILD_DIR)

test: build
	cd $(BUILD_DIR) && ctest --output-on-failure --parallel $(JOBS)

bench: build
	scripts/run-benchmarks $(BUILD_DIR)

package: build
	cd $(BUILD_DIR) && cpack -G DEB

# The sanitizer and fuzz builds are presets, each in its own folder; the
# package check runs before a folder's first configure.
PRESET_BUILD = @( [ -f build-$(1)/CMakeCache.txt ] || scripts/install-deps ) && V=$(V) scripts/build-quietly --preset $(1) $(JOBS)

# Any sanitizer report from any process fails the run (a CTest check after the
# other tests, tests/sanitizers/).
# Both runs go to the end, so one shows its findings even when the other fails.
sanitize:
	$(call PRESET_BUILD,asan)
	$(call PRESET_BUILD,tsan)
	@status=0; \
	ctest --preset asan --parallel $(JOBS) || status=1; \
	ctest --preset tsan --parallel $(JOBS) || status=1; \
	exit $$status

fuzz:
	$(call PRESET_BUILD,fuzz)
	scripts/run-fuzzers build-fuzz $(FUZZ_SECONDS)

fuzz-replay:
	$(call PRESET_BUILD,fuzz)
	ctest --preset fuzz --parallel $(JOBS)

clean:
	rm -rf $(BUILD_DIR) build-asan build-tsan build-fuzz
