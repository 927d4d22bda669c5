// The descriptor cache and the sequence floors as one harvest pass (or one acceptance) sees
// them: the rows and floors it read from the store, with every write it decided applied to the
// view at once and kept pending until it is handed to the store, so that a pass decides without
// the store lock and writes in short steps. A write the store refuses is undone in the view, so
// that the view never holds what the store does not. One pass's own value; one thread.
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "base/result.h"
#include "messenger_relay_server/roster_descriptors.h"
#include "messenger_relay_store/peer_descriptors.h"

namespace messenger_relay_server::roster_descriptors {

using messenger_relay_store::PeerDescriptorWrites;

// Applies writes to the store, all or nothing; a failure as the Store refusal.
using ApplyWrites =
    std::function<base::Result<void, DescriptorRefusal>(const PeerDescriptorWrites&)>;

// Applies writes on `store` directly, for a caller that holds its lock.
ApplyWrites apply_on(RelayStore& store);

// A store failure as the Store refusal.
DescriptorRefusal store_refusal(messenger_relay_store::RelayError error);

class CacheView {
 public:
  // Every row and every floor; the Store refusal when the store cannot be read.
  static base::Result<CacheView, DescriptorRefusal> read_all(RelayStore& store);
  // Only the row and the floor of one relay.
  static base::Result<CacheView, DescriptorRefusal> read_one(RelayStore& store, base::ByteView key);

  // The greater of the stored floor and the cached seq; a stored value that is not 8 bytes is
  // refused.
  base::Result<std::optional<uint64_t>, DescriptorRefusal> floor(base::ByteView key) const;
  // Whether the floor stored for the key is exactly `seq`.
  bool floor_stored_as(base::ByteView key, uint64_t seq) const;
  const SignedRelayDescriptor* cached(base::ByteView key) const;
  // The cached descriptors in their order.
  std::vector<SignedRelayDescriptor> descriptors() const;
  size_t size() const { return live_.size(); }

  void save_floor(base::ByteView key, uint64_t seq);
  void drop(base::ByteView key);
  // Replaces the relay's descriptor; the new one stands last.
  void put(const SignedRelayDescriptor& descriptor);

  size_t pending() const { return writes_.size(); }
  // Hands the pending writes to `apply`; when it fails, they are undone in the view.
  base::Result<void, DescriptorRefusal> flush(const ApplyWrites& apply);

 private:
  CacheView() = default;
  void add_row(const messenger_relay_store::PeerDescriptorRow& row);
  void undo();

  struct Entry {
    SignedRelayDescriptor descriptor;
    bool live = true;
  };
  struct FloorWas {
    std::string meta_key;
    std::optional<base::Bytes> value;
  };
  struct RowWas {
    std::string hex;
    std::optional<size_t> entry;  // the live entry before the change, if any
  };

  std::vector<Entry> entries_;                 // in the store's order, replaced ones not live
  std::map<std::string, size_t> live_;         // key hex: its live entry
  std::map<std::string, base::Bytes> floors_;  // floor key: its stored value
  PeerDescriptorWrites writes_;                // pending
  std::vector<std::variant<FloorWas, RowWas>> undo_;  // of the pending writes, in order
};

// accept_descriptor's checks of a descriptor against its relay's anchor (the first with its
// key, or none) and its floor, and its writes, pending in the view.
base::Result<void, DescriptorRefusal> accept_into(CacheView& view, const SignedRelayDescriptor& d,
                                                  const DescriptorAnchor* anchor, uint32_t height);

}  // namespace messenger_relay_server::roster_descriptors
