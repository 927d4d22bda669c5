/*
 * Asks a list of sources for relay descriptors over HTTP and hands the answers to the pass loop.
 * One client per source is built up front, pinned where a pin is known, and reused in every pass.
 * Each ask is sorted into body, HTTP status, refusal or transport failure, and the loop works from
 * that. One stop token serves the requests, the pauses and the loop itself.
 */
#include "messenger_app/first_contact/anchor_harvest.h"

#include <algorithm>
#include <vector>

#include "base/stoppable_pause.h"
#include "base/utf8.h"
#include "messenger_app/first_contact/harvest_passes.h"

namespace messenger_app::first_contact {
namespace {

// The start of the first body chunk as text; empty when no chunk arrives. The rest of the
// answer is dropped with the response.
std::string status_snippet(http::Response& response) {
  auto chunk = response.next_chunk();
  if (!chunk.has_value() || !*chunk) return {};
  const base::Bytes& piece = **chunk;
  std::string_view text = base::as_text(piece);
  // The cut counts bytes and can split a UTF-8 character, so the text is repaired after it, not
  // before.
  return base::lossy_utf8(text.substr(0, std::min(text.size(), kStatusSnippetBytes)));
}

}  // namespace

DescriptorAsk ask_descriptors_once(const std::optional<http::Client>& client, std::string_view base,
                                   std::stop_token stop) {
  // A source without a client is refused before any request goes out.
  if (!client) return {DescriptorAsk::Refused{std::string(kNoPinnedClient)}};
  auto response = client->send(
      http::Request{.url = std::string(base) + std::string(kDescriptorsPath)}, std::move(stop));
  if (!response) {
    return {DescriptorAsk::Transport{response.error() == http::Error::Timeout,
                                     std::string(http::display(response.error()))}};
  }
  const int status = response->status();
  if (status < 200 || status > 299)
    return {DescriptorAsk::Status{uint16_t(status), status_snippet(*response)}};
  auto body = read_capped_body(std::move(response).value(), kDescriptorBodyCap);
  if (body) return {DescriptorAsk::Body{std::move(body).value()}};
  // Told apart by its exact text: an over-size answer is a refusal, while other read failures
  // count as transport failures that are not time-outs.
  if (body.error() == kSourceBodyTooLarge) return {DescriptorAsk::Refused{std::move(body).error()}};
  return {DescriptorAsk::Transport{false, std::move(body).error()}};
}

std::optional<DescriptorHarvest> harvest_anchor_descriptors(
    const http::Client& shared, std::span<const BasePin> pins, std::span<const std::string> bases,
    const messenger_relay_client::TransportConfig& transport, const DescriptorRetry& retry,
    std::stop_token stop) {
  std::vector<std::optional<http::Client>> clients;
  clients.reserve(bases.size());
  // A client that could not be built still takes its slot, so that position i means the same
  // source in both lists.
  for (const auto& base : bases) clients.push_back(source_client(shared, pins, base, transport));
  return harvest_descriptors(
      bases, retry,
      {.ask =
           [&](size_t source) {
             return ask_descriptors_once(clients[source], bases[source], stop);
           },
       .pause = [&](std::chrono::milliseconds pause) { base::pause_unless_stopped(pause, stop); }},
      stop);
}

}  // namespace messenger_app::first_contact
