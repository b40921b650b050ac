# The two commands of the README: `make run` and `make test`. Both install what is missing first.
BUILD ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=
# The folder the build reads its factory kits from; empty for <prefix>/share/Vortaki/Kits, where
# `cmake --install` puts them. `make run` installs for this user alone, without root: its build reads them
# from a folder of the user's own, where scripts/run-main puts them.
FACTORY_DIR ?=
run: FACTORY_DIR = $(if $(filter /%,$(XDG_DATA_HOME)),$(XDG_DATA_HOME),$(HOME)/.local/share)/Vortaki/Factory

.PHONY: run build-run package test-package test test-clang test-asan test-asan-ci tsan-build test-tsan stress-tsan test-rtsan fuzz-build fuzz fuzz-smoke bench deps configure build format format-check clean

deps:
	bash scripts/install-deps

configure: deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release -DVORTAKI_FACTORY_DIR="$(FACTORY_DIR)" $(CMAKE_FLAGS)

build: configure
	cmake --build $(BUILD) -j $(JOBS)

# What `make run` installs and runs, and nothing else: no tests, benchmarks or fuzz replayers.
RUN_TARGETS = Vortaki_VST3 Vortaki_LV2 Vortaki_Standalone vortaki
build-run: configure
	cmake --build $(BUILD) -j $(JOBS) --target $(RUN_TARGETS)

run: build-run
	bash scripts/run-main

test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)
	$(MAKE) test-clang format-check

# The Debian package, from a build of its own installed under /usr (where it looks for its factory kits),
# without tests or benchmarks; CPack takes its Depends from the libraries the binaries link.
PACKAGE_BUILD ?= build-package
package: deps
	cmake -S . -B $(PACKAGE_BUILD) -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr \
		-DVORTAKI_TESTS=OFF -DVORTAKI_BENCH=OFF $(CMAKE_FLAGS)
	cmake --build $(PACKAGE_BUILD) -j $(JOBS)
	rm -f $(PACKAGE_BUILD)/vortaki_*.deb
	cd $(PACKAGE_BUILD) && cpack -G DEB

# The package unpacked into a scratch root, and what it installed run from there.
test-package: package
	bash tests/package/deb-check.sh $(PACKAGE_BUILD) .

# The engine and its tests built again with clang and warnings as errors, without JUCE, so that the vector
# code stays portable; a small build of core/ and tests/engine only.
CLANG_BUILD ?= build-clang
test-clang: deps
	cmake -S . -B $(CLANG_BUILD) -DCMAKE_BUILD_TYPE=Release -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
		-DVORTAKI_ENGINE_ONLY=ON -DVORTAKI_WERROR=ON
	cmake --build $(CLANG_BUILD) -j $(JOBS)
	cd $(CLANG_BUILD) && ctest --output-on-failure -j $(JOBS)

# The same tests with AddressSanitizer and UndefinedBehaviorSanitizer, in a build of their own.
test-asan: deps
	cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVORTAKI_SANITIZE=address,undefined -DVORTAKI_BENCH=OFF
	cmake --build build-asan -j $(JOBS)
	cd build-asan && ctest --output-on-failure -j $(JOBS)

# What CI runs of that: the tests of everything that reads outside input (kit.json, WAV, the library,
# packages, state, request and instance files, the tool on hostile files, the fuzz targets' replays of
# their seeds), building only their binaries in the same build-asan/.
ASAN_CI_TARGETS = vk_kit_tests vk_library_tests vk_plugin_tests vortaki $(addprefix vk_fuzz_,$(FUZZ_TARGETS))
ASAN_CI_TESTS ?= ^(Parser|Wav|KitFolder|BuiltInKit|Hostile[A-Za-z]*|Kits|KitImport|Programs|Library|LibraryFolders|NaturalOrder|Package|JsonText|SafeJson|Parameters|Processor|Block|State|HandOver|Housekeeping|Stress|FuzzFindings|RenderTool|InstancesTool|ParamsTool|WavFileWriter)[./]|^fuzz_replay_|^vortaki_(check|library|package|hostile)_tool$$|^vortaki_import_killed$$
test-asan-ci: deps
	cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVORTAKI_SANITIZE=address,undefined -DVORTAKI_BENCH=OFF
	cmake --build build-asan -j $(JOBS) --target $(ASAN_CI_TARGETS)
	cd build-asan && ctest --output-on-failure -j $(JOBS) -R '$(ASAN_CI_TESTS)'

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

