/*
 * Checks the digest, HMAC and Base64 functions against fixed known answers and against each other.
 * Byte results go through the local hex and b64 helpers, so that the expected values can stand as
 * plain strings. The same MAC is asked for as bytes, as hex and as Base64, and the forms must
 * agree. The last test fixes what the decoder does with input that strict Base64 would refuse.
 */
#include "core/Crypto.h"

#include <gtest/gtest.h>

using namespace norvel;

namespace {

std::string hex(const std::vector<std::uint8_t>& bytes) { return hexLower(bytes.data(), bytes.size()); }
std::string b64(std::string_view s) { return base64Encode(reinterpret_cast<const std::uint8_t*>(s.data()), s.size()); }

} // namespace

TEST(CryptoTest, Sha256KnownDigests) {
    EXPECT_EQ(hex(sha256Bytes("")), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(hex(sha256Bytes("abc")), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(sha256Bytes("").size(), 32u);
}

// RFC 4231 test cases 1, 2, 4 and 6 (a key longer than the block size).
TEST(CryptoTest, HmacSha256Rfc4231) {
    struct Case {
        std::string key, data, mac;
    } cases[] = {
        {std::string(20, '\x0b'), "Hi There", "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
        {"Jefe", "what do ya want for nothing?", "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
        {"\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0a\x0b\x0c\x0d\x0e\x0f\x10\x11\x12\x13\x14\x15\x16\x17\x18\x19",
         std::string(50, '\xcd'), "82558a389a443c0ea4cc819899f2083a85f0faa3e578f8077a2e3ff46729665b"},
        {std::string(131, '\xaa'), "Test Using Larger Than Block-Size Key - Hash Key First",
         "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(hmacSha256Hex(c.key, c.data), c.mac);
        EXPECT_EQ(hex(hmacSha256(c.key, c.data)), c.mac);
    }
    const std::string mac64 = hmacSha256Base64("Jefe", "what do ya want for nothing?");
    EXPECT_EQ(mac64, "W9zBRr9gdU5qBCQmCJV1x1oAPwidJzmDnexYuWTsOEM=");
    // The length 32 is given because a MAC may hold a zero byte, which would end a C string early.
    // The temporary behind data() lives until the string has been built from it.
    EXPECT_EQ(base64Decode(mac64), std::string(reinterpret_cast<const char*>(hmacSha256("Jefe", "what do ya want for nothing?").data()), 32));
}

// RFC 4648 section 10.
TEST(CryptoTest, Base64Rfc4648) {
    struct Case {
        std::string plain, encoded;
    } cases[] = {{"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},        {"foo", "Zm9v"},
                 {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}};
    for (const auto& c : cases) {
        EXPECT_EQ(b64(c.plain), c.encoded);
        EXPECT_EQ(base64Decode(c.encoded), c.plain);
    }
    // Every byte value once: 256 is 85 groups of three and one byte over, so the encoded text also
    // ends in two padding characters.
    const std::string all = [] {
        std::string s;
        for (int i = 0; i < 256; ++i)
            s.push_back(static_cast<char>(i));
        return s;
    }();
    EXPECT_EQ(base64Decode(b64(all)), all);
}

TEST(CryptoTest, Base64DecodeIsLenient) {
    // Four characters give "foo"; the two left carry 12 bits, and the first 8 of them are the 'b'.
    EXPECT_EQ(base64Decode("Zm9vYg"), "foob");        // padding optional
    EXPECT_EQ(base64Decode("Zm9v\nYmFy\r\n"), "foobar"); // line breaks skipped
    EXPECT_EQ(base64Decode("Zm8=Zm9v"), "fo");        // stops at the first '='
    // One character holds 6 bits, too few for a byte.
    EXPECT_EQ(base64Decode("Z"), "");                 // a lone trailing character adds nothing
    EXPECT_EQ(base64Decode("!!!"), "");
    EXPECT_EQ(base64Decode("-_-_"), "");              // URL-safe alphabet is not an alternative
    EXPECT_NE(base64Decode("a-b_cd"), base64Decode("a+b/cd"));
}
