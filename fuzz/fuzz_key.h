// The one key of the container targets, scheduled once per process. The
// seeds, the dictionary and every kept reproducer of fuzz_container and
// fuzz_reader are sealed under it.
#pragma once

#include <cstdint>

#include "crypto/blowfish_cbc.h"
#include "crypto/md5.h"

// A keyed context that has not run yet; copy it to decrypt.
inline const BlowfishCbcContext& fresh()
{
    static const BlowfishCbcContext* ctx = [] {
        std::uint8_t key[MD5_DIGEST_SIZE];
        md5_digest(key, "fuzz", 4);
        return bf_cbc_create(key, sizeof key);
    }();
    return *ctx;
}
