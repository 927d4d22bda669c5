// Typed records: presences, order, nesting, flattening, enumerations, unions, array form, forms.
#include "json/codec.h"

#include <gtest/gtest.h>

#include "json/canonical.h"
#include "json/hex.h"

namespace {

using wire_json::from_json;
using wire_json::is_canonical;
using wire_json::JsonErrorKind;
using wire_json::to_json;

enum class Colour { Red, DarkBlue };
// The unnamed parameter only selects the overload. Each name stands at the index of its
// enumerator: DarkBlue has value 1 and its name is element 1.
constexpr std::array<std::string_view, 2> wire_names(Colour) { return {"Red", "DarkBlue"}; }

// A nested record with one required member and one optional. kJsonName is the name that error
// texts show, as in "missing field `data` in struct Inner".
struct Inner {
  static constexpr std::string_view kJsonName = "Inner";
  base::Bytes data;
  // The length is fixed by the type, so [1,2] reads while [1,2,3] is refused as InvalidLength.
  std::optional<std::array<uint8_t, 2>> pair;

  // One list serves both directions. Its order is the order of the written keys and also the
  // position of each member when the record is read from an array.
  template <class V>
  void fields(V& v) {
    v("data", data);
    v("pair", pair);
  }
  bool operator==(const Inner&) const = default;
};

// Combines the kinds of presence in one record: required members, an optional written as null,
// defaulted members, and an optional that is left out when absent. The expected texts below depend
// on the order of its field list.
struct Sample {
  static constexpr std::string_view kJsonName = "Sample";
  uint32_t id = 0;
  std::string name;
  Inner inner;
  std::optional<std::string> note;
  // A non-zero default lets the tests tell a kept default from a value that was merely zeroed.
  uint64_t limit = 100;
  base::Bytes token;
  std::vector<std::string> tags;
  Colour colour = Colour::Red;
  std::optional<int64_t> when;

  template <class V>
  void fields(V& v) {
    v("id", id);
    v("name", name);
    v("inner", inner);
    v("note", note);
    // With defaulted, a missing key keeps the member's initial value, yet the writer still writes
    // it. An explicit null is refused as WrongType, unlike for an optional.
    v("limit", limit, wire_json::defaulted);
    v("token", token, wire_json::defaulted);
    v("tags", tags);
    v("colour", colour);
    // Absence drops the key on writing, where note would give null. Reading accepts both a missing
    // key and null.
    v("when", when, wire_json::omit_when_absent);
  }
  bool operator==(const Sample&) const = default;
};

// Flattening: the included record's members first, at the same level.
struct Extended : Sample {
  // Hides the inherited name, so a missing flag is reported against struct Extended and not
  // against Sample.
  static constexpr std::string_view kJsonName = "Extended";
  bool flag = false;

  template <class V>
  void fields(V& v) {
    // Must come first for the included keys to precede flag. It passes the same visitor on, so
    // both lists end up in one object.
    Sample::fields(v);
    v("flag", flag);
  }
  bool operator==(const Extended&) const = default;
};

// Sets each member to something other than its initial value, so a member lost on the way through
// text shows up as a mismatch. The quote in name also forces an escape.
Sample full_sample() {
  Sample s;
  s.id = 7;
  s.name = "a\"b";
  s.inner = {{0, 16, 255}, std::array<uint8_t, 2>{1, 2}};
  s.note = "n";
  s.limit = 5;
  s.token = {9};
  s.tags = {"x", "y"};
  s.colour = Colour::DarkBlue;
  s.when = -3;
  return s;
}

// Exactly what the writer gives for full_sample(). Other tests cut, damage or extend it, so it
// must change together with that function and the field lists.
constexpr const char* kFullText =
    R"({"id":7,"name":"a\"b","inner":{"data":[0,16,255],"pair":[1,2]},"note":"n","limit":5,)"
    R"("token":[9],"tags":["x","y"],"colour":"DarkBlue","when":-3})";

