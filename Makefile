# Entry points for operators and developers. `make run` and `make test` are the README's two
# set-up commands: each installs what is missing, builds, and does its job.
BUILD ?= build
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
CMAKE_FLAGS ?=

.PHONY: all deps build run sample test bench clean install package

all: build

deps:
	@bash scripts/install-deps.sh

$(BUILD)/build.ninja: | deps
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CMAKE_FLAGS)

build: $(BUILD)/build.ninja
	cmake --build $(BUILD) -j $(JOBS)

# A ready sample: the current database (VORK.DAT) and one to add (OTHER.DAT) that shares keys
# with it, in sample/. Existing sample data is kept; merged output from an earlier run is removed.
sample: build
	@bash scripts/make-sample.sh $(BUILD)/bin/vorkgen sample

# On a terminal the operator answers the prompt; without one (a script, a log) the sample run
# answers Y itself, so that it runs to the end either way.
run: sample
	cd sample && if [ -t 0 ]; then ../$(BUILD)/bin/rozudida OTHER; \
	else printf Y | ../$(BUILD)/bin/rozudida OTHER; fi

# The tests build with warnings as errors, so that a warning never lands on main.
test: | deps
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DROZUDIDA_WERROR=ON $(CMAKE_FLAGS)
	cmake --build $(BUILD) -j $(JOBS)
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS) --timeout 600

bench: deps
	bash bench/run-all.sh

# make install [PREFIX=/usr/local] [DESTDIR=staging]: the programs, manual pages and README.
PREFIX ?= /usr/local
install: build
	DESTDIR="$(DESTDIR)" cmake --install $(BUILD) --prefix "$(PREFIX)"

# The Debian package, from a Release build of its own for /usr with Debian's hardening flags,
# checked with lintian: any error fails the target.
PACKAGE_BUILD ?= build-package
package:
	@bash scripts/install-deps.sh --package
	bash scripts/make-package.sh $(PACKAGE_BUILD) $(JOBS)

clean:
	rm -rf $(BUILD) sample
