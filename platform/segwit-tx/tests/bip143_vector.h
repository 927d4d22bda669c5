// The native P2WPKH example of the witness signature-hash standard, shared by the tests.
#pragma once

#include <string_view>

namespace segwit_tx::testing {

// The input count 02 follows the version directly, with no marker or flag byte, and both input
// scripts have length 00. Integers are little-endian: the first input's eeffffff is sequence
// 0xffffffee.
inline constexpr std::string_view kUnsignedHex =
    "0100000002fff7f7881a8099afa6940d42d1e7f6362bec38171ea3edf433541db4e4ad969f0000000000eeffffff"
    "ef51e1b804cc89d182d279655c3aa89e815b1b309fe287d9b2b55d57b90ec68a0100000000ffffffff02202cb206"
    "000000001976a9148280b37df378db99f66f85c95a783a76ac7a6d5988ac9093510d000000001976a9143bde42db"
    "ee7e4dbe6a21b2d50ce2f0167faa815988ac11000000";
// After the version come marker 00 and flag 01. Input 0 carries its signature in a 0x49-byte
// script and has witness count 00; input 1 has an empty script and a witness of two items.
inline constexpr std::string_view kSignedHex =
    "01000000000102fff7f7881a8099afa6940d42d1e7f6362bec38171ea3edf433541db4e4ad969f00000000494830"
    "450221008b9d1dc26ba6a9cb62127b02742fa9d754cd3bebf337f7a55d114c8e5cdd30be022040529b194ba3f928"
    "1a99f2b1c0a19c0489bc22ede944ccf4ecbab4cc618ef3ed01eeffffffef51e1b804cc89d182d279655c3aa89e81"
    "5b1b309fe287d9b2b55d57b90ec68a0100000000ffffffff02202cb206000000001976a9148280b37df378db99f6"
    "6f85c95a783a76ac7a6d5988ac9093510d000000001976a9143bde42dbee7e4dbe6a21b2d50ce2f0167faa815988"
    "ac000247304402203609e17b84f6a7d30c80bfa610b5b4542f32a8a0d5447a12fb1366d7f01cc44a0220573a954c"
    "4518331561406f90300e8f3358f51928d43c212a8caed02de67eebee0121025476c2e83188368da1ff3e292e7aca"
    "fcdb3566bb0ad253f62fc70f07aeee635711000000";
// Witness version 00, then a push of 0x14 = 20 bytes of key hash, 22 bytes in all.
inline constexpr std::string_view kSpentScriptHex = "00141d0f172a0ecb48aee1be1f2687d2963ae33f71a1";
inline constexpr uint64_t kSpentValue = 600000000;
inline constexpr std::string_view kPrivateKeyHex =
    "619c335025c7f4012e556c2a58b2506e30b8511b53ade95ea316fd8c3286feb9";
inline constexpr std::string_view kPublicKeyHex =
    "025476c2e83188368da1ff3e292e7acafcdb3566bb0ad253f62fc70f07aeee6357";
inline constexpr std::string_view kSighashHex =
    "c37af31116d1b27caf68aae9e3ac82f1477929014d5b917657d0eb49478cb670";
// DER of 70 bytes without the hash type. The witness in the signed form appends 01 to it, hence
// the length byte 0x47 = 71 there.
inline constexpr std::string_view kSignatureHex =
    "304402203609e17b84f6a7d30c80bfa610b5b4542f32a8a0d5447a12fb1366d7f01cc44a0220573a954c45183315"
    "61406f90300e8f3358f51928d43c212a8caed02de67eebee";

}  // namespace segwit_tx::testing
