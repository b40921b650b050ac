# The two commands of the README: `make run` and `make test`. Both install what is missing first.
BUILD ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=

.PHONY: run test test-asan tsan-build test-tsan stress-tsan bench deps configure build format format-check clean

deps:
	bash scripts/install-deps

configure: deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release $(CMAKE_FLAGS)

build: configure
	cmake --build $(BUILD) -j $(JOBS)

run: build
	bash scripts/run-main

test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

# The same tests with AddressSanitizer and UndefinedBehaviorSanitizer, in a build of their own.
test-asan: deps
	cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVORTAKI_SANITIZE=address,undefined -DVORTAKI_BENCH=OFF
	cmake --build build-asan -j $(JOBS)
	cd build-asan && ctest --output-on-failure -j $(JOBS)

# The processor, block, hand-over, state, housekeeping and stress tests with ThreadSanitizer, in a build of
# its own that compiles only their test binary. CI runs the stress test at its default counts.
TSAN_TESTS ?= Processor|Block|HandOver|State|Housekeeping|Stress
TSAN_ENV = TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1"
tsan-build: deps
	cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVORTAKI_SANITIZE=thread -DVORTAKI_BENCH=OFF
	cmake --build build-tsan -j $(JOBS) --target vk_plugin_tests

test-tsan: tsan-build
	cd build-tsan && $(TSAN_ENV) ctest --output-on-failure -j $(JOBS) -R '^($(TSAN_TESTS))\.'

# The threaded stress test at full size: 10^6 blocks of 64 samples, 10^4 kit installs, 10^3 state
# round trips, under ThreadSanitizer.
STRESS_BLOCKS ?= 1000000
STRESS_KITS ?= 10000
STRESS_STATES ?= 1000
stress-tsan: tsan-build
	cd build-tsan && $(TSAN_ENV) VORTAKI_STRESS_BLOCKS=$(STRESS_BLOCKS) VORTAKI_STRESS_KITS=$(STRESS_KITS) \
		VORTAKI_STRESS_STATES=$(STRESS_STATES) ./tests/plugin/vk_plugin_tests --gtest_filter='Stress.EveryThreadAtOnce'

bench: build
	bash scripts/run-bench $(BUILD)

format:
	find core library plugin editor tools tests bench fuzz \( -name '*.cpp' -o -name '*.h' \) | xargs clang-format -i

format-check:
	find core library plugin editor tools tests bench fuzz \( -name '*.cpp' -o -name '*.h' \) | xargs clang-format --dry-run --Werror

clean:
	rm -rf $(BUILD)
