# SPDX-License-Identifier: GPL-3.0-or-later
# Two commands set everything up: `make run` and `make test`. Each target installs only the Debian
# packages it needs (scripts/setup.sh TIER): run builds and runs, test adds the tests' tools, bench and
# fuzz their own.
BUILD ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=

# What a target asks of setup.sh and of the build folder. TESTS and BENCH set VARNEL_BUILD_TESTS and
# VARNEL_BUILD_BENCH; left empty, a build folder keeps what it has (a new one builds neither).
TIER ?= run
TESTS ?=
BENCH ?=
build_option = $(if $(1),-D$(2)=$(1),$(if $(wildcard $(BUILD)/CMakeCache.txt),,-D$(2)=OFF))

.PHONY: all setup build samples run test sanitize fuzz bench package office-fixtures clean

all: build

setup:
	bash scripts/setup.sh $(TIER)

build: setup
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	    $(call build_option,$(TESTS),VARNEL_BUILD_TESTS) $(call build_option,$(BENCH),VARNEL_BUILD_BENCH) $(CMAKE_FLAGS)
	cmake --build $(BUILD) -j $(JOBS)

# A made-up OICQ folder to try Varnel on: samples/Oicq/12345 (git-ignored, made again each time).
samples: setup
	/usr/bin/python3 scripts/make-samples.py samples/Oicq

run: build samples
	$(BUILD)/bin/varnel

test: TIER = test
test: TESTS = ON
test: build
	cd $(BUILD) && QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j $(JOBS)

# The tests again, built with AddressSanitizer and UndefinedBehaviorSanitizer.
sanitize:
	$(MAKE) test BUILD=build-asan CMAKE_FLAGS="-DVARNEL_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug"

# libFuzzer targets (clang, ASan+UBSan): each fuzz/fuzz_NAME.cpp runs for FUZZ_SECONDS from the seeds
# in fuzz/corpus/NAME. A crash, a leak, a timeout (10 s an input) or more than 512 MB fails.
FUZZ_SECONDS ?= 60
FUZZ_BUILD ?= build-fuzz
fuzz: TIER = fuzz
fuzz: setup
	cmake -S fuzz -B $(FUZZ_BUILD) -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build $(FUZZ_BUILD) -j $(JOBS)
	set -e; for src in fuzz/fuzz_*.cpp; do \
	    target=$$(basename $$src .cpp); seeds=fuzz/corpus/$${target#fuzz_}; found=$(FUZZ_BUILD)/corpus/$$target; \
	    mkdir -p $$seeds $$found; echo "== $$target ($(FUZZ_SECONDS) s)"; \
	    LSAN_OPTIONS=suppressions=$(CURDIR)/tests/lsan.supp:print_suppressions=0 \
	    $(FUZZ_BUILD)/$$target -max_total_time=$(FUZZ_SECONDS) -rss_limit_mb=512 -timeout=10 \
	        -artifact_prefix=$(FUZZ_BUILD)/$$target- $$found $$seeds; \
	done

# The Debian packages, built in a folder of its own as a release (Debian's hardening flags, no tests,
# no benchmarks): $(PACKAGE_BUILD)/varnel-cli_<version>_<arch>.deb, the command line, and
# $(PACKAGE_BUILD)/varnel_<version>_<arch>.deb, the windows (see README.md, Install).
PACKAGE_BUILD ?= build-package
package: setup
	cmake -S . -B $(PACKAGE_BUILD) -DCMAKE_BUILD_TYPE=Release -DVARNEL_BUILD_TESTS=OFF -DVARNEL_BUILD_BENCH=OFF $(CMAKE_FLAGS)
	cmake --build $(PACKAGE_BUILD) -j $(JOBS)
	cd $(PACKAGE_BUILD) && cpack -G DEB

# Export speed against cp -r, a libgsf driver, 7-Zip and olefile on generated databases, ls,
# friends and check at 10,000 and 100,000 entries, and the painting of 1,000 friend entries (not
# part of test). The benchmark's own tools are installed here, not for the tests.
bench: TIER = bench
bench: BENCH = ON
bench: build
	QT_QPA_PLATFORM=offscreen $(BUILD)/bin/bench_paint_entries
	QT_QPA_PLATFORM=offscreen $(BUILD)/bin/bench_browser_open_filter
	/usr/bin/python3 bench/run-bench.py --build $(BUILD)

# Makes again the LibreOffice files in tests/fixtures/office (checked in; the tests never need
# LibreOffice, which this target installs).
office-fixtures:
	bash scripts/make-office-fixtures.sh

clean:
	rm -rf build build-asan build-fuzz build-package