// Holds the required keys, with pair as an explicit null, and leaves out note, limit, token and
// when. It is input for reading; writing the result gives a longer text, because note and the
// defaulted members come back.
constexpr const char* kMinimalText =
    R"({"id":1,"name":"","inner":{"data":[],"pair":null},"tags":[],"colour":"Red"})";

TEST(JsonCodec, WritesCompactTextInFieldOrderAndReadsItBack) {
  Sample s = full_sample();
  EXPECT_EQ(to_json(s), kFullText);
  auto back = from_json<Sample>(kFullText);
  ASSERT_TRUE(back.has_value()) << display(back.error());
  EXPECT_EQ(*back, s);
}

TEST(JsonCodec, AbsentOptionalsAreNullOrOmittedAndDefaultsAreAlwaysWritten) {
  Sample s;
  s.id = 1;
  // The three treatments side by side: note appears as null, limit and token appear with their
  // defaults, and when does not appear.
  EXPECT_EQ(to_json(s),
            R"({"id":1,"name":"","inner":{"data":[],"pair":null},"note":null,"limit":100,)"
            R"("token":[],"tags":[],"colour":"Red"})");
}

TEST(JsonCodec, MissingKeysTakeDefaultsAndAbsence) {
  auto s = from_json<Sample>(kMinimalText);
  ASSERT_TRUE(s.has_value()) << display(s.error());
  EXPECT_EQ(s->limit, 100u);
  EXPECT_TRUE(s->token.empty());
  EXPECT_FALSE(s->note.has_value());
  EXPECT_FALSE(s->when.has_value());
  EXPECT_FALSE(s->inner.pair.has_value());
  // null reads as absent for optionals, also for one omitted when absent.
  auto nulls = from_json<Sample>(R"({"id":1,"name":"","inner":{"data":[],"pair":null},"tags":[],)"
                                 R"("colour":"Red","note":null,"when":null})");
  ASSERT_TRUE(nulls.has_value()) << display(nulls.error());
  EXPECT_EQ(*nulls, *s);
}

// One refused text and the error it must give. The path leads to the value at fault and is empty
// for the outermost one. A missing or duplicate key is reported at the record that holds it, so a
// missing data gives "inner", not "inner.data".
struct FailureCase {
  const char* json;
  JsonErrorKind kind;
  const char* path;
  const char* detail;  // nullptr: not checked
};

