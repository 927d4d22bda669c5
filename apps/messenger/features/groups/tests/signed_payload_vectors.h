// Group payloads signed by an independent Ed25519 implementation (Python's `cryptography`)
// with the device key of seed 32 x 0x40 (Curve25519 secret 32 x 0x41), frozen here. The texts
// were written by Python's json module; the variants reorder keys, add whitespace and keys
// that no field names.
#pragma once

#include <string_view>

namespace messenger_app::groups::vectors {

// Standard base64 without padding: 32 bytes take 43 characters. The same text stands as signer,
// controller and identity in the payloads below, so another device key would mean making all the
// signatures anew.
constexpr std::string_view kDeviceEd25519 =
    "Z3p02WTkqE/6UCWotVN7XEo3rW0UboVHg6xzRoSiB8Q";
// Takes no part in checking signatures, but it is signed content wherever an identity is written
// out, as in the control's author keys.
constexpr std::string_view kDeviceCurve25519 =
    "ehpOcJvwhaxJSroEabmx7aCrH3ixaqu3n/7akGI+hSI";
// The key order is the one the writer must produce, since a test compares the entire text. The
// signature inside covers the binary field layout, not this JSON, which is why the variants below
// can repeat it. Literals are cut at a fixed width, even inside a number ("16" then "9" is 169),
// so the breaks mean nothing. The mailbox is Cyrillic in UTF-8, written as byte escapes.
constexpr std::string_view kMessage =
    "{\"version\":2,\"signer\":\"Z3p02WTkqE/6UCWotVN7XEo3rW0UboVHg6xzR"
    "oSiB8Q\",\"generation\":[160,161,162,163,164,165,166,167,168,16"
    "9,170,171,172,173,174,175,176,177,178,179,180,181,182,183,18"
    "4,185,186,187,188,189,190,191],\"signature\":\"y1jHmZounknTyS7w"
    "4xnPc12HOn1f167ajZwWKPs8H8xGvzXM89ZrSLyKgsj1Cmn84IbYJ6cXxDPd"
    "WgAuoVDXBA\",\"group_id\":\"grp-1\",\"sender_mailbox\":\"\xd0\xbc\xd0\xb1-\xd0\xb0\xd0\xbb\xd0\xb8"
    "\xd1\x81\xd0\xb0\",\"index\":7,\"ct\":\"AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGx"
    "wd\"}";
// The keys of kMessage in exactly reversed order, with equal values. The version comes last, so a
// reader that had to see it before the other fields would fail here.
constexpr std::string_view kMessageReordered =
    "{\"ct\":\"AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwd\",\"index\":7,\""
    "sender_mailbox\":\"\xd0\xbc\xd0\xb1-\xd0\xb0\xd0\xbb\xd0\xb8\xd1\x81\xd0\xb0\",\"group_id\":\"grp-1\",\"signat"
    "ure\":\"y1jHmZounknTyS7w4xnPc12HOn1f167ajZwWKPs8H8xGvzXM89ZrSL"
    "yKgsj1Cmn84IbYJ6cXxDPdWgAuoVDXBA\",\"generation\":[160,161,162,"
    "163,164,165,166,167,168,169,170,171,172,173,174,175,176,177,"
    "178,179,180,181,182,183,184,185,186,187,188,189,190,191],\"si"
    "gner\":\"Z3p02WTkqE/6UCWotVN7XEo3rW0UboVHg6xzRoSiB8Q\",\"version"
    "\":2}";
// The order of kMessage with CRLF line ends and tabs. The literal is closed and reopened before
// each number because a hex escape in C++ takes in all the hex digits after it: "\x09160" would be
// read as one escape, not as a tab and 160. Keep those breaks when editing.
constexpr std::string_view kMessageSpaced =
    "{\x0d\x0a\x09\"version\": 2,\x0d\x0a\x09\"signer\": \"Z3p02WTkqE/6UCWotVN7XEo3rW0Ub"
    "oVHg6xzRoSiB8Q\",\x0d\x0a\x09\"generation\": [\x0d\x0a\x09\x09" "160,\x0d\x0a\x09\x09" "161,\x0d\x0a\x09\x09" "162,\x0d\x0a"
    "\x09\x09" "163,\x0d\x0a\x09\x09" "164,\x0d\x0a\x09\x09" "165,\x0d\x0a\x09\x09" "166,\x0d\x0a\x09\x09" "167,\x0d\x0a\x09\x09" "168,\x0d\x0a\x09\x09" "169,\x0d\x0a\x09\x09" "17"
    "0,\x0d\x0a\x09\x09" "171,\x0d\x0a\x09\x09" "172,\x0d\x0a\x09\x09" "173,\x0d\x0a\x09\x09" "174,\x0d\x0a\x09\x09" "175,\x0d\x0a\x09\x09" "176,\x0d\x0a\x09\x09" "177,\x0d\x0a"
    "\x09\x09" "178,\x0d\x0a\x09\x09" "179,\x0d\x0a\x09\x09" "180,\x0d\x0a\x09\x09" "181,\x0d\x0a\x09\x09" "182,\x0d\x0a\x09\x09" "183,\x0d\x0a\x09\x09" "184,\x0d\x0a\x09\x09" "18"
    "5,\x0d\x0a\x09\x09" "186,\x0d\x0a\x09\x09" "187,\x0d\x0a\x09\x09" "188,\x0d\x0a\x09\x09" "189,\x0d\x0a\x09\x09" "190,\x0d\x0a\x09\x09" "191\x0d\x0a\x09],\x0d\x0a\x09\"si"
    "gnature\": \"y1jHmZounknTyS7w4xnPc12HOn1f167ajZwWKPs8H8xGvzXM8"
    "9ZrSLyKgsj1Cmn84IbYJ6cXxDPdWgAuoVDXBA\",\x0d\x0a\x09\"group_id\": \"grp-1"
    "\",\x0d\x0a\x09\"sender_mailbox\": \"\xd0\xbc\xd0\xb1-\xd0\xb0\xd0\xbb\xd0\xb8\xd1\x81\xd0\xb0\",\x0d\x0a\x09\"index\": 7,\x0d\x0a\x09\"c"
    "t\": \"AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwd\"\x0d\x0a}";
// Unknown keys stand at both ends. The first holds an array with a nested object and a null, so
// the reader must skip a whole value of any depth before it reaches the first known field.
constexpr std::string_view kMessageExtraKeys =
    "{\"zz\":[{\"a\":[1,{\"b\":null}]},\"x\"],\"version\":2,\"signer\":\"Z3p02"
    "WTkqE/6UCWotVN7XEo3rW0UboVHg6xzRoSiB8Q\",\"generation\":[160,16"
    "1,162,163,164,165,166,167,168,169,170,171,172,173,174,175,17"
    "6,177,178,179,180,181,182,183,184,185,186,187,188,189,190,19"
    "1],\"signature\":\"y1jHmZounknTyS7w4xnPc12HOn1f167ajZwWKPs8H8xG"
    "vzXM89ZrSLyKgsj1Cmn84IbYJ6cXxDPdWgAuoVDXBA\",\"group_id\":\"grp-"
    "1\",\"sender_mailbox\":\"\xd0\xbc\xd0\xb1-\xd0\xb0\xd0\xbb\xd0\xb8\xd1\x81\xd0\xb0\",\"index\":7,\"ct\":\"AAECAw"
    "QFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwd\",\"note\":\"ignored\"}";
// Sixty-four signature bytes take 86 base64 characters; here the two "=" that fill the last group
// are present. Both spellings must lead to the same signature when a message is received, while
// the writer leaves the padding out.
constexpr std::string_view kMessagePaddedSignature =
    "{\"version\":2,\"signer\":\"Z3p02WTkqE/6UCWotVN7XEo3rW0UboVHg6xzR"
    "oSiB8Q\",\"generation\":[160,161,162,163,164,165,166,167,168,16"
    "9,170,171,172,173,174,175,176,177,178,179,180,181,182,183,18"
    "4,185,186,187,188,189,190,191],\"signature\":\"y1jHmZounknTyS7w"
    "4xnPc12HOn1f167ajZwWKPs8H8xGvzXM89ZrSLyKgsj1Cmn84IbYJ6cXxDPd"
    "WgAuoVDXBA==\",\"group_id\":\"grp-1\",\"sender_mailbox\":\"\xd0\xbc\xd0\xb1-\xd0\xb0\xd0\xbb"
    "\xd0\xb8\xd1\x81\xd0\xb0\",\"index\":7,\"ct\":\"AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBka"
    "Gxwd\"}";
// Gathers the characters on which JSON writers differ: quote, backslash, slash, newline, tab,
// 0x7f, and control characters with and without a short escape. It holds no zero byte, which would
// end the view early, as its length is found from the terminator.
constexpr std::string_view kControlName =
    "\xd0\x94\xd1\x80\xd1\x83\xd0\xb7\xd1\x8c\xd1\x8f \"\xd0\xba\xd0\xbb\xd1\x83\xd0\xb1\"\x0a\xd0\xb2\xd1\x82\xd0\xbe\xd1\x80\xd0\xb0\xd1\x8f\x09\xd1\x81\xd1\x82\xd1\x80\xd0\xbe\xd0\xba\xd0\xb0 \\ /\x7f\x01\x1f\x08\x0c\x0d";
constexpr std::string_view kControlUnsigned =
    "{\"signature\":\"\",\"controller\":\"Z3p02WTkqE/6UCWotVN7XEo3rW0Ubo"
    "VHg6xzRoSiB8Q\",\"author_keys\":{\"Mb-upper\":[],\"mb-alice\":[{\"ed"
    "25519_b64\":\"Z3p02WTkqE/6UCWotVN7XEo3rW0UboVHg6xzRoSiB8Q\",\"cu"
    "rve25519_b64\":\"ehpOcJvwhaxJSroEabmx7aCrH3ixaqu3n/7akGI+hSI\"}"
    "],\"mb-bob\":[{\"ed25519_b64\":\"BBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBB"
    "BBBBBBBBBBB\",\"curve25519_b64\":\"CCCCCCCCCCCCCCCCCCCCCCCCCCCCC"
    "CCCCCCCCCCCCCC\"}]},\"proposal\":false,\"group_id\":\"g\\\"1\",\"name\""
    ":\"\xd0\x94\xd1\x80\xd1\x83\xd0\xb7\xd1\x8c\xd1\x8f \\\"\xd0\xba\xd0\xbb\xd1\x83\xd0\xb1\\\"\\n\xd0\xb2\xd1\x82\xd0\xbe\xd1\x80\xd0\xb0\xd1\x8f\\t\xd1\x81\xd1\x82\xd1\x80\xd0\xbe\xd0\xba\xd0\xb0 \\\\ /"
    "\x7f\\u0001\\u001f\\b\\f\\r\",\"owner_id\":\"alice\",\"members\":[[\"alice\","
    "\"mb-alice\",\"owner\"],[\"bob\",\"mb-bob\",\"member\"]],\"epoch\":10995"
    "11627781}";
// Made over the label and kControlUnsigned together, so a change to either calls for a new value.
constexpr std::string_view kControlSignature =
    "mwH2x96GuHF6j2fB71fWJb3isBkvQNe37RSF+HPQkQO9VkDilWCZ/tbOrZIm"
    "xGfwHv7NMJ1RKYeg9KRM1mk7Aw";
// The top-level keys of the control in reverse, indented, with one unknown nested key and the
// signature of kControlSignature filled in. Unlike a message, a control is signed as JSON text, so
// this received text cannot be checked as it stands: the verifier has to parse it and write the
// compact form again with the signature emptied.
constexpr std::string_view kControlReordered =
    "{\x0a \"epoch\": 1099511627781,\x0a \"extra\": {\x0a  \"k\": [\x0a   []\x0a  ]\x0a }"
    ",\x0a \"members\": [\x0a  [\x0a   \"alice\",\x0a   \"mb-alice\",\x0a   \"owner\"\x0a  "
    "],\x0a  [\x0a   \"bob\",\x0a   \"mb-bob\",\x0a   \"member\"\x0a  ]\x0a ],\x0a \"owner_id"
    "\": \"alice\",\x0a \"name\": \"\xd0\x94\xd1\x80\xd1\x83\xd0\xb7\xd1\x8c\xd1\x8f \\\"\xd0\xba\xd0\xbb\xd1\x83\xd0\xb1\\\"\\n\xd0\xb2\xd1\x82\xd0\xbe\xd1\x80\xd0\xb0\xd1\x8f"
    "\\t\xd1\x81\xd1\x82\xd1\x80\xd0\xbe\xd0\xba\xd0\xb0 \\\\ /\x7f\\u0001\\u001f\\b\\f\\r\",\x0a \"group_id\": \"g\\\"1\""
    ",\x0a \"proposal\": false,\x0a \"author_keys\": {\x0a  \"Mb-upper\": [],\x0a  "
    "\"mb-alice\": [\x0a   {\x0a    \"ed25519_b64\": \"Z3p02WTkqE/6UCWotVN7X"
    "Eo3rW0UboVHg6xzRoSiB8Q\",\x0a    \"curve25519_b64\": \"ehpOcJvwhaxJ"
    "SroEabmx7aCrH3ixaqu3n/7akGI+hSI\"\x0a   }\x0a  ],\x0a  \"mb-bob\": [\x0a   "
    "{\x0a    \"ed25519_b64\": \"BBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBB"
    "BBBBB\",\x0a    \"curve25519_b64\": \"CCCCCCCCCCCCCCCCCCCCCCCCCCCCC"
    "CCCCCCCCCCCCCC\"\x0a   }\x0a  ]\x0a },\x0a \"controller\": \"Z3p02WTkqE/6UCW"
    "otVN7XEo3rW0UboVHg6xzRoSiB8Q\",\x0a \"signature\": \"mwH2x96GuHF6j2"
    "fB71fWJb3isBkvQNe37RSF+HPQkQO9VkDilWCZ/tbOrZImxGfwHv7NMJ1RKY"
    "eg9KRM1mk7Aw\"\x0a}";
// Keys and generations are written as arrays of decimal numbers, not as base64: 85 is 0x55, and 16
// to 47 are the bytes 0x10 to 0x2f. The chain key stands here in the clear, since this is the
// plaintext of a distribution.
constexpr std::string_view kDistribution =
    "{\"signature\":\"yqeHriREjFqkatPGxV/OGNIuSE64+O9bZHIvpuhxqlMdQs"
    "hnvQy2xkrco6kCNSyupHMb6+nrjcm337304xO1Cg\",\"binding\":{\"genera"
    "tion\":[85,85,85,85,85,85,85,85,85,85,85,85,85,85,85,85,85,85"
    ",85,85,85,85,85,85,85,85,85,85,85,85,85,85],\"identity\":{\"ed2"
    "5519_b64\":\"Z3p02WTkqE/6UCWotVN7XEo3rW0UboVHg6xzRoSiB8Q\",\"cur"
    "ve25519_b64\":\"ehpOcJvwhaxJSroEabmx7aCrH3ixaqu3n/7akGI+hSI\"}}"
    ",\"group_id\":\"grp-1\",\"sender_mailbox\":\"mb-alice\",\"chain_key\":"
    "[16,17,18,19,20,21,22,23,24,25,26,27,28,29,30,31,32,33,34,35"
    ",36,37,38,39,40,41,42,43,44,45,46,47],\"iteration\":3}";
// Reversed at the top level and inside the binding as well, where an unknown key is added. It thus
// shows that nested objects are read by name too, not just the outer one.
constexpr std::string_view kDistributionReordered =
    "{\"iteration\":3,\"chain_key\":[16,17,18,19,20,21,22,23,24,25,26"
    ",27,28,29,30,31,32,33,34,35,36,37,38,39,40,41,42,43,44,45,46"
    ",47],\"sender_mailbox\":\"mb-alice\",\"group_id\":\"grp-1\",\"binding"
    "\":{\"identity\":{\"ed25519_b64\":\"Z3p02WTkqE/6UCWotVN7XEo3rW0Ubo"
    "VHg6xzRoSiB8Q\",\"curve25519_b64\":\"ehpOcJvwhaxJSroEabmx7aCrH3i"
    "xaqu3n/7akGI+hSI\"},\"generation\":[85,85,85,85,85,85,85,85,85,"
    "85,85,85,85,85,85,85,85,85,85,85,85,85,85,85,85,85,85,85,85,"
    "85,85,85],\"unused\":1},\"signature\":\"yqeHriREjFqkatPGxV/OGNIuS"
    "E64+O9bZHIvpuhxqlMdQshnvQy2xkrco6kCNSyupHMb6+nrjcm337304xO1C"
    "g\"}";

}  // namespace messenger_app::groups::vectors
