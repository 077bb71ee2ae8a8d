// SPDX-License-Identifier: GPL-3.0-or-later
// Tests of the SHA-256 helper against the published test vectors, whole and in pieces.
#include "common/Sha256.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace varnel {
namespace {

TEST(Sha256, PublishedVectorsWholeAndInPieces) {
    struct Case {
        std::string data;
        const char* digest;
    };
    const Case cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    for (const Case& c : cases) {
        Sha256 whole;
        whole.update(c.data.data(), c.data.size());
        EXPECT_EQ(whole.hexDigest(), c.digest) << c.data.size();
        // Pieces of an odd size, across the 64-byte blocks.
        Sha256 pieces;
        for (std::size_t at = 0; at < c.data.size(); at += 997)
            pieces.update(c.data.data() + at, std::min<std::size_t>(997, c.data.size() - at));
        EXPECT_EQ(pieces.hexDigest(), c.digest) << c.data.size();
    }
}

}  // namespace
}  // namespace varnel
