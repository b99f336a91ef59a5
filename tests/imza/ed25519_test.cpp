/*
 * Holds verify_signature to published test vectors and to the mistakes a signature text can carry.
 * Keys and messages are turned from hex into bytes by the helpers below, while signatures stay
 * hex, the form verify_signature takes. The first test also holds the test signer to the same
 * vectors. The tables after it vary one input at a time, the signature text, the key or the
 * message, and the last test pairs the built-in release key with its signer.
 */
#include "imza/ed25519.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/signing.h"

namespace kvd::imza {
namespace {

// Takes two digits per byte, so "af82" gives 0xaf, 0x82. An odd last digit is dropped, and
// std::stoi throws when a pair does not start with a number.
std::vector<unsigned char> unhex(std::string_view hex) {
  std::vector<unsigned char> out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(static_cast<unsigned char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  return out;
}

// The text may decode to at most N bytes, because the copy is bounded by the text and not by the
// array. A shorter text leaves zeros at the end.
template <std::size_t N>
std::array<unsigned char, N> fixed(std::string_view hex) {
  std::array<unsigned char, N> out{};
  auto bytes = unhex(hex);
  std::copy(bytes.begin(), bytes.end(), out.begin());
  return out;
}

std::string as_text(std::string_view hex) {
  auto bytes = unhex(hex);
  return std::string(bytes.begin(), bytes.end());
}

struct KnownAnswer {
  std::string_view secret, public_key, message, signature;
};

// RFC 8032, section 7.1, tests 1 to 3.
constexpr KnownAnswer kRfc8032[] = {
    {"9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60",
     "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a", "",
     "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b46bd25bf5f0595bbe24655141438e7a100b"},
    {"4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb",
     "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c", "72",
     "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da085ac1e43e15996e458f3613d0f11d8c387b2eaeb4302aeeb00d291612bb0c00"},
    {"c5aa8df43f9f837bedb7442f31dcb7b166d38535076f094b85ce3a2e0b4458f7",
     "fc51cd8e6218a1a38da47ed00230f0580816ed13ba3303ac5deb911548908025", "af82",
     "6291d657deec24024827e69c3abe01a30ce548a284743a445e3680d7db5ac3ac18ff9b538d16f290ae67f760984dc6594a7c15e9716ed28dc027beceea1ec40a"},
};

TEST(Ed25519, Rfc8032KnownAnswersVerifyAndOurSignerReproducesThem) {
  for (const auto& v : kRfc8032) {
    SCOPED_TRACE(v.public_key);
    auto key = fixed<32>(v.public_key);
    EXPECT_TRUE(verify_signature(key, as_text(v.message), v.signature));
    // The test signer is checked against the same answers, so the tests that use it stand.
    auto signer = test::SigningKey::from_seed(fixed<32>(v.secret));
    // The seed has to lead to the published public key. Ed25519 signing is deterministic, so the
    // signature can then be compared digit for digit.
    EXPECT_EQ(signer.public_key, key);
    EXPECT_EQ(signer.sign_hex(as_text(v.message)), v.signature);
  }
}

// S + L, the group order, little-endian: the same point equation, but not the one
// canonical encoding RFC 8032 accepts.
std::string with_s_plus_order(std::string_view signature_hex) {
  // The first 32 bytes are R and stay as they are; the last 32 are S, lowest byte first.
  auto sig = unhex(signature_hex);
  static const auto order = fixed<32>("edd3f55c1a631258d69cf7a2def9de1400000000000000000000000000000010");
  unsigned carry = 0;
  for (std::size_t i = 0; i < 32; ++i) {
    // With the second vector, 0x08 + 0xed = 0xf5 carries nothing, and the next byte, 0x5a + 0xd3 =
    // 0x12d, leaves 0x2d and carries 1. The carry out of the last byte can be dropped: S and L are
    // both below 2^253, so the sum fits in 32 bytes.
    unsigned sum = sig[32 + i] + order[i] + carry;
    sig[32 + i] = static_cast<unsigned char>(sum & 0xff);
    carry = sum >> 8;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char b : sig) {
    out += kHex[b >> 4];
    out += kHex[b & 15];
  }
  return out;
}

TEST(Ed25519, SignatureTextsAcceptedAndRefused) {
  const auto& v = kRfc8032[1];
  const auto key = fixed<32>(v.public_key);
  const std::string msg = as_text(v.message);
  const std::string sig(v.signature);
  std::string upper = sig;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // The result always differs from sig in one digit and is still hex. Digits 0 to 63 belong to R
  // and 64 to 127 to S. Digit 127 turns the top byte of S from 00 to 01, still below the order's
  // 10, so that case is not refused for its range.
  auto flip = [&](std::size_t digit) {
    std::string s = sig;
    s[digit] = s[digit] == '0' ? '1' : '0';
    return s;
  };
  // The "g" and "0x" cases replace digits instead of adding them, so the length stays 128 and only
  // a check of the digits can refuse them.
  struct Case {
    std::string name, signature;
    bool valid;
  } cases[] = {
      {"as published", sig, true},
      {"upper-case digits", upper, true},
      {"line break after it", sig + "\n", true},
      {"white space around it", "  \t" + sig + " \r\n", true},
      {"R changed", flip(0), false},
      {"S changed", flip(80), false},
      {"last digit changed", flip(127), false},
      {"S plus the group order", with_s_plus_order(sig), false},
      {"126 digits", sig.substr(0, 126), false},
      {"130 digits", sig + "00", false},
      {"odd length", sig + "0", false},
      {"empty", "", false},
      {"only white space", " \n", false},
      {"not hexadecimal", "g" + sig.substr(1), false},
      {"white space inside", sig.substr(0, 64) + " " + sig.substr(64), false},
      {"0x before it", "0x" + sig.substr(2), false},
      {"twice", sig + sig, false},
  };
  for (const auto& c : cases) EXPECT_EQ(verify_signature(key, msg, c.signature), c.valid) << c.name;
}

TEST(Ed25519, OtherKeysAndMessagesAreRefused) {
  // The signature is the third vector's throughout; each case changes either the key or the
  // message, so one mismatch must be enough.
  const auto& v = kRfc8032[2];
  const std::string msg = as_text(v.message);
  struct Case {
    std::string name;
    std::array<unsigned char, 32> key;
    std::string message;
  } cases[] = {
      {"another key", fixed<32>(kRfc8032[0].public_key), msg},
      {"a fresh key", test::SigningKey::generate().public_key, msg},
      {"all zero", {}, msg},
      {"all ones", fixed<32>(std::string(64, 'f')), msg},
      {"message with a byte more", fixed<32>(v.public_key), msg + '\0'},
      {"message changed", fixed<32>(v.public_key), "\xaf\x83"},
      {"empty message", fixed<32>(v.public_key), ""},
  };
  for (const auto& c : cases) EXPECT_FALSE(verify_signature(c.key, c.message, v.signature)) << c.name;
}

TEST(Ed25519, TheBuildTrustsItsReleaseKey) {
  auto signer = test::release_signing_key();
  // Without the release signer there is nothing to compare the built-in key with.
  if (!signer) GTEST_SKIP() << "the build was given a product key";
  EXPECT_EQ(signer->public_key, release_key());
  const std::string manifest = "{\"version\":\"9.9.9\"}";
  EXPECT_TRUE(verify_signature(release_key(), manifest, signer->sign_hex(manifest)));
  // Well formed and over the same text, but made with another key.
  EXPECT_FALSE(verify_signature(release_key(), manifest, test::SigningKey::generate().sign_hex(manifest)));
}

}  // namespace
}  // namespace kvd::imza
