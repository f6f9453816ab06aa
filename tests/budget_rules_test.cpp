// The rules under data beyond the memory budget, apart from any run: the
// sizes --memory takes, the default budget, the temporary copy's keystream
// and the ring that data passes through a slice at a time.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "cli/options.h"
#include "crypto/blowfish.h"
#include "crypto/blowfish_ctr.h"
#include "store/pipeline/block_reader.h"
#include "system/memory_backing.h"
#include "store/pipeline/slice_ring.h"
#include "tests/fixtures.h"

namespace {

constexpr std::uint64_t MiB = std::uint64_t{1} << 20;

TEST(BudgetRules, SizesAsMemoryTakesThem)
{
    const struct {
        const char* text;
        bool ok;
        std::uint64_t bytes;
    } cases[] = {
        {"0", true, 0},
        {"4096", true, 4096},
        {"1k", true, 1024},
        {"64M", true, 64 * MiB},
        {"2g", true, 2048 * MiB},
        {"17179869183G", true, std::uint64_t{17179869183} << 30},
        {"18446744073709551615", true, UINT64_MAX},
        {"17179869184G", false, 0},          // beyond 64 bits once scaled
        {"18446744073709551616", false, 0},  // beyond 64 bits as it stands
        {"", false, 0},
        {"M", false, 0},
        {"1MB", false, 0},
        {"1T", false, 0},
        {"-1", false, 0},
        {" 1", false, 0},
        {"1.5G", false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        std::uint64_t bytes = 12345;
        EXPECT_EQ(parse_size(c.text, bytes), c.ok);
        if (c.ok) {
            EXPECT_EQ(bytes, c.bytes);
        }
    }
}

TEST(BudgetRules, TheDefaultBudgetFollowsTheMachineWithinItsBounds)
{
    const struct {
        std::uint64_t machine;
        std::uint64_t limit;
        std::uint64_t budget;
    } cases[] = {
        {0, 0, MEMORY_BUDGET_FLOOR},             // memory unknown
        {128 * MiB, 0, MEMORY_BUDGET_FLOOR},     // a small machine: the floor
        {1024 * MiB, 0, 256 * MiB},              // a quarter
        {64 * 1024 * MiB, 0, MEMORY_BUDGET_CEILING}, // a large one: the ceiling
        {64 * 1024 * MiB, 512 * MiB, 128 * MiB}, // ulimit -v: a quarter of the limit
        {64 * 1024 * MiB, 100 * MiB, 25 * MiB},  // even below the floor
        {1024 * MiB, 8192 * MiB, 256 * MiB},     // a limit above the machine's share changes nothing
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.machine) + " " + std::to_string(c.limit));
        EXPECT_EQ(memory_budget_for(c.machine, c.limit), c.budget);
    }
}

TEST(BudgetRules, KeystreamIsTheInverseCipherOfTheCounterAndUndoesItself)
{
    BlowfishContext ctx;
    ASSERT_EQ(blowfish_set_key(&ctx, SAMPLE_KEY, sizeof SAMPLE_KEY), BLOWFISH_KEY_OK);
    // Block j of the stream is the inverse cipher of j, big-endian.
    std::vector<std::uint8_t> zeros(8 * 300 + 5, 0);
    bf_ctr_xor(&ctx, 0, zeros.data(), zeros.size());
    for (const std::uint64_t j : {std::uint64_t{0}, std::uint64_t{1}, std::uint64_t{299}, std::uint64_t{300}}) {
        std::uint8_t counter[8];
        for (int i = 0; i < 8; ++i) {
            counter[i] = static_cast<std::uint8_t>(j >> (56 - 8 * i));
        }
        std::uint8_t expected[8];
        blowfish_decrypt_block(&ctx, expected, counter);
        const std::size_t n = j == 300 ? 5 : 8;
        EXPECT_EQ(std::memcmp(zeros.data() + 8 * j, expected, n), 0) << "block " << j;
    }
    // Any stretch from its own offset gives the same bytes as the whole; a
    // second pass gives the data back. The batch inside is 512 blocks, so
    // 5000 bytes cross it.
    std::vector<std::uint8_t> data(5000);
    for (std::size_t i = 0; i < data.size(); ++i) {
        data[i] = static_cast<std::uint8_t>(i * 7 + 3);
    }
    std::vector<std::uint8_t> whole = data;
    bf_ctr_xor(&ctx, 1 << 20, whole.data(), whole.size());
    std::vector<std::uint8_t> pieces = data;
    bf_ctr_xor(&ctx, 1 << 20, pieces.data(), 4096);
    bf_ctr_xor(&ctx, (1 << 20) + 4096, pieces.data() + 4096, pieces.size() - 4096);
    EXPECT_EQ(pieces, whole);
    EXPECT_NE(whole, data);
    bf_ctr_xor(&ctx, 1 << 20, whole.data(), whole.size());
    EXPECT_EQ(whole, data);
}

