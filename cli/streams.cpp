#include "cli/streams.h"

#include <limits>

#include "cli/progress.h"
#include "cli/system.h"
#include "store/pipeline/arrival_digest.h"
#include "store/pipeline/block_reader.h"
#include "system/wipe.h"

namespace {

// One byte more than the largest count, so that a full block shows the input
// is too long.
constexpr std::size_t MAX_BLOCK = std::size_t{std::numeric_limits<std::int32_t>::max()} + 1;

} // namespace

Outcome read_all_stdin(std::uint8_t*& result, std::int32_t& length, ArrivalDigest* digest, int* error,
                       std::size_t budget, bool* beyond)
{
    result = nullptr;
    const std::size_t most = beyond != nullptr && budget < MAX_BLOCK - 1 ? budget + 1 : MAX_BLOCK;
    // A regular file is sized once: one more byte than it holds lets the
    // reading end at the end of the input without growing the block.
    const std::size_t sized = remaining_regular_input();
    if (sized >= MAX_BLOCK) {
        return Outcome::StdinTooLarge;
    }
    BlockReadPlan plan;
    plan.first = sized == 0 ? 0 : (sized < most ? sized + 1 : most);
    plan.most = most;
    plan.plaintext = true;
    plan.digest = digest;
    plan.progress = &progress_done();
    BlockRead r = read_into_block([](std::uint8_t* to, std::size_t n) { return read_standard_input(to, n); }, plan);
    if (r.no_memory) {
        return Outcome::StdinAllocFailed;
    }
    if (r.read_failed) {
        if (error != nullptr) {
            *error = r.error;
        }
        return Outcome::StdinReadFailed;
    }
    if (r.size == most && most < MAX_BLOCK) {
        *beyond = true; // a full block of the budget and one byte more
    } else if (r.size == MAX_BLOCK) {
        if (digest != nullptr) {
            digest->Stop();
        }
        wipe_and_free(r.data, r.size);
        return Outcome::StdinTooLarge;
    }
    length = static_cast<std::int32_t>(r.size);
    result = r.data;
    return Outcome::Success;
}

bool write_result(const std::uint8_t* data, std::int32_t count)
{
    return count <= 0 || write_standard_output(data, static_cast<std::size_t>(count));
}
