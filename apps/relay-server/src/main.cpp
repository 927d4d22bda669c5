// tavrin-relay-server: the relay program. An optional first argument names the configuration
// file; "--version" prints the version instead.
#include <malloc.h>

#include <cstdio>
#include <span>
#include <string_view>
#include <utility>

#include "messenger_gateway_client/release_profiles.h"
#include "startup.h"

namespace {

// Poll answers are tens of kilobytes, built on a reader thread and freed on an I/O thread. With
// glibc's default thresholds nearly every such free at the top of a thread's heap handed its
// pages back (madvise, with a TLB shootdown on every core) and the next answer faulted them in
// again: about a tenth of the relay's CPU under polls. Up to this much free memory per heap is
// kept instead, and blocks below it come from the heap rather than from mmap.
constexpr int kKeptFreeHeapBytes = 8 << 20;

void keep_freed_heap_memory() {
  (void)mallopt(M_TRIM_THRESHOLD, kKeptFreeHeapBytes);
  (void)mallopt(M_MMAP_THRESHOLD, kKeptFreeHeapBytes / 2);
}

}  // namespace

int main(int argc, char** argv) {
  keep_freed_heap_memory();
  std::span<char*> args(argv, static_cast<size_t>(argc));
  if (args.size() > 1 && std::string_view(args[1]) == "--version") {
    std::printf("tavrin-relay-server %s\n", TAVRIN_VERSION);
    return 0;
  }
  if (auto profiles = messenger_gateway_client::relay_server_release_profiles())
    messenger_gateway_client::install_chain_profiles(std::move(*profiles));
  messenger_relay_server::run_relay_server(args);
}
