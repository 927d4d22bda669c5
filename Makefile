# Front door. Every target sets up what it needs on a fresh Debian 12 machine.
BUILD ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=

.PHONY: deps configure build test install package run relay devnet devnet-run rehearsal scale bench sanitize fuzz format clean

deps:
	@scripts/install-deps

configure: deps
	@cmake -S . -B $(BUILD) -G Ninja $(CMAKE_FLAGS) >/dev/null

build: configure
	@cmake --build $(BUILD) -j $(JOBS)

# Test suites spend much of their time waiting on relays, timers and X servers: two of them to a
# core keep a small machine busy (on two cores of a busy VM, from a fresh build, the whole suite
# took 466 s at -j4 and 664 s at -j2).
TEST_JOBS ?= $(shell echo $$(( 2 * $(JOBS) )))

test: build
	@ctest --test-dir $(BUILD) --output-on-failure -j $(TEST_JOBS) --timeout 600

PREFIX ?= /usr/local
DESTDIR ?=

# The desktop program under $(PREFIX)/lib/tavrin-messenger-desktop/ with the companion relay beside
# it, a link in $(PREFIX)/bin, its desktop entry, AppStream metadata and icons; DESTDIR stages.
install: build
	@DESTDIR=$(DESTDIR) cmake --install $(BUILD) --prefix $(PREFIX) --component desktop

# The Debian packages tavrin-messenger-desktop and tavrin-relay-server, into $(BUILD)/. The
# desktop program they ship is built as a release whatever CMAKE_FLAGS say about the network.
package: build
	@cd $(BUILD) && cpack -G DEB

RELAY_SERVER = $(BUILD)/apps/relay-server/tavrin-relay-server
DESKTOP = $(BUILD)/apps/desktop/tavrin-messenger-desktop

# The desktop program's window (it needs a graphical session), with ARGS as its arguments. Only
# what it runs is built: the program with its web interface, and the relay it may start.
run: configure
	@cmake --build $(BUILD) -j $(JOBS) --target tavrin-messenger-desktop tavrin-relay-server
	@$(DESKTOP) $(ARGS)

# The relay as configured by ARGS (a configuration file) or the TAVRIN_RELAY_* environment;
# without either, on 127.0.0.1:8090 with an in-memory store. Plain HTTP unless TAVRIN_RELAY_TLS
# says otherwise; until Ctrl-C. Only the relay is built.
relay: configure
	@cmake --build $(BUILD) -j $(JOBS) --target tavrin-relay-server
	@TAVRIN_RELAY_TLS=$${TAVRIN_RELAY_TLS-0} $(RELAY_SERVER) $(ARGS)

DEVNET = $(BUILD)/apps/devnet/tavrin-devnet
DEVNET_DIR ?= $(BUILD)/devnet

# A developer network on this machine in DEVNET_DIR (keys made there at the first start): a mined
# local chain behind a chain gateway, a relay registry and three relays that join the chain's
# roster; "devnet ready" once they have, until Ctrl-C. ARGS adds options (--relays N,
# --block-secs S).
devnet: build
	@$(DEVNET) --dir $(DEVNET_DIR) $(ARGS)

# The desktop program's window on that developer network (`make devnet` running elsewhere), with
# the environment file it wrote on top of this one's. Its profiles live beside the devnet, in the
# state root of PERSON (Anna's by default; PERSON=boris for the second window), never among the
# user's.
PERSON ?= anna
devnet-run: build
	@test -f $(DEVNET_DIR)/devnet.env || { echo "no $(DEVNET_DIR)/devnet.env: start make devnet first" >&2; exit 1; }
	@echo "devnet-run: $(PERSON)'s window, state root $(abspath $(DEVNET_DIR))/people/$(PERSON)"
	@set -a && . $(abspath $(DEVNET_DIR))/devnet.env && set +a && \
	  TAVRIN_MSG_DIR=$(abspath $(DEVNET_DIR))/people/$(PERSON) $(DESKTOP) $(ARGS)

REHEARSAL = $(BUILD)/apps/rehearsal/tavrin-rehearsal
REHEARSAL_DIR ?= $(BUILD)/rehearsal

