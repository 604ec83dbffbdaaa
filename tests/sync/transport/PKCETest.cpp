/*
 * Checks the PKCE helpers with fixed values and by their properties. The RFC example runs bytes
 * through `base64url` and the result through `challenge`, so it covers the whole derivation;
 * random verifiers are then checked for form and uniqueness.
 */
#include "sync/transport/PKCE.h"

#include <gtest/gtest.h>

#include <set>

namespace norvel {
namespace {

// RFC 7636, appendix B.
TEST(PKCETest, MatchesTheRfcExample) {
    const std::uint8_t octets[] = {116, 24,  223, 180, 151, 153, 224, 37,  79,  250, 96,
                                   125, 216, 173, 187, 186, 22,  212, 37,  77,  105, 214,
                                   191, 240, 91,  88,  5,   88,  83,  132, 141, 121};
    const std::string verifier = PKCE::base64url(octets, sizeof octets);
    EXPECT_EQ(verifier, "dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk");
    EXPECT_EQ(PKCE::challenge(verifier), "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
}

TEST(PKCETest, Base64UrlDropsPaddingAndUsesTheSafeAlphabet) {
    struct Case {
        std::string input;
        std::string encoded;
    };
    // Plain Base64 would give `Zg==` for `f` and `+/8=` for the last pair, which covers the
    // padding and both replaced characters.
    const Case cases[] = {{"", ""}, {"f", "Zg"}, {"fo", "Zm8"}, {"foo", "Zm9v"}, {"\xfb\xff", "-_8"}};
    for (const Case& c : cases)
        EXPECT_EQ(PKCE::base64url(c.input), c.encoded) << c.input;
}

TEST(PKCETest, EveryVerifierIsNewAndWellFormed) {
    std::set<std::string> seen;
    for (int i = 0; i < 20; ++i) {
        const std::string verifier = PKCE::verifier();
        EXPECT_EQ(verifier.size(), 43u);
        EXPECT_EQ(
            verifier.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
            std::string::npos)
            << verifier;
        const std::string challenge = PKCE::challenge(verifier);
        EXPECT_EQ(challenge.size(), 43u);
        EXPECT_EQ(PKCE::challenge(verifier), challenge);
        EXPECT_TRUE(seen.insert(verifier).second);
        // Verifiers and challenges share one set, so a challenge equal to its own verifier would
        // fail as well.
        EXPECT_TRUE(seen.insert(challenge).second);
    }
}

} // namespace
} // namespace norvel
