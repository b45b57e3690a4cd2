# Entry points for operators and developers. `make run` and `make test` are the README's two
# set-up commands: each installs what is missing, builds, and does its job.
BUILD ?= build
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
CMAKE_FLAGS ?=

.PHONY: all deps build programs run sample test check-format test-gcc test-asan test-tsan bench clean install package

all: build

deps:
	@bash scripts/install-deps.sh

$(BUILD)/build.ninja: | deps
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CMAKE_FLAGS)

build: $(BUILD)/build.ninja
	cmake --build $(BUILD) -j $(JOBS)

# Only what `make run` runs: the merge, and vorkgen for the sample. The test suite is most of the
# build; `make build` and `make test` build it.
RUN_PROGRAMS = rozudida vorkgen
programs: $(BUILD)/build.ninja
	cmake --build $(BUILD) -j $(JOBS) --target $(RUN_PROGRAMS)

# A ready sample: the current database (VORK.DAT) and one to add (OTHER.DAT) that shares keys
# with it, in sample/. Existing sample data is kept; merged output from an earlier run is removed.
sample: programs
	@bash scripts/make-sample.sh $(BUILD)/bin/vorkgen sample

# On a terminal the operator answers the prompt; without one (a script, a log) the sample run
# answers Y itself, so that it runs to the end either way.
run: sample
	cd sample && if [ -t 0 ]; then ../$(BUILD)/bin/rozudida OTHER; \
	else printf Y | ../$(BUILD)/bin/rozudida OTHER; fi

# `make test` is what CI runs (.ci/run), one part after the other, each also a target of its own:
#   check-format  every C++ file as clang-format-16 lays it out, and the include rule
#   test-gcc      the whole suite, g++, assertions on (build-test/)
#   test-asan     the whole suite, clang, AddressSanitizer + UBSan, assertions on (build-asan/)
#   test-tsan     the sort, worker-pool and file-system tests, clang, ThreadSanitizer (build-tsan/)
# All build with warnings as errors, so that a warning of either compiler never lands on main.
# `make run`, `make bench` and the build/ that developers test in by hand keep NDEBUG; the tests'
# builds are directories of their own, so that their settings never leak into those.
TEST_BUILD ?= build-test
ASAN_BUILD ?= build-asan
TSAN_BUILD ?= build-tsan
CLANGXX ?= clang++
# Line tables only (-g1) instead of full debug information: a failure or a sanitizer's report still
# names file and line, and g++ builds the tests a third faster.
TEST_CMAKE = cmake -S . -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DROZUDIDA_WERROR=ON \
	-DROZUDIDA_ASSERTIONS=ON "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG" $(CMAKE_FLAGS)
CTEST = ctest --output-on-failure -j $(JOBS) --timeout 600
# A finding aborts the process, so that a child run by an end-to-end test cannot pass it off as
# one of the program's own exit statuses.
SANITIZER_ENV = ASAN_OPTIONS=abort_on_error=1:detect_leaks=1 \
	UBSAN_OPTIONS=abort_on_error=1:print_stacktrace=1 TSAN_OPTIONS=abort_on_error=1:halt_on_error=1

# The parts run in the order listed, also under make -j: each runs its build with -j $(JOBS).
.NOTPARALLEL:
test: deps check-format test-gcc test-asan test-tsan

check-format: | deps
	bash scripts/check-format.sh

test-gcc: | deps
	$(TEST_CMAKE) -B $(TEST_BUILD)
	cmake --build $(TEST_BUILD) -j $(JOBS)
	cd $(TEST_BUILD) && $(CTEST)

# The fixed fuzz run is left out: test-gcc runs it, and it is itself a clang build with ASan + UBSan.
test-asan: | deps
	$(TEST_CMAKE) -B $(ASAN_BUILD) -DCMAKE_CXX_COMPILER=$(CLANGXX) -DROZUDIDA_SANITIZE=address,undefined
	cmake --build $(ASAN_BUILD) -j $(JOBS)
	cd $(ASAN_BUILD) && $(SANITIZER_ENV) $(CTEST) -LE '^fuzz$$'

TSAN_FILE_SYSTEM_SUITES = ^(HostFileSystem|HostFileChanges|ReadOnlyFileSystem|BackgroundFlusher)\.
test-tsan: | deps
	$(TEST_CMAKE) -B $(TSAN_BUILD) -DCMAKE_CXX_COMPILER=$(CLANGXX) -DROZUDIDA_SANITIZE=thread
	cmake --build $(TSAN_BUILD) -j $(JOBS) --target sortmerge_tests platform_tests host_tests
	cd $(TSAN_BUILD) && $(SANITIZER_ENV) $(CTEST) -L '^sortmerge_tests$$'
	cd $(TSAN_BUILD) && $(SANITIZER_ENV) $(CTEST) -L '^(platform|host)_tests$$' -R '$(TSAN_FILE_SYSTEM_SUITES)'

bench: deps
	bash bench/run-all.sh

# make install [PREFIX=/usr/local] [DESTDIR=staging]: the programs, manual pages and README,
# built first (only they: rozudida_installed, not the test suite).
PREFIX ?= /usr/local
install: $(BUILD)/build.ninja
	cmake --build $(BUILD) -j $(JOBS) --target rozudida_installed
	DESTDIR="$(DESTDIR)" cmake --install $(BUILD) --prefix "$(PREFIX)"

# The Debian package, from a Release build of its own for /usr with Debian's hardening flags, of
# what it holds only (rozudida_installed, as make install), checked with lintian: any error fails
# the target.
PACKAGE_BUILD ?= build-package
package:
	@bash scripts/install-deps.sh --package
	bash scripts/make-package.sh $(PACKAGE_BUILD) $(JOBS)

clean:
	rm -rf $(BUILD) $(TEST_BUILD) $(ASAN_BUILD) $(TSAN_BUILD) sample