# The audio thread under clang 22's RealtimeSanitizer, in a build of its own that compiles only the
# realtime test: RTSAN_BLOCKS blocks with sizes cycling through 0 to 4096 samples while kits are installed,
# parameters moved and pads hit from other threads. Any allocation, free, lock or wait inside processBlock
# stops it with a report. The compiler's own static check of nonblocking calls is left to the run, since
# JUCE's classes carry no such marks; template bodies are parsed when used, because clang 22 rejects an
# unused constructor template in JUCE 7.0.5's AudioPluginInstance.
RTSAN_CXX ?= clang++-22
RTSAN_CC ?= clang-22
RTSAN_BLOCKS ?= 1000000
test-rtsan: deps
	cmake -S . -B build-rtsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=$(RTSAN_CC) \
		-DCMAKE_CXX_COMPILER=$(RTSAN_CXX) -DVORTAKI_SANITIZE=realtime -DVORTAKI_BENCH=OFF \
		-DCMAKE_CXX_FLAGS="-Wno-function-effects -fdelayed-template-parsing"
	cmake --build build-rtsan -j $(JOBS) --target vk_plugin_rtsan_test
	RTSAN_OPTIONS=halt_on_error=1 VORTAKI_RTSAN_BLOCKS=$(RTSAN_BLOCKS) \
		build-rtsan/tests/plugin/vk_plugin_rtsan_test --gtest_filter='Realtime.*'

# libFuzzer (clang) over every reader of outside input, in a build of its own where everything, JUCE
# included, carries the fuzzer's instrumentation, ASan and UBSan. Each target starts from its committed
# seeds (fuzz/corpus/<target>) and keeps what it finds in build-fuzz/corpus/<target>. FUZZ_RUNS executions
# for the kit parser and the WAV reader, FUZZ_OTHER_RUNS for the rest; FUZZ_SECONDS, when set, runs each
# target for that long instead (`make fuzz-smoke`, as CI does). FUZZ_JOBS processes share each target's
# corpus and its executions, for the slow targets (`make fuzz-state FUZZ_JOBS=4`).
FUZZ_TARGETS ?= kit wav library request instances state check package hydrogen sfz archive settings
FUZZ_RUNS ?= 10000000
FUZZ_OTHER_RUNS ?= 1000000
FUZZ_SECONDS ?=
FUZZ_JOBS ?= 1
FUZZ_ENV = ASAN_OPTIONS=detect_leaks=1 \
	UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1:suppressions=$(CURDIR)/fuzz/ubsan.supp
fuzz-build: deps
	CC=clang CXX=clang++ cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVORTAKI_FUZZ=ON \
		-DVORTAKI_TESTS=OFF -DVORTAKI_BENCH=OFF
	cmake --build build-fuzz -j $(JOBS) --target $(addprefix vk_fuzz_,$(FUZZ_TARGETS))

fuzz: $(addprefix fuzz-,$(FUZZ_TARGETS))

# One rule per target, so that `make -j N fuzz` runs N of them side by side. Each process logs to
# build-fuzz/fuzz-<target>-<n>.log.
fuzz-%: fuzz-build
	@mkdir -p build-fuzz/corpus/$*
	@if [ -n "$(FUZZ_SECONDS)" ]; then limit=-max_total_time=$(FUZZ_SECONDS); \
	elif [ $* = kit ] || [ $* = wav ]; then limit=-runs=$$(( $(FUZZ_RUNS) / $(FUZZ_JOBS) )); \
	else limit=-runs=$$(( $(FUZZ_OTHER_RUNS) / $(FUZZ_JOBS) )); fi; \
	echo "fuzzing $* ($$limit, $(FUZZ_JOBS) process(es))"; \
	rm -f build-fuzz/fuzz-$*-*.log; pids=; \
	for n in $$(seq $(FUZZ_JOBS)); do \
		$(FUZZ_ENV) build-fuzz/fuzz/vk_fuzz_$* build-fuzz/corpus/$* fuzz/corpus/$* $$limit \
			-malloc_limit_mb=512 -rss_limit_mb=2048 -timeout=10 -print_final_stats=1 \
			-artifact_prefix=build-fuzz/$*- > build-fuzz/fuzz-$*-$$n.log 2>&1 & pids="$$pids $$!"; \
	done; \
	n=0; failed=; for pid in $$pids; do n=$$((n + 1)); wait $$pid || failed="$$failed $$n"; done; \
	for n in $$failed; do tail -n 60 build-fuzz/fuzz-$*-$$n.log; done; [ -z "$$failed" ] || exit 1; \
	cat build-fuzz/fuzz-$*-*.log | awk '/number_of_executed_units/ { runs += $$2 } \
		/average_exec_per_sec/ { rate += $$2 } END { printf "$*: %d executions, %d per second\n", runs, rate }'

fuzz-smoke:
	$(MAKE) fuzz FUZZ_SECONDS=20

bench: build
	bash scripts/run-bench $(BUILD)

format:
	find core library plugin editor tools tests bench fuzz \( -name '*.cpp' -o -name '*.h' -o -name '*.inc' \) | xargs clang-format -i

format-check:
	find core library plugin editor tools tests bench fuzz \( -name '*.cpp' -o -name '*.h' -o -name '*.inc' \) | xargs clang-format --dry-run --Werror

clean:
	rm -rf $(BUILD)
