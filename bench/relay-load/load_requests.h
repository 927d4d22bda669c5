// The requests of the relay load driver: its mailboxes, their owner, a fresh envelope for each
// request, and the acknowledgement of what a poll answered; the wire codec's work for them is
// compiled in load_requests.cpp alone. Shared by the driver's phases and its raw baseline; any
// thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/bytes.h"
#include "messenger_relay_protocol/mailbox.h"

namespace relay_load {

constexpr int kMailboxes = 1024;
constexpr size_t kBlobBytes = 1024;
constexpr uint64_t kMaxRequestsPerPhase = 5'000'000;
constexpr int kMaxConnections = 256;

extern const base::Bytes kOwner;

std::string mailbox_of(uint64_t i);

// The keyed disk store's phases fill and then enqueue durably into the first of the mailboxes.
constexpr int kFilledMailboxes = 64;

// A fresh envelope per request; the sender token changes too, so that no sender's upload budget
// runs out during the run.
messenger_relay_protocol::EnqueueRequest envelope_request(int connection, uint64_t i,
                                                          std::string mailbox);

// The i-th enqueue of `connection`, to a mailbox that changes with every request.
messenger_relay_protocol::EnqueueRequest enqueue_request(int connection, uint64_t i);

// Request bodies as the wire codec writes them: an envelope to `mailbox`, the i-th enqueue of
// `connection`, a durable enqueue of the mixed phase to the mailbox its even partner polls, and a
// poll of ten envelopes.
std::string envelope_body(int connection, uint64_t i, std::string mailbox);
std::string enqueue_body(int connection, uint64_t i);
// As enqueue_body, to one of the first kFilledMailboxes mailboxes.
std::string filled_enqueue_body(int connection, uint64_t i);
std::string partner_body(int connection, uint64_t i);
std::string poll_body(int connection, uint64_t i);
// A poll of ten envelopes from `mailbox`.
std::string mailbox_poll_body(std::string mailbox);
// The acknowledgement of the page a poll of `mailbox` answered: its envelope ids, or the id
// "none" when the answer is not a page; nothing when the page is empty (the wait ran out).
std::optional<std::string> ack_body(std::string mailbox, std::string_view polled);
// The first publication of a prekey bundle of `mailbox`, which registers it.
std::string prekey_publication_body(std::string mailbox);

// The registration phase's mailboxes, apart from the others, and a publication of one of them as
// a client makes it: a signed prekey, its signature and kRegistrationPrekeys one-time prekeys, at
// `generation` (a higher one replaces the pool).
constexpr size_t kRegistrationPrekeys = 100;
std::string registered_mailbox(uint64_t n);
std::string registration_body(uint64_t n, uint32_t generation);

}  // namespace relay_load
