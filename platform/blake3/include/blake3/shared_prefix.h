// The hashes of many short inputs that begin with the same bytes and end in tails of one length,
// as rendezvous scores are (one mailbox against every relay key of a roster): the blocks that
// every input shares are compressed once, and the rest of the inputs side by side in the SIMD
// lanes of the active backend. Each hash is the one hash() gives. Pure; any thread.
#pragma once

#include <cstddef>
#include <span>

#include "base/bytes.h"
#include "blake3/blake3.h"

namespace blake3 {

// For each i, out[i] = hash(prefix ‖ tails[i * tail_len, (i + 1) * tail_len)). `tails` holds
// out.size() tails of `tail_len` bytes each, back to back.
void hash_each_tail(base::ByteView prefix, base::ByteView tails, size_t tail_len,
                    std::span<Digest> out);

}  // namespace blake3
