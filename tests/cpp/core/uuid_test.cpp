/*
 * Checks the UUID functions against fixed strings, against a second digest implementation and
 * across threads, then checks which spellings the parser takes. The value of kelvane_namespace()
 * serves as golden text in one test, as the hashed prefix in the next, and as an address that all
 * threads must agree on in the third.
 */
#include "core/uuid/uuid.hpp"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <string>

#include <thread>
#include <vector>

namespace {

using namespace kelvane::core::uuid;

// Golden values from Python: uuid.uuid5(uuid.uuid5(uuid.NAMESPACE_URL,
// "https://kelvane.org/cgmes"), name).
TEST(Uuid, NameBasedGoldenValues) {
  EXPECT_EQ(to_text(kelvane_namespace()), "d2e0eda5-6afd-55a8-bca7-c4583cc8cd0e");
  EXPECT_EQ(to_text(uuid5(kUrlNamespace, "https://example.org")),
            "0d092af3-c9f8-531f-9cc3-9db40a0750ef");
  struct Case {
    const char* name;
    const char* uuid;
  } cases[] = {
      {"", "5f953fc9-d7d6-5769-a8be-f0e0b1bddda8"},
      {"calculated-bus:a,b", "f597558a-46c1-5412-a0ff-fa3b42770d87"},
      {"load:12-0", "8bb905cb-2265-5d51-9a36-c30360df7066"},
      {"busbar_section:busbar_section/B7", "edb3411b-30c4-5d88-9829-c25382606671"},
      {"\xC3\x84\xCE\xA9", "5e67e0e4-892b-57dd-ac69-1f2262757e27"},
  };
  for (const auto& c : cases) EXPECT_EQ(name_uuid(c.name), c.uuid) << c.name;
}

// Names are hashed from one padded buffer; the digest library's own one-shot
// call must agree on every length around the block boundaries, whole or in
// parts, and past the buffer.
TEST(Uuid, PaddedBufferMatchesDigestLibrary) {
  const Uuid& ns = kelvane_namespace();
  std::string text;
  // The message is 16 namespace bytes plus n bytes of text, so n = 39 hashes 55 bytes, the most
  // that fit one 64-byte SHA-1 block with its padding, and n = 40 spills into a second block.
  for (std::size_t n = 0; n <= 260; ++n) {
    std::string message(ns.begin(), ns.end());
    message += text;
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int md_size = 0;
    ASSERT_EQ(EVP_Digest(message.data(), message.size(), md, &md_size, EVP_sha1(), nullptr), 1);
    Uuid expect;
    // SHA-1 gives 20 bytes; only as many as a Uuid holds are kept and the rest are dropped.
    for (std::size_t i = 0; i < expect.size(); ++i) expect[i] = md[i];
    // Version 5 goes into the high half of byte 6 and the variant bits 10 into the top of byte 8:
    // a digest byte of 0xFF would become 0x5F in the first and 0xBF in the second.
    expect[6] = static_cast<std::uint8_t>((expect[6] & 0x0F) | 0x50);
    expect[8] = static_cast<std::uint8_t>((expect[8] & 0x3F) | 0x80);
    const std::string_view t(text);
    EXPECT_EQ(uuid5(ns, t), expect) << n;
    // For n = 10 the parts are 3, 0 and 7 bytes long; an empty part must not change the hash.
    EXPECT_EQ(uuid5(ns, {t.substr(0, n / 3), "", t.substr(n / 3)}), expect) << n;
    text.push_back(static_cast<char>('a' + n % 26));
    // Every seventh byte is replaced by one from 0x80 up, so bytes that are negative as signed
    // char are hashed too.
    if (n % 7 == 0) text.back() = static_cast<char>(0x80 + n % 128);
  }
}

TEST(Uuid, NamespaceIsComputedOnceAcrossThreads) {
  std::vector<std::thread> threads;
  std::vector<const Uuid*> seen(8);
  // Each thread writes only its own slot and the vector keeps its size, so no lock is needed; the
  // joins come before the slots are read.
  for (std::size_t i = 0; i < seen.size(); ++i)
    threads.emplace_back([&, i] { seen[i] = &kelvane_namespace(); });
  for (auto& t : threads) t.join();
  for (const auto* p : seen) EXPECT_EQ(p, seen[0]);
}

TEST(Uuid, FourAcceptedFormsAndRefusals) {
  const Uuid expect = *parse("d2e0eda5-6afd-55a8-bca7-c4583cc8cd0e");
  for (const char* ok : {"d2e0eda56afd55a8bca7c4583cc8cd0e", "D2E0EDA5-6AFD-55A8-BCA7-C4583CC8CD0E",
                         "{d2e0eda5-6afd-55a8-bca7-c4583cc8cd0e}",
                         "urn:uuid:d2e0eda5-6afd-55A8-bca7-c4583cc8cd0e"}) {
    auto u = parse(ok);
    ASSERT_TRUE(u) << ok;
    EXPECT_EQ(*u, expect) << ok;
  }
  // Hex digits may be in either case, but the urn:uuid: prefix must be lower case, and both the
  // prefix and the braces require the hyphenated form.
  for (const char* bad :
       {"", "d2e0eda5-6afd-55a8-bca7-c4583cc8cd0", "d2e0eda5x6afd-55a8-bca7-c4583cc8cd0e",
        "{d2e0eda56afd55a8bca7c4583cc8cd0e}", "URN:UUID:d2e0eda5-6afd-55a8-bca7-c4583cc8cd0e",
        "urn:uuid:d2e0eda56afd55a8bca7c4583cc8cd0e", "(d2e0eda5-6afd-55a8-bca7-c4583cc8cd0e)",
        "d2e0eda5-6afd-55a8-bca7-c4583cc8cd0g", "d2e0eda56afd55a8bca7c4583cc8cd0g",
        "d2e0eda5-6afd-55a8-bca7-c4583cc8c-0e"}) {
    EXPECT_FALSE(parse(bad)) << bad;
  }
}

}  // namespace
