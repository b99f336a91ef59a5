# Set-up commands of the README. Each installs what is missing first.
BUILD ?= build
TYPE  ?= RelWithDebInfo
JOBS  ?= $(shell nproc)
CTEST_JOBS ?= $(shell nproc)

.PHONY: deps configure build test run bench asan tsan clean

deps:
	@bash scripts/deps.sh

configure: deps
	@cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=$(TYPE) $(CMAKE_ARGS) >/dev/null

build: configure
	@cmake --build $(BUILD) -j $(JOBS)

# Every test, then the threaded ones again under ThreadSanitizer (TSAN=0 skips that).
TSAN ?= 1
test: build
	@ctest --test-dir $(BUILD) --output-on-failure -j $(CTEST_JOBS) --timeout 600
ifeq ($(TSAN),1)
	@$(MAKE) --no-print-directory tsan
endif

# make run URL=https://example.org/file.iso  (downloads into the current folder)
run: build
	@test -n "$(URL)" || { echo "usage: make run URL=<address>"; exit 2; }
	@$(BUILD)/src/bin/kvd/kvd "$(URL)" $(ARGS)

bench: build
	@cmake --build $(BUILD) --target bench -j $(JOBS)

# Sanitizer builds: the threaded tests carry the label "threaded".
asan:
	@$(MAKE) --no-print-directory test TSAN=0 BUILD=build-asan TYPE=Debug CMAKE_ARGS=-DKVD_SANITIZE=address

tsan:
	@$(MAKE) --no-print-directory build BUILD=build-tsan TYPE=Debug CMAKE_ARGS=-DKVD_SANITIZE=thread
	@ctest --test-dir build-tsan --output-on-failure -j $(CTEST_JOBS) -L threaded

clean:
	rm -rf build build-asan build-tsan