TEST(JsonCodec, RefusesRecordsThatBreakTheirFieldList) {
  // Several cases sit just past a limit: 4294967296 is 2^32, one more than a u32 holds, and the
  // long array has ten elements for nine fields. The array [1,""] ends after name, so inner is the
  // first required field found missing. Broken syntax under the unknown key x still fails the
  // whole read, because skipped values are parsed too.
  const FailureCase cases[] = {
      {R"({"name":"","inner":{"data":[]},"tags":[],"colour":"Red"})", JsonErrorKind::MissingField,
       "", "missing field `id` in struct Sample"},
      {R"({"id":1,"name":"","inner":{},"tags":[],"colour":"Red"})", JsonErrorKind::MissingField,
       "inner", "missing field `data` in struct Inner"},
      {R"({"id":1,"id":2,"name":"","inner":{"data":[]},"tags":[],"colour":"Red"})",
       JsonErrorKind::DuplicateField, "", "duplicate field `id` in struct Sample"},
      {R"({"id":1,"name":"","inner":{"data":[],"data":[]},"tags":[],"colour":"Red"})",
       JsonErrorKind::DuplicateField, "inner", "duplicate field `data` in struct Inner"},
      {R"({"id":1,"name":"","inner":{"data":[]},"tags":[],"colour":"Red","limit":null})",
       JsonErrorKind::WrongType, "limit", "expected u64, found null"},
      {R"({"id":1,"name":"","inner":{"data":[]},"tags":[],"colour":"Red","token":null})",
       JsonErrorKind::WrongType, "token", nullptr},
      {R"({"id":null,"name":"","inner":{"data":[]},"tags":[],"colour":"Red"})",
       JsonErrorKind::WrongType, "id", nullptr},
      {R"({"id":4294967296,"name":"","inner":{"data":[]},"tags":[],"colour":"Red"})",
       JsonErrorKind::OutOfRange, "id", nullptr},
      {R"({"id":1,"name":"","inner":{"data":[1,2,256]},"tags":[],"colour":"Red"})",
       JsonErrorKind::OutOfRange, "inner.data[2]", nullptr},
      {R"({"id":1,"name":"","inner":{"data":[],"pair":[1,2,3]},"tags":[],"colour":"Red"})",
       JsonErrorKind::InvalidLength, "inner.pair", nullptr},
      {R"({"id":1,"name":"","inner":{"data":[]},"tags":["a",1],"colour":"Red"})",
       JsonErrorKind::WrongType, "tags[1]", nullptr},
      {R"({"id":1,"name":"","inner":{"data":[]},"tags":[],"colour":"red"})",
       JsonErrorKind::UnknownVariant, "colour",
       "unknown variant `red`, expected one of `Red`, `DarkBlue`"},
      {R"({"id":1,"name":"","inner":{"data":[]},"tags":[],"colour":"Red","x":[1,})",
       JsonErrorKind::Syntax, "", nullptr},
      {R"("Sample")", JsonErrorKind::WrongType, "", "expected struct Sample, found a string"},
      {R"([1,"",{"data":[]},null,5,[],[],"Red",null,"extra"])", JsonErrorKind::InvalidLength, "",
       "too many elements for struct Sample"},
      {R"([1,""])", JsonErrorKind::MissingField, "", "missing field `inner` in struct Sample"},
  };
  for (const auto& c : cases) {
    auto result = from_json<Sample>(c.json);
    // Stops the test here if the read succeeded, since error() below may only be used on a failed
    // result.
    ASSERT_FALSE(result.has_value()) << c.json;
    const auto& e = result.error();
    EXPECT_EQ(e.kind, c.kind) << c.json << ": " << display(e);
    EXPECT_EQ(e.path, c.path) << c.json << ": " << display(e);
    if (c.detail) {
      EXPECT_EQ(e.detail, c.detail) << c.json;
    }
  }
}

TEST(JsonCodec, ErrorTextNamesPathAndPosition) {
  auto result = from_json<Sample>(R"({"id":1,"name":"","inner":{"data":[1,2,256]}})");
  // Positions count from zero: the opening brace is byte 0 and the first digit of 256 is byte 39.
  // The text also lacks tags and colour, but the range error is met first and is the one reported.
  EXPECT_EQ(display(result.error()), "inner.data[2]: value out of range for u8: 256 (at byte 39)");
}

TEST(JsonCodec, IgnoresUnknownKeysWhateverTheyHold) {
  // The id inside zzz must not be taken for the record's own, which is why it holds 99 and the
  // check expects 1. The key dup occurs twice without error, as duplicates are refused only for
  // keys in the field list.
  auto s = from_json<Sample>(
      R"({"zzz":{"id":99,"deep":[[{"a":[]}],{}]},"id":1,"extra":[1,"two",null,true,-1.5e3],)"
      R"("name":"","dup":1,"dup":2,"inner":{"data":[],"more":{"data":"no"}},"tags":[],"colour":"Red",)"
      R"("tail":"\ud83d\ude00"})");
  ASSERT_TRUE(s.has_value()) << display(s.error());
  EXPECT_EQ(s->id, 1u);
  // Writing it again drops what it did not know.
  EXPECT_EQ(to_json(*s), to_json(from_json<Sample>(kMinimalText).value()));
}

TEST(JsonCodec, NestingLimitCountsTheRecordItself) {
  // The record's object is the first level; an unknown member may nest 127 more, not 128.
  auto with_unknown = [](int depth) {
    // substr(1) drops the opening brace of the minimal text, so the unknown member becomes the
    // first key of an otherwise valid record. Depth 2 gives {"deep":[[]],"id":1 and so on.
    return R"({"deep":)" + std::string(depth, '[') + std::string(depth, ']') + "," +
           std::string(kMinimalText).substr(1);
  };
  // The record plus 127 arrays makes 128 levels, the deepest accepted; one more array makes 129.
  auto at_limit = from_json<Sample>(with_unknown(127));
  ASSERT_TRUE(at_limit.has_value()) << display(at_limit.error());
  auto beyond = from_json<Sample>(with_unknown(128));
  ASSERT_FALSE(beyond.has_value());
  EXPECT_EQ(beyond.error().kind, JsonErrorKind::TooDeep);
}

