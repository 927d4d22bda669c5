// The key-value table `security_state` of a profile database: single and batch reads,
// writes, prefix deletion and bounded collections trimmed to their newest keys. Each call
// runs on the handle's thread, inside the caller's transaction when one is open.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/bytes.h"
#include "messenger_store/encrypted_db.h"

namespace messenger_store {

// The trimming limits of the bounded collections in use.
inline constexpr int64_t kBoundedCollectionKeep = 16384;
inline constexpr int64_t kRelayTermsKeep = 256;

// The value of `key`, or nothing when it is absent, not a blob, or cannot be read: read
// failures are dropped. Code that creates a value when absent must use read_blob instead.
std::optional<base::Bytes> get_blob(EncryptedDb& db, std::string_view key);
// As get_blob, but a failed read is Db rather than "absent".
Result<std::optional<base::Bytes>> read_blob(EncryptedDb& db, std::string_view key);

// The value of `key` as UTF-8 text: the empty text when get_blob finds nothing or the value is
// not well-formed UTF-8.
std::string get_text(EncryptedDb& db, std::string_view key);
// A value read as get_text reads it: the text when it is well-formed UTF-8, else empty.
std::string utf8_text(base::ByteView value);
// The text of `key` among values read in a batch (get_blobs), as get_text would read it.
std::string text_in(const std::map<std::string, base::Bytes>& values, const std::string& key);

// Writes or replaces `key`; the key becomes the newest of the table.
Result<void> put_blob(EncryptedDb& db, std::string_view key, base::ByteView value);

// Removes `key`; an absent key is no error.
Result<void> delete_blob(EncryptedDb& db, std::string_view key);

// The values of those `keys` that are present, at most 500 keys per statement.
Result<std::map<std::string, base::Bytes>> get_blobs(EncryptedDb& db,
                                                     std::span<const std::string> keys);

// The keys that begin with `prefix`, in ascending byte order; an empty prefix lists nothing.
Result<std::vector<std::string>> keys_with_prefix(EncryptedDb& db, std::string_view prefix);
// The blob values of the keys that begin with `prefix`, by key; an empty prefix reads nothing.
Result<std::map<std::string, base::Bytes>> blobs_with_prefix(EncryptedDb& db,
                                                             std::string_view prefix);

// Deletes the keys that begin with `prefix`; an empty prefix deletes nothing. Returns the
// number deleted.
Result<uint64_t> delete_blobs_with_prefix(EncryptedDb& db, std::string_view prefix);

// Writes `key` (which must begin with the non-empty `prefix`, or be it), then, when `keep` is
// positive, deletes all but the `keep` newest keys of the prefix. A key outside its prefix is
// refused with Db before anything is written.
Result<void> put_bounded_value(EncryptedDb& db, std::string_view prefix, std::string_view key,
                               base::ByteView value, int64_t keep);
// put_bounded_value with the one-byte value "1".
Result<void> put_bounded_marker(EncryptedDb& db, std::string_view prefix, std::string_view key,
                                int64_t keep);
// Writes `key` with the value "1", then, when `keep` is positive, keeps only the `keep`
// newest keys that begin with "skip:" in any case of its letters.
Result<void> put_skip_marker(EncryptedDb& db, std::string_view key, int64_t keep);

}  // namespace messenger_store