# The whole network under faults: 30 relays and 60 headless clients for 3 minutes while relays
# are killed, cut off and given a full disk; the last line counts what the relays accepted and
# what arrived. ARGS adds options (--short, --seed N, --relays N, --clients N, --secs S, ...;
# `$(REHEARSAL) --help`).
rehearsal: build
	@$(REHEARSAL) --dir $(REHEARSAL_DIR) $(ARGS)

# The relay's first harvest of a roster of 100,000 members, outside `make test`: harvest time,
# the writer's longest hold and the enqueue median during it (figures in docs/performance.md).
SCALE_MEMBERS ?= 100000
scale: build
	@TAVRIN_ROSTER_SCALE_MEMBERS=$(SCALE_MEMBERS) TAVRIN_ROSTER_SCALE_SECS=900 \
	  $(BUILD)/tests/e2e/e2e_relay_descriptor_harvest_tests --gtest_filter='RelayRosterScaleE2e.*'

bench: build
	@for b in $$(find $(BUILD)/bench -maxdepth 2 -type f -perm -u+x -name 'bench_*' | sort); do echo "== $$b"; "$$b"; done

SANITIZE_BUILD ?= build-sanitize

# The whole suite built with AddressSanitizer and UBSan (GCC), the relay and desktop programs that
# the tests start included; the first report ends the process that made it. GCC's optimiser warns
# falsely under the sanitizers, so warnings are not errors here. Leaks that the libraries under
# the window keep until exit are suppressed by scripts/lsan.supp, and scripts/ubsan.supp holds
# the one check that misfires on WebKit's code.
sanitize: deps
	@cmake -S . -B $(SANITIZE_BUILD) -G Ninja -DSANITIZE=address,undefined -DTAVRIN_WERROR=OFF \
		$(CMAKE_FLAGS) >/dev/null
	@cmake --build $(SANITIZE_BUILD) -j $(JOBS)
	@ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:detect_stack_use_after_return=0 \
		LSAN_OPTIONS=suppressions=$(CURDIR)/scripts/lsan.supp \
		UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1:suppressions=$(CURDIR)/scripts/ubsan.supp \
		ctest --test-dir $(SANITIZE_BUILD) --output-on-failure -j $(JOBS) --timeout 1200

FUZZ_BUILD ?= build-fuzz
FUZZ_SECONDS ?= 60
FUZZ_TARGETS = wire_json relay_config http_request onion_reply onion_peel relay_list inner_payloads mls_codec registration_records merkleblock proven_headers roster_coinbase roster_answers chain_payments payment_links \
	contact_links backup_file group_payloads device_linking sealed_envelope

# Each fuzz target for FUZZ_SECONDS under libFuzzer with AddressSanitizer and UBSan (clang).
# Inputs that crash land in $(FUZZ_BUILD)/artifacts/<target>/; not part of `make test`. The HTTP
# request target takes inputs up to 128 KiB, so that its real-limits mode reaches the head limit.
fuzz:
	@scripts/install-deps --fuzz
	@CC=clang-14 CXX=clang++-14 cmake -S . -B $(FUZZ_BUILD) -G Ninja -DTAVRIN_FUZZ=ON \
		-DTAVRIN_WERROR=OFF -DSANITIZE=address,undefined,fuzzer-no-link >/dev/null
	@cmake --build $(FUZZ_BUILD) -j $(JOBS) --target fuzz_targets
	@for t in $(FUZZ_TARGETS); do \
		mkdir -p $(FUZZ_BUILD)/corpus/$$t $(FUZZ_BUILD)/artifacts/$$t fuzz/regressions/$$t; \
		echo "== fuzz_$$t ($(FUZZ_SECONDS) s)"; \
		UBSAN_OPTIONS=halt_on_error=1 $(FUZZ_BUILD)/fuzz/fuzz_$$t -max_total_time=$(FUZZ_SECONDS) \
			$$(case $$t in http_request) echo -max_len=131072;; esac) \
			-artifact_prefix=$(FUZZ_BUILD)/artifacts/$$t/ -print_final_stats=1 \
			$(FUZZ_BUILD)/corpus/$$t fuzz/seeds/$$t fuzz/regressions/$$t || exit 1; \
	done

format:
	@find platform libs apps tests bench fuzz \( -name '*.h' -o -name '*.cpp' \) -print0 | xargs -0 -r clang-format -i

clean:
	@rm -rf $(BUILD)