// Every truncation and many one-character damages of a valid text: each read either fails
// cleanly or yields a record that writes and reads back to itself.
TEST(JsonCodec, DamagedTextNeverBreaksTheReader) {
  const std::string text = kFullText;
  // n stops one short of the full length, so each prefix lacks at least the closing brace and none
  // can be a complete record.
  for (size_t n = 0; n < text.size(); ++n) {
    EXPECT_FALSE(from_json<Sample>(std::string_view(text).substr(0, n)).has_value()) << n;
  }
  // Structural characters, pieces of numbers and escapes, a lone UTF-8 continuation byte and a
  // NUL. The NUL replaces a character in a std::string, so it does not shorten the text.
  const char damages[] = {'"', '\\', '[', ']', '{', '}',    ',',  ':', '0',
                          '9', '-',  'e', '.', ' ', '\x80', '\0', 'n'};
  for (size_t i = 0; i < text.size(); ++i) {
    for (char d : damages) {
      std::string damaged = text;
      damaged[i] = d;
      auto result = from_json<Sample>(damaged);
      // Success is allowed here, as some damage leaves a valid text: turning "id":7 into "id":9
      // merely changes the value, and a damaged optional key becomes an unknown one. What is
      // required then is a stable round trip.
      if (result) {
        EXPECT_EQ(from_json<Sample>(to_json(*result)).value(), *result) << damaged;
      }
    }
  }
}

TEST(JsonCodec, MembersMayComeInAnyOrder) {
  // Both the outer and the inner keys stand in exactly the reverse of their field lists.
  auto s = from_json<Sample>(
      R"({"when":-3,"colour":"DarkBlue","tags":["x","y"],"token":[9],"limit":5,"note":"n",)"
      R"("inner":{"pair":[1,2],"data":[0,16,255]},"name":"a\"b","id":7})");
  ASSERT_TRUE(s.has_value()) << display(s.error());
  EXPECT_EQ(*s, full_sample());
}

TEST(JsonCodec, FlattenedRecordWritesIncludedMembersFirst) {
  Extended e;
  // Assigns only the Sample part of the object, so flag must be set separately.
  static_cast<Sample&>(e) = full_sample();
  e.flag = true;
  std::string text = to_json(e);
  // Takes the closing brace off the full text and adds flag as the last member, which shows that
  // the included members are not nested under a key of their own.
  EXPECT_EQ(text, std::string(kFullText).substr(0, std::string(kFullText).size() - 1) +
                      R"(,"flag":true})");
  auto back = from_json<Extended>(text);
  ASSERT_TRUE(back.has_value()) << display(back.error());
  // The defaulted comparison covers the Sample base as well as flag.
  EXPECT_EQ(*back, e);
  auto missing = from_json<Extended>(kMinimalText);
  // The minimal text meets all the needs of the included Sample, so flag is the only thing left to
  // miss.
  EXPECT_EQ(missing.error().detail, "missing field `flag` in struct Extended");
}

TEST(JsonCodec, ReadsRecordsWrittenAsArrays) {
  // Elements are matched by position in the field list. The nested record is an array as well, so
  // [[0,16,255],[1,2]] is data followed by pair.
  auto full =
      from_json<Sample>(R"([7,"a\"b",[[0,16,255],[1,2]],"n",5,[9],["x","y"],"DarkBlue",-3])");
  ASSERT_TRUE(full.has_value()) << display(full.error());
  EXPECT_EQ(*full, full_sample());
  // A short array leaves the remaining fields missing: defaults and absence, never a guess.
  auto shorter = from_json<Sample>(R"([1,"",{"data":[]},null,5,[],[],"Red"])");
  ASSERT_TRUE(shorter.has_value()) << display(shorter.error());
  EXPECT_FALSE(shorter->when.has_value());
  // The outer brackets are the record and the inner ones its data, so this gives data {5} and no
  // pair.
  auto defaults = from_json<Inner>("[[5]]");
  ASSERT_TRUE(defaults.has_value());
  EXPECT_FALSE(defaults->pair.has_value());
  // The array form does not relax required fields: with no elements, data is missing.
  EXPECT_FALSE(from_json<Inner>("[]").has_value());
}

