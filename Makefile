# Set-up commands of the README. Each installs what is missing first.
BUILD ?= build
TYPE  ?= RelWithDebInfo
JOBS  ?= $(shell nproc)
CTEST_JOBS ?= $(shell nproc)

.PHONY: deps configure build test run bench asan tsan fuzz clean

deps:
	@bash scripts/deps.sh

configure: deps
	@cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=$(TYPE) -DKVD_WERROR=ON $(CMAKE_ARGS) >/dev/null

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

# Every fuzz target for FUZZ_SECONDS (default 600), FUZZ_JOBS at once (default 5), under
# ASan and UBSan with clang; make test runs their corpora once.
fuzz:
	@bash scripts/fuzz.sh

clean:
	rm -rf build build-asan build-tsan build-fuzz
