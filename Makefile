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

RELAY_SERVER = $(BUILD)/apps/relay-server/tavrin-relay-server

# The relay on 127.0.0.1:8090 with an in-memory store, over plain HTTP, until Ctrl-C.
run: build
	@TAVRIN_RELAY_CONFIG= TAVRIN_RELAY_DB= TAVRIN_RELAY_ADDR=127.0.0.1:8090 TAVRIN_RELAY_TLS=0 \
		$(RELAY_SERVER)

# The relay as configured by ARGS (a configuration file) or the TAVRIN_RELAY_* environment;
# plain HTTP unless TAVRIN_RELAY_TLS says otherwise.
relay: build
	@TAVRIN_RELAY_TLS=$${TAVRIN_RELAY_TLS-0} $(RELAY_SERVER) $(ARGS)

bench: build
	@for b in $$(find $(BUILD)/bench -maxdepth 2 -type f -perm -u+x -name 'bench_*' | sort); do echo "== $$b"; "$$b"; done

format:
	@find platform libs apps tests bench \( -name '*.h' -o -name '*.cpp' \) -print0 | xargs -0 -r clang-format -i

clean:
	@rm -rf $(BUILD)