TEST(JsonCodec, EnumerationsAsNamesOrOneKeyObjects) {
  EXPECT_EQ(to_json(Colour::DarkBlue), R"("DarkBlue")");
  EXPECT_EQ(from_json<Colour>(R"("DarkBlue")").value(), Colour::DarkBlue);
  // The variant name may also be the single key of an object, provided its value is null.
  EXPECT_EQ(from_json<Colour>(R"({"DarkBlue":null})").value(), Colour::DarkBlue);
  EXPECT_EQ(from_json<Colour>(R"( { "Red" : null } )").value(), Colour::Red);
  // Refused for different reasons: wrong letter case, an empty name, a value other than null, no
  // key or two keys, an unknown name, and a number, null or array in place of a name.
  for (const char* json :
       {R"("darkblue")", R"("")", R"({"DarkBlue":1})", R"({"DarkBlue":{}})", "{}",
        R"({"Red":null,"DarkBlue":null})", R"({"Green":null})", "0", "null", "[\"Red\"]"}) {
    EXPECT_FALSE(from_json<Colour>(json).has_value()) << json;
  }
}

// Its only member is defaulted, so the tag alone makes a complete message.
struct Ping {
  static constexpr std::string_view kJsonName = "Ping";
  uint8_t ttl = 0;
  template <class V>
  void fields(V& v) {
    v("ttl", ttl, wire_json::defaulted);
  }
};
// Its id is required, so the tag alone is not enough and the error names struct Named.
struct Named {
  static constexpr std::string_view kJsonName = "Named";
  std::string id;
  template <class V>
  void fields(V& v) {
    v("id", id);
  }
};
struct Message {
  // Tags run parallel to the alternatives of the variant: index 0 is "ping" and Ping, index 1 is
  // "named" and Named. Reordering one list without the other would attach the wrong tag.
  static constexpr std::array<std::string_view, 2> kTags = {"ping", "named"};
  static constexpr std::string_view kTagKey = "kind";
  std::variant<Ping, Named> value;
};

TEST(JsonCodec, TaggedUnionsWriteTheTagFirstAndFindItAnywhere) {
  EXPECT_EQ(to_json(Message{Named{"n1"}}), R"({"kind":"named","id":"n1"})");
  EXPECT_EQ(to_json(Message{Ping{3}}), R"({"kind":"ping","ttl":3})");
  // The tag comes after both a member of the chosen record and an unknown key, so the reader
  // cannot rely on having seen it first.
  auto last = from_json<Message>(R"({"id":"n2","other":[1],"kind":"named"})");
  ASSERT_TRUE(last.has_value()) << display(last.error());
  EXPECT_EQ(std::get<Named>(last->value).id, "n2");
  auto ping = from_json<Message>(R"({"kind":"ping"})");
  ASSERT_TRUE(ping.has_value());
  EXPECT_EQ(std::get<Ping>(ping->value).ttl, 0);

  // A bad tag is reported at "kind", a missing or repeated one at the object itself. Errors in the
  // chosen record carry no extra level, so the path is "ttl" alone. Tags match by exact case, and
  // unlike a plain record a union has no array form.
  const FailureCase cases[] = {
      {R"({"id":"n"})", JsonErrorKind::MissingField, "", "missing field `kind`"},
      {R"({"kind":"Named","id":"n"})", JsonErrorKind::UnknownVariant, "kind", nullptr},
      {R"({"kind":"named","kind":"named","id":"n"})", JsonErrorKind::DuplicateField, "", nullptr},
      {R"({"kind":1})", JsonErrorKind::WrongType, "kind", nullptr},
      {R"({"kind":"named"})", JsonErrorKind::MissingField, "",
       "missing field `id` in struct Named"},
      {R"({"kind":"ping","ttl":256})", JsonErrorKind::OutOfRange, "ttl", nullptr},
      {R"({"kind":"ping"} x)", JsonErrorKind::TrailingText, "", nullptr},
      {R"(["ping"])", JsonErrorKind::WrongType, "", nullptr},
  };
  for (const auto& c : cases) {
    auto result = from_json<Message>(c.json);
    ASSERT_FALSE(result.has_value()) << c.json;
    EXPECT_EQ(result.error().kind, c.kind) << c.json << ": " << display(result.error());
    EXPECT_EQ(result.error().path, c.path) << c.json;
    if (c.detail) {
      EXPECT_EQ(result.error().detail, c.detail) << c.json;
    }
  }
}

