// The bytes inside a sealed message: padded and bound frames, the control payloads and their
// readers (one table of byte vectors per reader), and the names of messages and envelopes
// (keyed names frozen from b3sum --derive-key and --keyed).
#include <gtest/gtest.h>

#include <set>

#include "base/canonical.h"
#include "base/encoding.h"
#include "base/testing/byte_fixtures.h"
#include "messenger_app/messaging/attachment_descriptor.h"
#include "messenger_app/messaging/envelope_id.h"
#include "messenger_app/messaging/inner_payload.h"
#include "messenger_app/messaging/padded_frame.h"
#include "messenger_app/testing/profile_test_support.h"

namespace {

using namespace messenger_app::messaging;
using messenger_app::testing::byte_range;

using base::testing::bytes;
// Joins the parts byte for byte. A plain literal turns into a view that ends at its first zero
// byte, so parts holding zeros are passed below as a string_view with an explicit length. Dropping
// that length would silently shorten the vector.
base::Bytes cat(std::initializer_list<std::string_view> parts) {
  base::Bytes out;
  for (std::string_view p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}
std::string hex(base::ByteView b) { return base::to_hex(b); }

// A frame is a 4-byte length, the payload, a 128-byte field and zeros up to the size class. That
// makes 132 bytes of overhead, so 892 + 132 = 1024 still fits the smallest class while 893 needs
// 1025 and moves to 4096. The rows sit on both sides of such edges, the last pair at 262144.
TEST(PaddedFrame, FillsTheSizeClassOfPayloadAndOverhead) {
  struct Case {
    size_t payload;
    size_t frame;
  };
  const Case cases[] = {{0, 1024},      {892, 1024},      {893, 4096},
                        {16252, 16384}, {262012, 262144}, {262013, 524288}};
  messenger_crypto::OpeningKeyField field;
  // The 128 values run from 0x80 to 0xff, all different and none zero, so a shifted field, or one
  // mistaken for the zero filling, shows up in the comparison.
  for (size_t i = 0; i < field.size(); ++i) field[i] = uint8_t(0x80 | i);
  for (const Case& c : cases) {
    const base::Bytes payload = byte_range(c.payload, 1);
    const base::Bytes frame = pad_with_opening_key(payload, field);
    ASSERT_EQ(frame.size(), c.frame) << c.payload;
    // The prefix is big-endian and counts the payload alone, not the field or the filling: a
    // payload of 893 gives 00 00 03 7d.
    EXPECT_EQ(hex(base::ByteView(frame).first(4)),
              hex(base::Bytes{uint8_t(c.payload >> 24), uint8_t(c.payload >> 16),
                              uint8_t(c.payload >> 8), uint8_t(c.payload)}));
    EXPECT_TRUE(std::equal(payload.begin(), payload.end(), frame.begin() + 4));
    EXPECT_TRUE(std::equal(field.begin(), field.end(), frame.begin() + 4 + c.payload));
    // The filling begins at 4 + payload + 128. For a payload of 892 that is the end of the frame,
    // and the range is empty.
    EXPECT_TRUE(std::all_of(frame.begin() + 132 + c.payload, frame.end(),
                            [](uint8_t b) { return b == 0; }));
    // Without a key the same 128 bytes stay reserved as zeros, so both kinds of frame land in the
    // same class and the size does not tell them apart.
    const base::Bytes bare = pad_to_bucket(payload);
    ASSERT_EQ(bare.size(), c.frame);
    EXPECT_TRUE(
        std::all_of(bare.begin() + 4 + c.payload, bare.end(), [](uint8_t b) { return b == 0; }));
  }
}

// Pins the exact layout of a bound payload. The length 0x2c is 44: 8 bytes of magic, 2 of id
// length, 32 of id and 2 of text. The text therefore ends at byte 48, where the zeros start.
TEST(PaddedFrame, BoundPayloadOfAThirtyTwoCharacterId) {
  const std::string id(32, 'f');
  const base::Bytes frame = pad_bound(bytes(id), bytes("hi"), std::nullopt);
  ASSERT_EQ(frame.size(), 1024u);
  // 00 00 00 2c | "\0TOLM02\0" | 00 20 | the id | "hi" | 128 zero bytes | zeros to 1024.
  EXPECT_EQ(hex(base::ByteView(frame).first(48)),
            "0000002c00544f4c4d3032000020" + hex(bytes(id)) + "6869");
  EXPECT_TRUE(std::all_of(frame.begin() + 48, frame.end(), [](uint8_t b) { return b == 0; }));
  // 10 + 32 + 16210 bytes fill the 16 KiB class exactly.
  EXPECT_EQ(pad_bound(bytes(id), byte_range(16210), std::nullopt).size(), 16384u);
}

// Damages one good frame in a different way per row and runs both readers on it. bound_plain also
// compares the id with the expected one, while unpad_plain steps over whatever id is there, so the
// two columns part where the id alone is wrong.
TEST(PaddedFrame, ReadersCheckLengthsMagicAndId) {
  const base::Bytes id = bytes("00112233445566778899aabbccddeeff");
  // The length prefix, not the first zero, marks where the text ends. A reader that stripped zeros
  // from the back would lose these two.
  const base::Bytes plain = cat({"text", std::string_view("\0\0", 2)});  // trailing zeros kept
  const base::Bytes frame = pad_bound(id, plain, std::nullopt);
  // Here 10 + 32 + 6 = 48, so the content ends at byte 52 of the 1024. Cutting there still reads,
  // since the filling is not required, but one byte less does not.
  const size_t length = 10 + id.size() + plain.size();
  auto cut = [&](size_t n) { return base::Bytes(frame.begin(), frame.begin() + n); };
  auto with_length = [&](uint32_t l) {
    base::Bytes f = frame;
    // Overwrites the prefix alone. With 0xFFFFFFFF a 32-bit sum of length + 4 would wrap round to
    // 3 and look short enough, so the bounds check has to hold up against that. A length of 9 is
    // one less than the 10 bytes before the id.
    base::store_be32(f.data(), l);
    return f;
  };
  // Offsets count from the start of the frame: 5 is the second byte of the magic, 13 the low byte
  // of the id length and 14 the first byte of the id. An id length of 38 would just fit the
  // 48-byte payload; the table writes 48 - 9 = 39, one too many.
  auto with_byte = [&](size_t at, uint8_t b) {
    base::Bytes f = frame;
    f[at] = b;
    return f;
  };
  struct Case {
    std::string_view name;
    base::Bytes frame;
    bool bound;   // bound_plain against `id`
    bool unpads;  // unpad_plain
  };
  const Case cases[] = {
      {"whole frame", frame, true, true},
      {"cut to L + 4", cut(length + 4), true, true},
      {"cut to L + 3", cut(length + 3), false, false},
      {"three bytes", cut(3), false, false},
      {"empty", {}, false, false},
      {"length past the end", with_length(0xFFFFFFFF), false, false},
      {"payload of 9 bytes", with_length(9), false, false},
      {"other magic", with_byte(5, 'X'), false, false},
      {"id differs in a byte", with_byte(14, '1'), false, true},
      {"id of 31 bytes", with_byte(13, 31), false, true},
      {"id past the payload", with_byte(13, uint8_t(length - 9)), false, false},
      {"empty id", pad_bound({}, plain, std::nullopt), false, false},
  };
  for (const Case& c : cases) {
    auto read = bound_plain(c.frame, id);
    EXPECT_EQ(read.has_value(), c.bound) << c.name;
    if (read) {
      EXPECT_EQ(*read, plain) << c.name;
    }
    EXPECT_EQ(unpad_plain(c.frame).has_value(), c.unpads) << c.name;
  }
  EXPECT_EQ(*unpad_plain(frame), plain);
  // An expected id that is a mere prefix of the stored one does not match, as lengths are compared
  // too.
  EXPECT_FALSE(bound_plain(frame, bytes("00112233445566778899aabbccddeef")));
}

// The id follows the magic behind a 2-byte big-endian length and must end exactly where the
// payload ends: a byte too many or too few yields nothing. Bytes that are not UTF-8 are refused,
// but an empty id is a valid value, distinct from no id.
TEST(InnerPayload, DeliveryReceipt) {
  const std::string_view magic = kAckMagic;
  struct Case {
    base::Bytes payload;
    std::optional<std::string> id;
  };
  const Case cases[] = {
      {cat({magic, std::string_view("\0\3abc", 5)}), "abc"},
      {cat({magic, std::string_view("\0\3abcd", 6)}), std::nullopt},
      {cat({magic, std::string_view("\0\3ab", 4)}), std::nullopt},
      {cat({magic, std::string_view("\0\3\xff\xfe\xfd", 5)}), std::nullopt},
      {cat({magic, std::string_view("\0", 1)}), std::nullopt},
      {cat({magic}), std::nullopt},
      {cat({std::string_view("\0TACK02\0", 8), std::string_view("\0\3abc", 5)}), std::nullopt},
      {cat({magic, std::string_view("\0\0", 2)}), ""},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_ack(c.payload), c.id) << hex(c.payload);
  EXPECT_EQ(ack_payload("abc"), cases[0].payload);
}

// Text without the magic is handed back whole as NotACopy. Once the magic is there, anything
// malformed counts as Elsewhere with an empty payload, the same as a copy for another device, so
// broken copies are not taken for ordinary text.
TEST(InnerPayload, DeviceCopy) {
  using Kind = DeviceCopy::Kind;
  const std::string magic(kDeviceCopyMagic);
  auto copy = [&](std::string_view tag, std::string_view rest) {
    // The tag length, 12, stands in a part of its own: in one literal the \x escape would swallow
    // the hex digits of the tag that follows.
    return cat({magic, std::string_view("\x0c", 1), tag, rest});
  };
  struct Case {
    std::string_view name;
    base::Bytes plaintext;
    std::optional<std::string_view> own;
    Kind kind;
    base::Bytes payload;
  };
  // Tags are compared exactly, without folding case, and both sides must be 12 hex digits: the tag
  // with g is refused although the own tag is equal to it. The last row has 8 + 1 + 11 = 20 bytes,
  // one short of the smallest whole copy.
  const Case cases[] = {
      {"plain text", bytes("hello"), "0a1b2c3d4e5f", Kind::NotACopy, bytes("hello")},
      {"magic alone", bytes(magic), "0a1b2c3d4e5f", Kind::Elsewhere, {}},
      {"upper-case tag, same own tag", copy("0A1B2C3D4E5F", "x"), "0A1B2C3D4E5F",
       Kind::ForThisDevice, bytes("x")},
      {"upper-case tag, lower-case own",
       copy("0A1B2C3D4E5F", "x"),
       "0a1b2c3d4e5f",
       Kind::Elsewhere,
       {}},
      {"empty payload", copy("0a1b2c3d4e5f", ""), "0a1b2c3d4e5f", Kind::ForThisDevice, {}},
      {"tag with g", copy("0a1b2c3d4e5g", "x"), "0a1b2c3d4e5g", Kind::Elsewhere, {}},
      {"no own tag", copy("0a1b2c3d4e5f", "x"), std::nullopt, Kind::Elsewhere, {}},
      {"own tag of 11", copy("0a1b2c3d4e5f", "x"), "0a1b2c3d4e5", Kind::Elsewhere, {}},
      {"tag length 11",
       cat({magic, std::string_view("\x0b", 1), "0a1b2c3d4e5f"}),
       "0a1b2c3d4e5f",
       Kind::Elsewhere,
       {}},
      {"20 bytes", copy("0a1b2c3d4e5", ""), "0a1b2c3d4e5f", Kind::Elsewhere, {}},
  };
  for (const Case& c : cases) {
    DeviceCopy read = device_copy(c.plaintext, c.own);
    EXPECT_EQ(read.kind, c.kind) << c.name;
    EXPECT_EQ(read.payload, c.payload) << c.name;
  }
  EXPECT_EQ(mark_for_device("0A1B2C3D4E5F", bytes("x")), cases[2].plaintext);
}

// Chat id and message id each sit behind a 2-byte length, and whatever is left is the body. The
// ids must be UTF-8, but the body is raw bytes, so 0xff is accepted there and refused in the chat
// id.
TEST(InnerPayload, SelfEcho) {
  const std::string magic(kSelfEchoMagic);
  struct Case {
    base::Bytes payload;
    std::optional<std::string> chat;
    std::string message;
    base::Bytes body;
  };
  const Case cases[] = {
      {cat({magic, std::string_view("\0\1c\0\2m1", 7), "body"}), "c", "m1", bytes("body")},
      {cat({magic, std::string_view("\0\1c\0\2m1", 7)}), "c", "m1", {}},
      {cat({magic, std::string_view("\0\1c\0\2m1\xff", 8)}), "c", "m1", {0xff}},
      {cat({magic, std::string_view("\0\1c\0\3m1", 7)}), std::nullopt, "", {}},
      {cat({magic, std::string_view("\0\1c\0", 4)}), std::nullopt, "", {}},
      {cat({magic, std::string_view("\0\1\xff\0\0", 5)}), std::nullopt, "", {}},
      {cat({magic}), std::nullopt, "", {}},
  };
  for (const Case& c : cases) {
    auto read = parse_self_echo(c.payload);
    // An assertion stops the test here because the lines below dereference both optionals. In rows
    // without a chat the message and body columns are not looked at.
    ASSERT_EQ(read.has_value(), c.chat.has_value()) << hex(c.payload);
    if (!read) continue;
    EXPECT_EQ(read->chat_id, *c.chat);
    EXPECT_EQ(read->message_id, c.message);
    EXPECT_EQ(read->body, c.body);
  }
  EXPECT_EQ(self_echo_plaintext("c", "m1", bytes("body")), cases[0].payload);
}

// The card is up to three texts separated by zero bytes. Reading trims white space at both ends,
// Unicode spaces such as U+3000 included. A first text that is empty or not UTF-8 refuses the
// card, whereas a bad second text or relay merely reads as empty.
TEST(InnerPayload, ContactCard) {
  const std::string magic(kContactCardMagic);
  const std::string_view zero("\0", 1);
  struct Case {
    base::Bytes payload;
    std::optional<std::string> first;
    std::string second;
    std::string relay;
  };
  const Case cases[] = {
      {cat({magic, "  mbox  "}), "mbox", "", ""},
      {cat({magic, "mb-1", zero, " hello\t"}), "mb-1", "hello", ""},
      {cat({magic, "mb-1", std::string_view("\0\xff", 2)}), "mb-1", "", ""},
      {cat({magic, "\u3000mb-1\u00a0"}), "mb-1", "", ""},
      {cat({magic, "mb-1", zero, "key", zero, " http://127.0.0.1:1 "}), "mb-1", "key",
       "http://127.0.0.1:1"},
      {cat({magic, "mb-1", zero, zero, "https://r.example"}), "mb-1", "", "https://r.example"},
      {cat({magic, "mb-1", zero, "key", std::string_view("\0\xff", 2)}), "mb-1", "key", ""},
      {cat({magic, "   "}), std::nullopt, "", ""},
      {cat({magic}), std::nullopt, "", ""},
      {cat({magic, std::string_view("\0second", 7)}), std::nullopt, "", ""},
      {cat({magic, "mb\xff"}), std::nullopt, "", ""},
  };
  for (const Case& c : cases) {
    auto read = parse_contact_card(c.payload);
    ASSERT_EQ(read.has_value(), c.first.has_value()) << hex(c.payload);
    if (!read) continue;
    EXPECT_EQ(read->first, *c.first);
    EXPECT_EQ(read->second, c.second);
    EXPECT_EQ(read->relay, c.relay);
  }
  EXPECT_EQ(contact_card_plaintext("mb-1", ""), cat({magic, "mb-1"}));
  // The writer keeps the spaces as given; trimming happens on reading. The call above shows that
  // an empty second text with no relay adds no separator, while the one below still writes both
  // separators so that the relay stays in third place.
  EXPECT_EQ(contact_card_plaintext("mb-1", " hello\t"), cases[1].payload);
  EXPECT_EQ(contact_card_plaintext("mb-1", "", "https://r.example"), cases[5].payload);

  // The second text naming an account key: exactly 64 lower-case hex digits.
  const base::Bytes key = byte_range(32, 0xa0);
  const std::string text = account_key_text(key);
  EXPECT_EQ(text, "a0a1a2a3a4a5a6a7a8a9aaabacadaeafb0b1b2b3b4b5b6b7b8b9babbbcbdbebf");
  EXPECT_EQ(account_key_of(parse_contact_card(contact_card_plaintext("mb-1", text))->second), key);
  // One digit pair short, one pair long, upper case and non-hex are all refused. Upper case would
  // decode to the same bytes, but accepting it would give one key two spellings.
  for (const std::string& other :
       {std::string(), text.substr(2), text + "00", "A0" + text.substr(2), "zz" + text.substr(2)})
    EXPECT_EQ(account_key_of(other), std::nullopt) << other;
}

// The payload is the magic and the 32 raw bytes with no length field, so the total size is the
// check: one byte less or more fails, as does a changed magic.
TEST(InnerPayload, PairRoot) {
  const PairRoot root = PairRoot::from(byte_range(32, 0xa0));
  const base::Bytes payload = pair_root_payload(root);
  EXPECT_EQ(payload, cat({kPairRootMagic, base::as_text(byte_range(32, 0xa0))}));
  ASSERT_TRUE(parse_pair_root(payload));
  EXPECT_TRUE(*parse_pair_root(payload) == root);
  base::Bytes longer = payload;
  longer.push_back(0);
  base::Bytes other = payload;
  other[1] = 'X';
  for (const base::Bytes& bad : {base::Bytes(payload.begin(), payload.end() - 1), longer, other}) {
    EXPECT_FALSE(parse_pair_root(bad)) << bad.size();
  }
}

TEST(InnerPayload, AttachmentDescriptorWithAndWithoutChunks) {
  AttachmentDescriptor d;
  d.blob_id = "b1";
  d.size = 3;
  d.hash = "h";
  d.nonce = {1, 2};
  d.key = {255};
  d.filename = "a.txt";
  d.mime = "text/plain";
  // The object is left open so that the cases can append members or the closing brace. Writing is
  // compared as text, which fixes the member order and the absence of spaces; byte fields are
  // arrays of numbers.
  const std::string head = std::string(kAttachmentMagic) +
                           R"({"blob_id":"b1","size":3,"hash":"h","nonce":[1,2],"key":[255],)"
                           R"("filename":"a.txt","mime":"text/plain")";
  EXPECT_EQ(base::as_text(attachment_plaintext(d)), head + "}");

  AttachmentDescriptor chunked = d;
  // Until this call the optional holds nothing, and the member is left out of the text altogether
  // instead of being written as null.
  chunked.chunks.emplace();
  chunked.chunks->attachment_id = "a1";
  chunked.chunks->count = 1;
  chunked.chunks->chunks.push_back({"c0", 0});
  const std::string with_chunks =
      head + R"(,"chunks":{"attachment_id":"a1","count":1,"chunks":[{"id":"c0","index":0}]}})";
  EXPECT_EQ(base::as_text(attachment_plaintext(chunked)), with_chunks);

  struct Case {
    std::string text;
    std::optional<AttachmentDescriptor> read;
  };
  // Reading is looser than writing: null chunks count as none, unknown members are skipped and
  // white space may follow the object. Other text after it, a missing mime, a magic short of its
  // first byte or chunks of the wrong type refuse the whole descriptor.
  const Case cases[] = {
      {head + "}", d},
      {with_chunks, chunked},
      {head + R"(,"chunks":null})", d},
      {head + R"(,"extra":[1,{"x":2}]})", d},
      {head + "} \n", d},
      {head + "}x", std::nullopt},
      {head + "}{}", std::nullopt},
      {head.substr(0, head.find(R"(,"mime")")) + "}", std::nullopt},
      {head.substr(1) + "}", std::nullopt},
      {head + R"(,"chunks":7})", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_attachment(bytes(c.text)), c.read) << c.text;
}

// Two generators run four times each, and the set must end with 8 entries, so an id repeated
// within one generator or across both fails the test. An id is 32 lower-case hex digits, or 16
// bytes. The time check relies on the machine's clock being set sensibly.
TEST(EnvelopeNames, HexAndRandomIds) {
  EXPECT_EQ(hex_token(base::Bytes{0x00, 0x0f, 0xa0, 0xff}), "000fa0ff");
  EXPECT_EQ(hex_token({}), "");
  std::set<std::string> ids;
  for (int i = 0; i < 4; ++i) {
    for (const std::string& id : {envelope_id::new_message_id(), envelope_id::fresh()}) {
      EXPECT_EQ(id.size(), 32u);
      EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos) << id;
      ids.insert(id);
    }
  }
  EXPECT_EQ(ids.size(), 8u);
  EXPECT_EQ(group_keys_chat("g1"), "group-keys:g1");
  EXPECT_GT(unix_now_secs(), 1'700'000'000u);
}

TEST(EnvelopeNames, KeyedNamesLengthPrefixEveryPartAndTheLabel) {
  // b3sum --derive-key "tavrin-msg 2026-10-14 envelope-id keyed name v1" of the key 00 … 1f,
  // then b3sum --keyed under it over each text behind its length as 8 bytes big-endian.
  const base::Bytes key_bytes = byte_range(32);
  const std::span<const uint8_t, 32> key(key_bytes.data(), 32);
  auto b = [](std::string_view text) { return base::as_bytes(text); };
  struct Case {
    std::string_view label;
    std::vector<std::string_view> parts;
    std::string_view name;
  };
  // The first two rows join to the same letters, abc, and the next two differ by an empty part
  // alone, yet their names differ because of the lengths: "ab" goes in as 00 00 00 00 00 00 00 02
  // 61 62, and an empty part as eight zero bytes. A name keeps 32 of the 64 digits b3sum prints by
  // default.
  const Case cases[] = {
      {"md", {"ab", "c"}, "dedbbdeebc9c43d692ba76019a5df44b"},
      {"md", {"a", "bc"}, "e3ea90c99970bc800a110e4e8e518fca"},
      {"olmraw", {"", "x"}, "72144b7ca09315a47abbfa456cdf1d19"},
      {"olmraw", {"x"}, "49539dd4ea62490405db41d2ef5959af"},
      {"a", {"b", "c"}, "18c4d33432a6580be410d8d0e6508fa4"},  // the sequence a, b, c
  };
  for (const Case& c : cases) {
    std::vector<base::ByteView> parts;
    for (std::string_view p : c.parts) parts.push_back(b(p));
    EXPECT_EQ(envelope_id::keyed(key, c.label, parts), c.name) << c.label;
  }
  EXPECT_EQ(envelope_id::keyed(key, "md", {b("ab"), b("c")}), cases[0].name);
}

}  // namespace
