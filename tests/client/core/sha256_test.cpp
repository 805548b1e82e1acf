// sha256_test.cpp - the encode cache's SHA-256: the digests of the standard's
// examples, whatever the pieces the data comes in, and the processor's SHA
// instructions compressing exactly as the portable code does.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "sha256.h"

namespace qmx560::cli {
namespace {

// Feeds strData to one Sha256 in pieces of nPiece bytes. substr cuts the last piece short, so 56
// bytes in pieces of 55 go in as 55 and 1. Empty data makes no Add call at all, and nPiece must
// not be 0 or the loop would never end.
std::string Digest(const std::string &strData, size_t nPiece) {
    Sha256 sha;
    for (size_t i = 0; i < strData.size(); i += nPiece) sha.Add(strData.substr(i, nPiece));
    return sha.Hex();
}

TEST(Sha256, DigestsOfTheStandardsExamplesInAnyPieces) {
    const struct {
        std::string strData;
        const char *lpszDigest;
    } cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    // SHA-256 works on 64-byte blocks, so 64 fills one exactly, 65 spills a byte into the next,
    // and 1 << 20 passes even the million bytes in a single Add.
    for (const auto &c : cases)
        for (size_t nPiece : {size_t{1}, size_t{3}, size_t{55}, size_t{64}, size_t{65}, size_t{1} << 20})
            EXPECT_EQ(Digest(c.strData, nPiece), c.lpszDigest) << c.strData.size() << " bytes in pieces of " << nPiece;
}

TEST(Sha256, TheInstructionsCompressAsThePortableCode) {
    if (!Sha256::HasShaInstructions()) GTEST_SKIP() << "this processor has no SHA instructions";
    // The fixed seed gives the same blocks and starting states on each run, so a mismatch can be
    // reproduced.
    std::mt19937 random(560);
    std::vector<unsigned char> data(64 * 97);
    for (unsigned char &byte : data) byte = static_cast<unsigned char>(random());
    // 97 blocks use the whole buffer; a larger count needs a larger one.
    for (size_t nBlocks : {size_t{1}, size_t{2}, size_t{97}}) {
        uint32_t fast[8], portable[8];
        // Both copies start from the same random state, as Compress updates its state in place.
        for (int i = 0; i < 8; ++i) fast[i] = portable[i] = static_cast<uint32_t>(random());
        Sha256::Compress(fast, data.data(), nBlocks, true);
        Sha256::Compress(portable, data.data(), nBlocks, false);
        for (int i = 0; i < 8; ++i) EXPECT_EQ(fast[i], portable[i]) << nBlocks << " blocks, word " << i;
    }
}

}  // namespace
}  // namespace qmx560::cli