struct HexHolder {
  static constexpr std::string_view kJsonName = "HexHolder";
  base::Bytes blob;
  template <class V>
  void fields(V& v) {
    // The hex form applies to this one field; without it the same type is written as an array of
    // numbers.
    v("blob", blob, wire_json::hex);
  }
};

TEST(JsonCodec, HexFormWritesLowerCaseAndReadsEitherCase) {
  EXPECT_EQ(to_json(HexHolder{{0x0A, 0xFF}}), R"({"blob":"0aff"})");
  EXPECT_EQ(from_json<HexHolder>(R"({"blob":""})").value().blob, base::Bytes{});
  EXPECT_EQ(from_json<HexHolder>(R"({"blob":"0A"})").value().blob, base::Bytes{0x0A});
  EXPECT_EQ(from_json<HexHolder>(R"({"blob":"0a"})").value().blob, base::Bytes{0x0A});
  // Three digits leave half a byte over. The length is reported as its own error, with the path of
  // the field.
  auto odd = from_json<HexHolder>(R"({"blob":"abc"})");
  EXPECT_EQ(odd.error().detail, "hex length is odd");
  EXPECT_EQ(odd.error().path, "blob");
  EXPECT_EQ(from_json<HexHolder>(R"({"blob":"zz"})").error().kind, JsonErrorKind::InvalidValue);
  // The form replaces the usual one and is not an alternative to it: an array of numbers is
  // refused for this field.
  EXPECT_EQ(from_json<HexHolder>(R"({"blob":[1]})").error().kind, JsonErrorKind::WrongType);
}

TEST(JsonCodec, WriterEscapesOnlyWhatItMust) {
  struct Case {
    // A std::string and not a C string, because one case starts with a NUL that must count as
    // text.
    std::string text;
    const char* json;
  };
  // Solidus and 0x7F pass through unescaped, as does valid UTF-8. In the last case FF, C0 and 80
  // are each replaced on their own, giving three U+FFFD. Its literals are split before b, which
  // would otherwise be read as another digit of the hex escape.
  const Case cases[] = {
      {"\"\\", R"("\"\\")"},
      {"\b\t\n\f\r", R"("\b\t\n\f\r")"},
      {std::string("\0\x01\x1f", 3), R"("\u0000\u0001\u001f")"},
      {"/\x7f", "\"/\x7f\""},
      {"\xD0\xBF\xF0\x9F\x98\x80", "\"\xD0\xBF\xF0\x9F\x98\x80\""},
      // Bytes that are not UTF-8 cannot travel; the writer keeps its output valid.
      {"a\xFF"
       "b\xC0\x80",
       "\"a\xEF\xBF\xBD"
       "b\xEF\xBF\xBD\xEF\xBF\xBD\""},
  };
  for (const auto& c : cases) {
    std::string json = to_json(c.text);
    EXPECT_EQ(json, c.json);
    // Only success is checked, not equality with the input, because replaced bytes cannot come
    // back.
    EXPECT_TRUE(from_json<std::string>(json).has_value()) << json;
  }
}

