/*
 * Puts the magic and the length into 8 bytes and takes them out again, byte order fixed whatever
 * the host.
 */
#include "store/format/container.h"

#include <cstring>

#include "crypto/load_store.h"

void container_write_header(std::uint8_t out[CONTAINER_HEADER_SIZE], std::int32_t length)
{
    std::memcpy(out, CONTAINER_MAGIC, CONTAINER_MAGIC_SIZE);
    store_le32(out + CONTAINER_MAGIC_SIZE, static_cast<std::uint32_t>(length));
}

bool container_read_header(const std::uint8_t in[CONTAINER_HEADER_SIZE], std::int32_t& length)
{
    // Set even when the magic is wrong, so look at the result before using it.
    length = static_cast<std::int32_t>(load_le32(in + CONTAINER_MAGIC_SIZE));
    return std::memcmp(in, CONTAINER_MAGIC, CONTAINER_MAGIC_SIZE) == 0;
}
