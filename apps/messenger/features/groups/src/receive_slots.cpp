/*
 * Derives the store keys for a group's chain records, and reads and writes the bindings and
 * recovery checkpoints kept under them. A slot names one sender's chain, and pair_hash folds group
 * and slot into one key. recover_chain offers a chain that starts at a stored checkpoint when a
 * message lies beyond the current one; discard_spent_checkpoint empties the checkpoint once a
 * message reaches it. Recovery has to run first, since it reads what the discard clears.
 */
#include "messenger_app/groups/receive_slots.h"

#include <algorithm>

#include "base/encoding.h"
#include "blake3/blake3.h"
#include "json/writer.h"
#include "messenger_store/group_keys.h"
#include "messenger_store/kv.h"

namespace messenger_app::groups::v2 {

namespace {

using messaging::MessagingError;
using messenger_store::EncryptedDb;
namespace gsk = core_crypto::group_sender_key;

constexpr std::string_view kPreviousGeneration = ":previous";

}  // namespace

// JSON quoting keeps the border between the two parts: "a" with "bc" gives ["a","bc"] and "ab"
// with "c" gives ["ab","c"], where plain joining would give abc for both.
std::string pair_text(std::string_view a, std::string_view b) {
  wire_json::Writer w;
  w.begin_array();
  w.string(a);
  w.comma();
  w.string(b);
  w.end_array();
  return w.take();
}

std::string pair_hash(std::string_view a, std::string_view b) {
  const blake3::Digest digest = blake3::hash(base::as_bytes(pair_text(a, b)));
  return base::to_hex(digest);
}

std::string receive_slot(std::string_view sender_mailbox, std::string_view ed25519_b64) {
  return "v2:" + pair_hash(sender_mailbox, ed25519_b64);
}

// The suffixed slot hashes to a binding key of its own, so records filed under it do not replace
// the current ones.
std::string previous_generation_slot(std::string_view slot) {
  std::string previous(slot);
  previous += kPreviousGeneration;
  return previous;
}

std::string binding_key(std::string_view group_id, std::string_view slot) {
  return "group_v2:" + pair_hash(group_id, slot);
}

std::string checkpoint_key(std::string_view group_id, std::string_view slot) {
  return "group_checkpoint:" + binding_key(group_id, slot);
}

std::string chain_owner_key(std::string_view group_id, std::string_view slot) {
  std::string key(messenger_store::kGroupChainOwnerPrefix);
  key += group_id;
  key += ':';
  key += slot;
  return key;
}

messaging::Result<std::optional<ChainBinding>> binding(EncryptedDb& db, std::string_view group_id,
                                                       std::string_view slot) {
  auto stored = TRY(messenger_store::read_blob(db, binding_key(group_id, slot)));
  if (!stored) return std::optional<ChainBinding>();
  auto parsed = read_record<ChainBinding>(*stored);
  // A binding that is present but unreadable is a failure, not an absence; otherwise
  // ensure_my_send_chain would take it for missing and start a new chain.
  if (!parsed) return base::fail(MessagingError::Kind::Crypto);
  return parsed;
}

messaging::Result<void> put_binding(EncryptedDb& db, std::string_view group_id,
                                    std::string_view slot, const ChainBinding& binding) {
  TRY(messenger_store::put_blob(db, binding_key(group_id, slot),
                                base::as_bytes(wire_json::to_json(binding))));
  return base::ok();
}

messaging::Result<std::optional<GroupDist>> recovery_checkpoint(EncryptedDb& db,
                                                                std::string_view group_id,
                                                                std::string_view slot) {
  auto stored = TRY(messenger_store::read_blob(db, checkpoint_key(group_id, slot)));
  // An empty blob is what discard_spent_checkpoint leaves behind, so it reads as no checkpoint.
  if (!stored || stored->empty()) return std::optional<GroupDist>();
  auto parsed = read_record<GroupDist>(*stored);
  if (!parsed) return base::fail(MessagingError::Kind::Store);
  return parsed;
}

// The checkpoint must carry the message's generation and signer, and lie ahead of the chain but
// not past the message. With the chain at 120 and the checkpoint at 500, message 510 gets a chain
// at 500 if the window spans at least 10, and message 499 gets nothing. The store is left as it
// was.
messaging::Result<std::optional<gsk::SenderChain>> recover_chain(EncryptedDb& db,
                                                                 const GroupMsg& message,
                                                                 std::string_view slot,
                                                                 const gsk::SenderChain& chain) {
  auto checkpoint = TRY(recovery_checkpoint(db, message.group_id, slot));
  if (!checkpoint) return std::optional<gsk::SenderChain>();
  const uint32_t from = checkpoint->iteration;
  // The window's end in 64 bits, so that a checkpoint near 2^32 cannot wrap around.
  const bool usable = checkpoint->binding.generation == message.generation &&
                      checkpoint->binding.identity.ed25519_b64 == message.signer &&
                      from > chain.iteration && message.index >= from &&
                      uint64_t(message.index) <= uint64_t(from) + kCheckpointWindow;
  if (!usable) return std::optional<gsk::SenderChain>();
  // copy_n below reads kKeySize bytes whatever the stored length, so the length is checked first.
  if (checkpoint->chain_key.size() != gsk::kKeySize)
    return base::fail(MessagingError::Kind::Crypto);
  gsk::SenderChain recovered{.iteration = from};
  std::copy_n(checkpoint->chain_key.data(), gsk::kKeySize, recovered.chain_key.span().begin());
  return std::optional<gsk::SenderChain>(std::move(recovered));
}

messaging::Result<void> discard_spent_checkpoint(EncryptedDb& db, const GroupMsg& message,
                                                 std::string_view slot) {
  auto checkpoint = TRY(recovery_checkpoint(db, message.group_id, slot));
  // With the checkpoint at 500, message 499 leaves it in place and message 500 clears it.
  if (!checkpoint || message.index < checkpoint->iteration) return base::ok();
  TRY(messenger_store::put_blob(db, checkpoint_key(message.group_id, slot), {}));
  return base::ok();
}

}  // namespace messenger_app::groups::v2