TEST(JsonCodec, IntegersAtTheEdgesOfTheirWidths) {
  // The widest results: 20 digits here, and 19 digits plus the sign below.
  EXPECT_EQ(to_json(std::numeric_limits<uint64_t>::max()), "18446744073709551615");
  EXPECT_EQ(to_json(std::numeric_limits<int64_t>::min()), "-9223372036854775808");
  // A uint8_t is written as a number, not as the character with that code.
  EXPECT_EQ(to_json(uint8_t{0}), "0");
  EXPECT_EQ(to_json(base::Bytes{}), "[]");
  // The values lie on both sides of each change in digit count, 9 to 10 and 99 to 100, where the
  // width of a table entry changes. The empty array above covers the case without a comma.
  EXPECT_EQ(to_json(base::Bytes{0, 9, 10, 99, 100, 255}), "[0,9,10,99,100,255]");
}

TEST(JsonCodec, SecretBytesTravelAsByteArrays) {
  base::SecretBytes secret(base::Bytes{0, 7, 255});
  EXPECT_EQ(to_json(secret), "[0,7,255]");
  // Equality with the original shows that the secret type reads from the same array form it is
  // written in.
  EXPECT_EQ(from_json<base::SecretBytes>("[0,7,255]").value(), secret);
  EXPECT_EQ(from_json<base::SecretBytes>("[256]").error().kind, JsonErrorKind::OutOfRange);
}

TEST(JsonCodec, TextMapsAreObjectsInByteOrderAndALaterKeyWins) {
  using Map = std::map<std::string, std::vector<uint32_t>>;
  // "Z" (0x5A) before "a" (0x61), and a two-byte letter after every ASCII key.
  Map map{{"\xD0\xB6", {3}}, {"a", {}}, {"Z", {1, 2}}};
  // The order comes from std::map, not from insertion. std::string compares its characters as
  // unsigned, so 0xD0 sorts after 0x61 even where char is signed.
  EXPECT_EQ(to_json(map), "{\"Z\":[1,2],\"a\":[],\"\xD0\xB6\":[3]}");
  EXPECT_EQ(from_json<Map>(to_json(map)).value(), map);

  auto repeated = from_json<Map>(R"({"k":[1],"m":[],"k":[2,3]})");
  ASSERT_TRUE(repeated.has_value());
  // Unlike in a record, a repeated key is no error. The later value replaces the earlier one
  // whole: k ends as [2,3], not [1,2,3].
  EXPECT_EQ(*repeated, (Map{{"k", {2, 3}}, {"m", {}}}));
  EXPECT_EQ(from_json<Map>("{}").value(), Map{});

  auto wrong = from_json<Map>(R"({"k":[1,"x"]})");
  ASSERT_FALSE(wrong.has_value());
  EXPECT_EQ(wrong.error().kind, JsonErrorKind::WrongType);
  // An array is no substitute for the object here, not even an empty one.
  EXPECT_FALSE(from_json<Map>("[]").has_value());
}

// The canonical check: the writer's texts of values whose strings need no escape pass it, and a
// text that passes writes back byte for byte; texts that read but are written otherwise, and
// texts that do not read, fail it.
constexpr std::string_view kPlainText =
    R"({"id":7,"name":"ab","inner":{"data":[0,16,255],"pair":[1,2]},"note":"n","limit":5,)"
    R"("token":[9],"tags":["x","y"],"colour":"DarkBlue","when":-3})";

TEST(JsonCanonical, WrittenTextsPass) {
  Sample plain = full_sample();
  // The quote in the sample's name would be written with an escape, and strings with escapes do
  // not pass the check.
  plain.name = "ab";
  // Ties kPlainText to the writer. OtherTextsFail edits that constant, so its cases mean something
  // only while the unedited text is what the writer gives.
  ASSERT_EQ(to_json(plain), kPlainText);
  Sample most = plain;
  most.id = UINT32_MAX;
  // Brackets, commas and colons inside a string must not be taken for structure.
  most.name = "printable ASCII: {}[],:";
  most.inner.data = base::Bytes(300, 7);
  most.limit = UINT64_MAX;
  most.tags = {"", "t"};
  most.when = INT64_MIN;
  Sample high = most;
  high.when = INT64_MAX;
  // The default Sample adds the absent optionals: note and pair as null, when left out. The others
  // bring the largest id and limit and both ends of the int64 range.
  for (const Sample& value : {Sample{}, plain, most, high}) {
    EXPECT_TRUE(is_canonical<Sample>(to_json(value))) << to_json(value);
  }
  Extended extended;
  extended.flag = true;
  EXPECT_TRUE(is_canonical<Extended>(to_json(extended)));
  EXPECT_TRUE(is_canonical<std::vector<Sample>>("[]"));
  EXPECT_TRUE(is_canonical<std::vector<Sample>>(to_json(std::vector<Sample>{plain, most})));
  EXPECT_EQ(to_json(from_json<Sample>(kPlainText).value()), kPlainText);
}

