// Harvesting relay descriptors from a list of bases (bootstrap anchors, or the sources of a
// relay list): GET "/v1/roster/descriptors" on each, over a client pinned to the base's key
// where one is known, retried in paced passes while the failure looks temporary. The harvest
// only collects and classifies answers; it never reads or trusts a descriptor. Blocking; the
// stop token ends the request or pause in flight at once.
#pragma once

#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>

#include "http/client.h"
#include "messenger_app/first_contact/descriptor_asks.h"
#include "messenger_app/first_contact/descriptor_harvest.h"
#include "messenger_app/first_contact/source_clients.h"

namespace messenger_app::first_contact {

inline constexpr std::string_view kDescriptorsPath = "/v1/roster/descriptors";
inline constexpr std::string_view kNoPinnedClient = "клиент с пином якоря не построился";
// How much of a refusing answer's first body chunk is kept.
inline constexpr size_t kStatusSnippetBytes = 256;

// One GET of the base's descriptor list: Body for a 2xx body within 8 MiB; Status with the
// start of the first body chunk as text; Transport with the failure's text and whether it was
// a time-out (never for a failed body read); Refused when there is no client, without any
// request, or for a body over the cap.
DescriptorAsk ask_descriptors_once(const std::optional<http::Client>& client, std::string_view base,
                                   std::stop_token stop = {});

// Every base asked through its source_client (built once, in base order), in at most
// `retry.attempts` passes; answers and misses in base order. Nothing when stopped.
std::optional<DescriptorHarvest> harvest_anchor_descriptors(
    const http::Client& shared, std::span<const BasePin> pins, std::span<const std::string> bases,
    const messenger_relay_client::TransportConfig& transport, const DescriptorRetry& retry,
    std::stop_token stop = {});

}  // namespace messenger_app::first_contact
