/*
 * Checks how the registry's key is made, recorded and found again, and how the registry is sealed
 * under it. The key lives either in the keyring, with registry.key.json naming the entry, or as
 * hex in that file when the keyring refuses. Most cases put the file or the keyring into some
 * state, call registry_key again and look at both the key returned and the file left behind. The
 * sealing tests then use that key to check the sealed layout and that altered input does not open.
 */
#include "messenger_app/vaultflow/registry.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "file_text.h"
#include "messenger_app/testing/memory_keystore.h"
#include "messenger_app/testing/profile_test_support.h"

namespace {

using messenger_app::testing::byte_range;
using messenger_app::testing::file_text;
using messenger_app::testing::MemoryKeystore;
using messenger_app::testing::TempDir;
using namespace messenger_app::vaultflow;

TEST(RegistryKey, KeptInTheKeyringAndFoundAgain) {
  TempDir root;
  MemoryKeystore store;
  auto key = registry_key(store, root.path());
  ASSERT_TRUE(key.has_value());
  EXPECT_EQ(store.size(), 1u);
  std::string text = file_text(root.path() / "registry.key.json");
  EXPECT_EQ(text.rfind("{\n  \"key_id\": \"", 0), 0u);
  EXPECT_NE(text.find("\n  \"key_in_keyring\": true,\n  \"device_key_hex\": null\n}"),
            std::string::npos);
  struct stat st {};
  stat((root.path() / "registry.key.json").c_str(), &st);
  // Only the owner may read or write the file, since in the fallback case the key itself stands in
  // it.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // The second call must find the first key; a new one would differ and would raise the entry
  // count to two.
  EXPECT_EQ(*registry_key(store, root.path()), *key);
  EXPECT_EQ(store.size(), 1u);

  // A keyring that no longer yields the key, or yields the wrong length, gives no key, and
  // the key file is not replaced.
  auto id = text.substr(15, 32);
  // One byte short of and one byte past the 32 a key needs; neither may be cut or padded into a
  // key.
  for (size_t length : {31u, 33u}) {
    store.put_entry(id, byte_range(length));
    EXPECT_FALSE(registry_key(store, root.path()).has_value());
  }
  store.remove(id);
  EXPECT_FALSE(registry_key(store, root.path()).has_value());
  EXPECT_EQ(file_text(root.path() / "registry.key.json"), text);
}

TEST(RegistryKey, FallsBackToDiskWithoutAKeyring) {
  TempDir root;
  MemoryKeystore store;
  store.set_available(false);
  auto key = registry_key(store, root.path());
  ASSERT_TRUE(key.has_value());
  EXPECT_NE(file_text(root.path() / "registry.key.json")
                .find("\"device_key_hex\": \"" + to_hex(key->view()) + "\""),
            std::string::npos);
  // With the keyring back, the key is still read from the file and is not moved: the store stays
  // empty.
  store.set_available(true);
  EXPECT_EQ(*registry_key(store, root.path()), *key);
  EXPECT_EQ(store.size(), 0u);
}

TEST(RegistryKey, KeyFileCases) {
  struct Case {
    const char* name;
    std::string text;
    // Whether a key comes back, and whether the file's text changes. A file that parses but holds
    // no key is replaced; one that cannot be understood is left as it is and gives no key.
    bool key;
    bool replaced;
  };
  std::string hex = to_hex(messenger_app::testing::test_key(0x5a).view());
  std::string upper = hex;
  for (char& c : upper) c = char(toupper(c));
  const Case cases[] = {
      {"names no key", R"({"key_id":"a","key_in_keyring":false})", true, true},
      {"null key", R"({"key_id":"a","key_in_keyring":false,"device_key_hex":null})", true, true},
      {"upper-case key",
       R"({"key_id":"a","key_in_keyring":false,"device_key_hex":")" + upper + R"("})", true, false},
      {"63 digits",
       R"({"key_id":"a","key_in_keyring":false,"device_key_hex":")" + hex.substr(1) + R"("})",
       false, false},
      {"not JSON", "{\"key_id\":", false, false},
      {"missing field", R"({"key_id":"a"})", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir root;
    MemoryKeystore store;
    std::ofstream(root.path() / "registry.key.json") << c.text;
    auto key = registry_key(store, root.path());
    EXPECT_EQ(key.has_value(), c.key);
    EXPECT_EQ(file_text(root.path() / "registry.key.json") != c.text, c.replaced);
    // Only a key read from the file has a known value to compare with; a replaced file holds a
    // newly made one.
    if (c.key && !c.replaced) {
      EXPECT_EQ(*key, messenger_app::testing::test_key(0x5a));
    }
  }
}

TEST(RegistryKey, ReplacingAKeyFileThatNamesNoKeyOrphansTheOldRegistry) {
  TempDir root;
  MemoryKeystore store;
  // Sealed under the first key, before the record pointing to that key is overwritten on the next
  // line.
  base::Bytes sealed = seal_registry(*registry_key(store, root.path()), base::as_bytes("[]"));
  std::ofstream(root.path() / "registry.key.json") << R"({"key_id":"a","key_in_keyring":false})";
  auto fresh = registry_key(store, root.path());
  ASSERT_TRUE(fresh.has_value());
  // The new key is not the old one, so what was sealed earlier stays closed for good once its key
  // record is lost.
  EXPECT_FALSE(open_registry(*fresh, sealed).has_value());
}

TEST(RegistryKey, NeverHandsOutAKeyItCouldNotRecord) {
  TempDir root;
  MemoryKeystore store;
  // The key file cannot be read (a directory in its place): not replaced, no key.
  std::filesystem::create_directory(root.path() / "registry.key.json");
  EXPECT_FALSE(registry_key(store, root.path()).has_value());
  EXPECT_TRUE(std::filesystem::is_directory(root.path() / "registry.key.json"));
  // The state root does not exist: the record cannot be written, so the keyring entry made
  // for it is taken back and no key is returned.
  EXPECT_FALSE(registry_key(store, root.path() / "missing").has_value());
  // The count covers both calls above: neither the unreadable file nor the missing directory may
  // leave an entry that no record names.
  EXPECT_EQ(store.size(), 0u);
  EXPECT_FALSE(seal_registry_for_write(store, root.path() / "missing", base::as_bytes("{}")));
}

TEST(SealedRegistry, SealedAndReopened) {
  TempDir root;
  MemoryKeystore store;
  std::string plaintext = R"({"profiles":[{"id":"a"}]})";
  auto sealed = seal_registry_for_write(store, root.path(), base::as_bytes(plaintext));
  ASSERT_TRUE(sealed.has_value());
  EXPECT_TRUE(registry_is_sealed(*sealed));
  // Sealing adds a fixed 48 bytes (8 + 24 + 16) to the text, beginning with the 8-byte mark
  // checked next.
  EXPECT_EQ(sealed->size(), 8 + 24 + plaintext.size() + 16);
  EXPECT_EQ(base::as_text(base::ByteView(*sealed).first(8)), "TVRNREG1");
  auto key = registry_key(store, root.path());
  auto opened = open_registry(*key, *sealed);
  ASSERT_TRUE(opened.has_value());
  EXPECT_EQ(base::as_text(*opened), plaintext);

  EXPECT_FALSE(open_registry(messenger_app::testing::test_key(1), *sealed).has_value());
  base::Bytes damaged = *sealed;
  // A single changed bit in the last byte is enough to make opening fail.
  damaged.back() ^= 1;
  EXPECT_FALSE(open_registry(*key, damaged).has_value());
  damaged = *sealed;
  // Breaking the mark has two effects: the bytes no longer count as sealed, and the right key does
  // not open them either.
  damaged[0] = 'X';
  EXPECT_FALSE(open_registry(*key, damaged).has_value());
  EXPECT_FALSE(registry_is_sealed(damaged));
  EXPECT_FALSE(registry_is_sealed(base::as_bytes(plaintext)));
  // 32 bytes hold the first 8 + 24 but none of the closing 16, so the input is refused as too
  // short.
  EXPECT_FALSE(open_registry(*key, base::ByteView(*sealed).first(32)).has_value());
  // Empty text is valid input: it seals to 8 + 24 + 0 + 16 = 48 bytes and opens again as empty,
  // not as a failure.
  EXPECT_EQ(seal_registry(*key, {}).size(), 48u);
  EXPECT_EQ(open_registry(*key, seal_registry(*key, {}))->size(), 0u);
}

}  // namespace