TEST(JsonCanonical, OtherTextsFail) {
  // Replaces the first occurrence in the plain text and returns the copy. If nothing matches, the
  // expectation names the search text before replace throws std::out_of_range.
  auto with = [](std::string_view from, std::string_view to) {
    std::string text(kPlainText);
    size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return text.replace(at, from.size(), to);
  };
  const std::string plain(kPlainText);
  struct Case {
    std::string name;
    std::string text;
    // Whether an ordinary read accepts the text. It separates valid texts in another spelling from
    // texts that are no Sample at all.
    bool reads;
  };
  const Case cases[] = {
      // Texts that read as a Sample, written otherwise than the writer writes them.
      {"space after a colon", with(R"("id":)", R"("id": )"), true},
      {"line break before the end", plain.substr(0, plain.size() - 1) + "\n}", true},
      {"trailing space", plain + " ", true},
      {"escaped letter", with(R"("ab")", R"("\u0061b")"), true},
      {"escaped solidus", with(R"("ab")", R"("a\/")"), true},
      // Strings with an escape or beyond ASCII are left to a full read, even as the writer writes
      // them.
      {"escaped quote", with(R"("ab")", R"("a\"")"), true},
      {"text beyond ASCII", with(R"("ab")", "\"\xC3\xA9\""), true},
      {"keys in another order", with(R"({"id":7,"name":"ab",)", R"({"name":"ab","id":7,)"), true},
      {"defaulted key left out", with(R"("limit":5,)", ""), true},
      {"optional key left out", with(R"("note":"n",)", ""), true},
      {"unknown key", with(R"("tags":)", R"("extra":1,"tags":)"), true},
      {"record as an array", with(R"({"data":[0,16,255],"pair":[1,2]})", "[[0,16,255],[1,2]]"),
       true},
      {"variant as an object", with(R"("DarkBlue")", R"({"DarkBlue":null})"), true},
      {"omitted optional written as null", with(R"("when":-3)", R"("when":null)"), true},
      // Texts that do not read as a Sample.
      {"u32 out of range", with(R"("id":7)", R"("id":4294967296)"), false},
      {"leading zero", with(R"("id":7)", R"("id":07)"), false},
      {"minus zero", with("-3", "-0"), false},
      {"fractional integer", with(R"("id":7)", R"("id":7.0)"), false},
      {"byte out of range", with("255]", "256]"), false},
      {"pair of three bytes", with("[1,2]", "[1,2,3]"), false},
      {"unknown variant", with(R"("DarkBlue")", R"("Dim")"), false},
      {"missing required key", with(R"("tags":["x","y"],)", ""), false},
      {"duplicate key", with(R"("tags":["x","y"],)", R"("tags":["x","y"],"tags":[],)"), false},
      {"control character", with(R"("ab")", "\"a\x01\""), false},
      {"trailing value", plain + "{}", false},
      {"cut short", plain.substr(0, plain.size() - 1), false},
      {"empty", "", false},
  };
  for (const auto& c : cases) {
    EXPECT_FALSE(is_canonical<Sample>(c.text)) << c.name;
    // Failing the canonical check does not make a text invalid, so the ordinary read is compared
    // separately. This also proves that cases marked true fail because of how they are written.
    EXPECT_EQ(from_json<Sample>(c.text).has_value(), c.reads) << c.name;
  }
  // A field's own form is not modelled, although the writer wrote it.
  EXPECT_FALSE(is_canonical<HexHolder>(to_json(HexHolder{{1, 2}})));
}

}  // namespace