// The block that input is read into within the budget never holds more
// than the most it may: one byte past the budget is how enc knows the input
// goes beyond it, however the block began (at its full size, or small and
// grown, as where memory is charged whole or the full size could not be had).
TEST(BudgetRules, AReadBlockHoldsNoMoreThanItsMost)
{
    const struct {
        std::size_t first;
        std::size_t most;
        std::size_t source;
    } cases[] = {
        {1, 100001, 300000},    // grown from one byte, the source beyond the most
        {4096, 100001, 100001}, // exactly the most
        {4096, 100001, 99999},  // within it
        {100001, 100001, 300000}, // the most at once
        {3, 7, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.first) + " " + std::to_string(c.most) + " " + std::to_string(c.source));
        std::size_t at = 0;
        const ReadSome source = [&](std::uint8_t* to, std::size_t n) -> long {
            const std::size_t k = std::min<std::size_t>({n, c.source - at, 5000});
            for (std::size_t i = 0; i < k; ++i) {
                to[i] = static_cast<std::uint8_t>((at + i) * 13);
            }
            at += k;
            return static_cast<long>(k);
        };
        BlockReadPlan plan;
        plan.first = c.first;
        plan.most = c.most;
        plan.plaintext = true;
        const BlockRead r = read_into_block(source, plan);
        ASSERT_NE(r.data, nullptr);
        EXPECT_EQ(r.size, std::min(c.source, c.most));
        EXPECT_LE(r.capacity, c.most);
        bool same = true;
        for (std::size_t i = 0; i < r.size; ++i) {
            same = same && r.data[i] == static_cast<std::uint8_t>(i * 13);
        }
        EXPECT_TRUE(same);
        std::free(r.data);
    }
}

// The ring hands every slice on in order, filled and transformed, with the
// tail of the slice before it, however many threads it gets and however
// often its slots come round; a filling that fails ends the data there.
TEST(BudgetRules, TheRingHandsOnEverySliceInOrder)
{
    for (const std::size_t transformers : {std::size_t{0}, std::size_t{1}, std::size_t{5}}) {
        for (const std::size_t slices : {std::size_t{0}, std::size_t{1}, std::size_t{3}, std::size_t{40}}) {
            for (const char* failing : {"", "filling", "checking"}) {
                SCOPED_TRACE(std::to_string(transformers) + " threads, " + std::to_string(slices) + " slices, " +
                             "failing in the last slice's " + failing);
                const bool fill_fails = std::strcmp(failing, "filling") == 0;
                const bool check_fails = std::strcmp(failing, "checking") == 0 && slices > 0;
                const SliceMemory memory(4);
                ASSERT_TRUE(memory.Allocated());
                const std::size_t last = slices == 0 ? 0 : slices - 1;
                const SliceRing::Fill fill = [&](std::size_t index, std::uint8_t* to, std::size_t n) -> long {
                    if (fill_fails && index == last) {
                        return -1;
                    }
                    if (index >= slices) {
                        return 0;
                    }
                    const std::size_t size = index == last ? n / 2 + 3 : n;
                    std::memset(to, static_cast<int>(index), size);
                    return static_cast<long>(size);
                };
                const SliceRing::Transform transform = [&](std::size_t index, std::uint8_t* data, std::size_t size,
                                                           const std::uint8_t* before) {
                    const std::uint8_t expected = index == 0 ? 0xEE : static_cast<std::uint8_t>(index - 1);
                    for (std::size_t i = 0; i < SliceRing::TAIL; ++i) {
                        EXPECT_EQ(before[i], expected);
                    }
                    data[0] ^= 0xFF;
                    data[size - 1] ^= 0xFF;
                    return !(check_fails && index == last);
                };
                const std::uint8_t first[SliceRing::TAIL] = {0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE};
                SliceRing ring(memory);
                ring.Start(fill, transform, transformers, first);
                std::size_t taken = 0;
                std::size_t size = 0;
                for (std::uint8_t* slice = nullptr; (slice = ring.Next(size)) != nullptr; ++taken) {
                    const auto k = static_cast<std::uint8_t>(taken);
                    ASSERT_EQ(size, taken == last ? DATA_SLICE / 2 + 3 : DATA_SLICE);
                    EXPECT_EQ(slice[0], static_cast<std::uint8_t>(k ^ 0xFF));
                    EXPECT_EQ(slice[1], k);
                    EXPECT_EQ(slice[size - 1], static_cast<std::uint8_t>(k ^ 0xFF));
                    ring.Release();
                }
                ring.Join();
                EXPECT_EQ(taken, fill_fails || check_fails ? last : slices);
                EXPECT_EQ(ring.Failed(), fill_fails || check_fails);
            }
        }
    }
}

// An owner that stops taking slices midway ends the filling: Join returns.
TEST(BudgetRules, AnOwnerThatStopsEndsTheFilling)
{
    const SliceMemory memory(2);
    ASSERT_TRUE(memory.Allocated());
    std::size_t filled = 0;
    const SliceRing::Fill endless = [&filled](std::size_t, std::uint8_t* to, std::size_t n) -> long {
        std::memset(to, 1, n);
        ++filled;
        return static_cast<long>(n);
    };
    const std::uint8_t first[SliceRing::TAIL] = {};
    SliceRing ring(memory);
    ring.Start(endless, nullptr, 0, first);
    std::size_t size = 0;
    for (int k = 0; k < 5; ++k) {
        ASSERT_NE(ring.Next(size), nullptr);
        ring.Release();
    }
    ring.Join();
    EXPECT_LE(filled, 5u + 2u) << "filled beyond its slots";
}

} // namespace
