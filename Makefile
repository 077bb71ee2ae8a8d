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

# The Debian package: $(BUILD)/varnel_<version>_<arch>.deb (apt-get install ./$(BUILD)/varnel_*.deb).
package: build
	cd $(BUILD) && cpack -G DEB

clean:
	rm -rf build build-asan
