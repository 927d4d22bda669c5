// The test account: a fixed 64-byte seed and its keys as python3-electrum derived them at
// m/84'/1'/0'/{chain}/{index}.
#pragma once

#include <string_view>

#include "base/bytes.h"
#include "base/encoding.h"

namespace messenger_onchain_pay::testing {

// The bytes count up from 0x00 to 0x3f. The table below was derived from this seed, so changing it
// invalidates all the entries.
inline base::Bytes test_seed() {
  base::Bytes seed(64);
  for (size_t i = 0; i < seed.size(); ++i) seed[i] = static_cast<uint8_t>(i);
  return seed;
}

// Key and hash are hex without a prefix. The two addresses encode the same key hash and differ in
// network prefix and checksum.
struct AccountKey {
  uint32_t chain, index;
  std::string_view public_key, key_hash, testnet_address, regtest_address;
};

// The entries cover both chains and an index that does not follow on from the others, so a mix-up
// of chain and index shows up in a comparison.
inline constexpr AccountKey kKeys[] = {
    {0, 0, "0259d9d3f231d745f8351af0f24e93f5fc41a2fe9912c72e1b2456bb11504e655c",
     "58698f89556ab6cb369a9e1e30bb9482887e4171", "ttav1qtp5clz24d2mvkd56nc0rpwu5s2y8ust3y6svg6",
     "tavrt1qtp5clz24d2mvkd56nc0rpwu5s2y8ust3fef4pc"},
    {0, 1, "030dacad0cf82d5cf69550095d4fd1f07b1159156723b0a54544118c08c090b8ec",
     "df7c43fc5b876b979c87af37de5d4e9fc7d27f30", "ttav1qma7y8lzmsa4e08y84umauh2wnlrayles5has70",
     "tavrt1qma7y8lzmsa4e08y84umauh2wnlraylese5yfhd"},
    {1, 0, "03f62db30218616e13a422504bcf4d5655accd8f132c7dd7f618ac18d88ea5a600",
     "fd7582efdfce31ef2ad096e3a7fb1db6d4ac3aa6", "ttav1ql46c9m7lecc772ksjm3607cakm22cw4x0ncfm9",
     "tavrt1ql46c9m7lecc772ksjm3607cakm22cw4xzspsj8"},
    {0, 7, "029487d441713baddbecef418d1cafe7fd9fd32fb0d15ee83b25f419185e07b7a9",
     "a5511a061eea32d5d8ad756ea044d15a51cca55b", "ttav1q54g35ps7agedtk9dw4h2q3x3tfguef2mmjkyru",
     "tavrt1q54g35ps7agedtk9dw4h2q3x3tfguef2mk30a27"},
};

// The P2WPKH script of a key above.
inline base::Bytes script_of(uint32_t chain, uint32_t index) {
  for (const auto& k : kKeys)
    if (k.chain == chain && k.index == index) {
      // Version 0 and a push of 20 bytes, then the hash: 22 bytes in all.
      base::Bytes script{0x00, 0x14};
      base::append(script, MUST(base::from_hex(k.key_hash)));
      return script;
    }
  // A pair outside the table stops the test here, rather than letting it go on with an empty
  // script.
  base::fatal("script_of: no such test key");
}

}  // namespace messenger_onchain_pay::testing
