# The two commands of the README: `make run` and `make test`. Both install what is missing first.
BUILD ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=

.PHONY: run test test-clang test-asan bench deps configure build format format-check clean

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
	$(MAKE) test-clang format-check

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

bench: build
	bash scripts/run-bench $(BUILD)

format:
	find core library plugin editor tools tests bench fuzz \( -name '*.cpp' -o -name '*.h' -o -name '*.inc' \) | xargs clang-format -i

format-check:
	find core library plugin editor tools tests bench fuzz \( -name '*.cpp' -o -name '*.h' -o -name '*.inc' \) | xargs clang-format --dry-run --Werror

clean:
	rm -rf $(BUILD)
