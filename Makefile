# Two commands set everything up: `make run` and `make test`.
BUILD ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=

.PHONY: all setup build samples run test sanitize fuzz bench package clean

all: build

setup:
	bash scripts/setup.sh

build: setup
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CMAKE_FLAGS)
	cmake --build $(BUILD) -j $(JOBS)

# A made-up OICQ folder to try Varnel on: samples/Oicq/12345 (git-ignored, made again each time).
samples: setup
	/usr/bin/python3 scripts/make-samples.py samples/Oicq

run: build samples
	$(BUILD)/bin/varnel

test: build
	cd $(BUILD) && QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j $(JOBS)

# The tests again, built with AddressSanitizer and UndefinedBehaviorSanitizer.
sanitize:
	$(MAKE) test BUILD=build-asan CMAKE_FLAGS="-DVARNEL_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug"

# libFuzzer targets (clang, ASan+UBSan): each fuzz/fuzz_NAME.cpp runs for FUZZ_SECONDS from the seeds
# in fuzz/corpus/NAME. A crash, a leak, a timeout (10 s an input) or more than 512 MB fails.
FUZZ_SECONDS ?= 60
FUZZ_BUILD ?= build-fuzz
fuzz: setup
	cmake -S fuzz -B $(FUZZ_BUILD) -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build $(FUZZ_BUILD) -j $(JOBS)
	set -e; for src in fuzz/fuzz_*.cpp; do \
	    target=$$(basename $$src .cpp); seeds=fuzz/corpus/$${target#fuzz_}; found=$(FUZZ_BUILD)/corpus/$$target; \
	    mkdir -p $$seeds $$found; echo "== $$target ($(FUZZ_SECONDS) s)"; \
	    $(FUZZ_BUILD)/$$target -max_total_time=$(FUZZ_SECONDS) -rss_limit_mb=512 -timeout=10 \
	        -artifact_prefix=$(FUZZ_BUILD)/$$target- $$found $$seeds; \
	done

# The Debian package: $(BUILD)/varnel_<version>_<arch>.deb (apt-get install ./$(BUILD)/varnel_*.deb).
package: build
	cd $(BUILD) && cpack -G DEB

# Export speed against cp -r, 7-Zip and olefile on two generated databases, and the painting of
# 1,000 friend entries (not part of test).
bench: build
	QT_QPA_PLATFORM=offscreen $(BUILD)/bin/bench_paint_entries
	QT_QPA_PLATFORM=offscreen $(BUILD)/bin/bench_browser_open_filter
	/usr/bin/python3 bench/run-bench.py --build $(BUILD)

clean:
	rm -rf build build-asan build-fuzz
