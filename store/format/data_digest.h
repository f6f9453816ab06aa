// The MD5 of a container's data as every route of enc and dec takes it: the
// one place where the data reaches the digest (the key's MD5 is the
// manager's own).
#pragma once

#include <cstddef>
#include <cstdint>

#include "crypto/md5.h"

class DataDigest {
public:
    DataDigest();
    // Wipes the digest's state.
    ~DataDigest();
    DataDigest(const DataDigest&) = delete;
    DataDigest& operator=(const DataDigest&) = delete;

    // The next n bytes of the data, in order.
    void Add(const std::uint8_t* data, std::size_t n);
    // Goes on from what other has taken in; other starts over.
    void TakeOver(DataDigest& other);
    // The digest of everything added; nothing may be added afterwards.
    void Finish(std::uint8_t digest[MD5_DIGEST_SIZE]);

    // The digest of n bytes at once.
    static void Of(const std::uint8_t* data, std::int32_t n, std::uint8_t digest[MD5_DIGEST_SIZE]);

private:
    Md5Context md5;
};
