// The container's size rules.
#include "store/format/container.h"

#include <gtest/gtest.h>

namespace {

TEST(Container, SizeTable)
{
    struct Row {
        std::int32_t length;
        std::int32_t encrypted;
        std::int32_t payload;
        std::int64_t file;
    };
    // Encrypted size is the length rounded up to 8, plus 24; payload is the length rounded down to
    // 8, plus 32; the file adds 8. Length 9 gives 16 + 24 = 40, 8 + 32 = 40 and 48.
    const Row rows[] = {
        {0, 24, 32, 40}, {1, 32, 32, 40}, {7, 32, 32, 40},
        {8, 32, 40, 48}, {9, 40, 40, 48}, {16, 40, 48, 56},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE("length " + std::to_string(r.length));
        EXPECT_EQ(container_encrypted_size(r.length), r.encrypted);
        EXPECT_EQ(container_payload_size(r.length), r.payload);
        EXPECT_EQ(container_file_size(r.length), r.file);
        // The trailing zero block exists exactly for multiples of 8.
        EXPECT_EQ(r.payload - r.encrypted, r.length % 8 == 0 ? 8 : 0);
    }
}

TEST(Container, LargestLength)
{
    EXPECT_EQ(container_payload_size(CONTAINER_MAX_DATA_LENGTH), 2147483640);
    EXPECT_EQ(container_encrypted_size(CONTAINER_MAX_DATA_LENGTH), 2147483640);
    // This is 2^31, one more than a signed 32-bit integer holds, so the file size needs 64 bits
    // although the payload size still fits in 32.
    EXPECT_EQ(container_file_size(CONTAINER_MAX_DATA_LENGTH), 2147483648);
}

} // namespace
