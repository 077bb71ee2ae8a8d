// SPDX-License-Identifier: GPL-3.0-or-later
// SHA-256 over bytes fed in pieces, through OpenSSL's libcrypto, as lowercase hex.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

namespace varnel {

class Sha256 {
public:
    Sha256();
    ~Sha256();
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;

    void update(const void* data, std::size_t size);
    // The digest of everything fed since construction, as 64 lowercase hex digits. Ends the
    // hash: feed nothing after it.
    std::string hexDigest();

private:
    struct Context;
    std::unique_ptr<Context> context_;
};

}  // namespace varnel
