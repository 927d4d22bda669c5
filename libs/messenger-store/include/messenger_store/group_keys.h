// The keys of the profile store's entries about groups that more than one part of the core, or
// the store's wipe, names; the entries a single part keeps are named where it keeps them, and
// those of a group itself all begin with kGroupEntriesPrefix. Every reader and writer names
// these constants, so that profiles already saved keep reading as they were written. Plain
// constants; any thread.
#pragma once

#include <string_view>

namespace messenger_store {

// The start every entry of a group's own shares.
inline constexpr std::string_view kGroupEntriesPrefix = "group_";
// The group texts' copies kept to go again ("group_copy_kept:{group}:{copy}").
inline constexpr std::string_view kKeptGroupCopyPrefix = "group_copy_kept:";
// The contact that owns a sender chain ("group_chain_owner:{group}:{slot}").
inline constexpr std::string_view kGroupChainOwnerPrefix = "group_chain_owner:";
// By a group message's id: its author, and the mark that the author's key was checked.
inline constexpr std::string_view kGroupAuthorPrefix = "gauthor:";
inline constexpr std::string_view kGroupAuthorKeyPrefix = "gauthor_key:";

// The MLS provider's entries but the identity's key pair, each MLS group's record by the group
// id in hex, the changes waiting to be sent by a 16-digit hex sequence number, and the start of
// the index of the MLS groups ("mlsgrp:index").
inline constexpr std::string_view kMlsStoreKey = "mls_store";
inline constexpr std::string_view kMlsMetaPrefix = "mlsmeta:";
inline constexpr std::string_view kMlsOutboxPrefix = "mlsout:";
inline constexpr std::string_view kMlsGroupPrefix = "mlsgrp:";

}  // namespace messenger_store
