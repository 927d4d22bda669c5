# Front door. Every target sets up what it needs on a fresh Debian 12 machine.
BUILD ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=

.PHONY: deps configure build test run relay bench format clean

deps:
	@scripts/install-deps

configure: deps
	@cmake -S . -B $(BUILD) -G Ninja $(CMAKE_FLAGS) >/dev/null

build: configure
	@cmake --build $(BUILD) -j $(JOBS)

test: build
	@ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS) --timeout 600

run: build
	@for p in $(BUILD)/apps/*/tavrin-*; do [ -x "$$p" ] && "$$p" --version; done; true

relay: build
	@$(BUILD)/apps/relay-server/tavrin-relay-server $(ARGS)

bench: build
	@for b in $$(find $(BUILD)/bench -maxdepth 2 -type f -perm -u+x -name 'bench_*' | sort); do echo "== $$b"; "$$b"; done

format:
	@find platform libs apps tests bench \( -name '*.h' -o -name '*.cpp' \) -print0 | xargs -0 -r clang-format -i

clean:
	@rm -rf $(BUILD)
