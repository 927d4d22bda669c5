// The attachment descriptor payload: the magic "\0TATT01\0" followed by the descriptor's
// compact JSON, members in declared order. Plain record, a pure writer and reader; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/bytes.h"
#include "core_protocol/attachment/types.h"
#include "json/codec.h"

namespace messenger_app::messaging {

inline constexpr std::string_view kAttachmentMagic{"\0TATT01\0", 8};

// Unknown members are skipped on reading; "chunks" may be missing or null.
struct AttachmentDescriptor {
  static constexpr std::string_view kJsonName = "AttachmentDescriptor";
  std::string blob_id;
  uint64_t size = 0;
  std::string hash;
  base::Bytes nonce;
  base::Bytes key;
  std::string filename;
  std::string mime;
  std::optional<core_protocol::attachment::types::AttachmentChunkManifest> chunks;

  template <class V>
  void fields(V& v) {
    v("blob_id", blob_id);
    v("size", size);
    v("hash", hash);
    v("nonce", nonce);
    v("key", key);
    v("filename", filename);
    v("mime", mime);
    v("chunks", chunks, wire_json::omit_when_absent);
  }
  bool operator==(const AttachmentDescriptor&) const = default;
};

// The magic and the descriptor's JSON ("chunks" left out when there is none).
base::Bytes attachment_plaintext(const AttachmentDescriptor& descriptor);
// The descriptor, or nothing for a payload without the magic or whose rest is not one
// descriptor object (white space may follow it).
std::optional<AttachmentDescriptor> parse_attachment(base::ByteView payload);

}  // namespace messenger_app::messaging
