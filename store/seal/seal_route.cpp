// enc's route: the data held in memory while it fits the budget; beyond it,
// a regular file read twice, or a stream passed on through a temporary file
// once it has outgrown the budget.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "store/crypt_manager.h"
#include "store/files/temporary_file.h"
#include "store/pipeline/arrival_digest.h"
#include "store/pipeline/block_reader.h"
#include "store/pipeline/slices.h"
#include "store/common/work_units.h"
#include "store/seal/seal_source.h"
#include "system/descriptors.h"
#include "system/places.h"
#include "crypto/wipe.h"

namespace {

// One byte more than the largest count, so that a full block shows the input
// is too long.
constexpr std::size_t MAX_BLOCK = MOST_INPUT + 1;

// The input block of a run, wiped and released however the run ends:
// returned from or thrown through.
struct InputBlock {
    std::uint8_t* data = nullptr;
    std::size_t size = 0;

    InputBlock() = default;
    InputBlock(const InputBlock&) = delete;
    InputBlock& operator=(const InputBlock&) = delete;
    ~InputBlock() { wipe_and_free(data, size); }
};

// The budget as the in-memory reading takes it.
std::size_t budget_bytes(std::uint64_t budget)
{
    return budget < SIZE_MAX ? static_cast<std::size_t>(budget) : SIZE_MAX - 1;
}

// The input's reads, keeping the reason of one that fails; with a wait,
// each read waits there first, so that the store can end it.
ReadSome reads_of(const SealInput& input, int& error, InputWait* wait = nullptr)
{
    return [&input, &error, wait](std::uint8_t* to, std::size_t n) {
        if (wait != nullptr && !wait->Readable(input.descriptor)) {
            error = ECANCELED;
            return -1L;
        }
        const long got = input.read(to, n);
        if (got < 0) {
            error = errno;
        }
        return got;
    };
}

} // namespace

StoreOutcome read_input_block(const ReadSome& read, std::size_t sized, std::atomic<std::uint64_t>* progress,
                              std::uint8_t*& block, std::int32_t& length, ArrivalDigest* digest, int& error,
                              std::size_t budget, bool& beyond)
{
    block = nullptr;
    beyond = false;
    const std::size_t most = budget < MAX_BLOCK - 1 ? budget + 1 : MAX_BLOCK;
    // A regular file is sized once: one more byte than it holds lets the
    // reading end at the end of the input without growing the block.
    if (sized >= MAX_BLOCK) {
        return StoreOutcome::EncInputTooLarge;
    }
    BlockReadPlan plan;
    plan.first = sized == 0 ? 0 : (sized < most ? sized + 1 : most);
    plan.most = most;
    plan.plaintext = true;
    plan.digest = digest;
    plan.progress = progress;
    BlockRead r = read_into_block(read, plan);
    if (r.no_memory) {
        return StoreOutcome::EncInputNoMemory;
    }
    if (r.read_failed) {
        error = r.error;
        return StoreOutcome::EncInputFailed;
    }
    if (r.size == most && most < MAX_BLOCK) {
        beyond = true; // a full block of the budget and one byte more
    } else if (r.size == MAX_BLOCK) {
        if (digest != nullptr) {
            digest->Stop();
        }
        wipe_and_free(r.data, r.size);
        return StoreOutcome::EncInputTooLarge;
    }
    length = static_cast<std::int32_t>(r.size);
    block = r.data;
    return StoreOutcome::Ok;
}

bool CryptManager::MakeTemporary(TemporaryFile& temporary, const RunPlan& plan, StoreEnd& end)
{
    std::string place = plan.temporary_directory;
    if (place.empty() && plan.path != nullptr && std::strcmp(plan.path, "-") != 0) {
        place = directory_beside(plan.path);
    }
    if (temporary.Create(place.empty() ? system_temporary_directory() : place)) {
        return true;
    }
    end.outcome = StoreOutcome::TemporaryFailed;
    end.error = temporary.Error();
    end.named = temporary.Directory();
    return false;
}

StoreEnd CryptManager::TemporaryEnd(StoreOutcome outcome, const TemporaryFile& temporary, int error)
{
    StoreEnd end{outcome, error, {}};
    if (outcome == StoreOutcome::TemporaryFailed || outcome == StoreOutcome::TemporaryChanged) {
        end.error = outcome == StoreOutcome::TemporaryFailed ? temporary.Error() : 0;
        end.named = temporary.Directory();
    }
    return end;
}

StoreEnd CryptManager::Seal(const SealInput& input, const RunPlan& plan, CryptFile& target)
{
    StoreEnd end;
    const std::size_t budget = budget_bytes(plan.budget);
    const std::size_t sized = input.regular_size;
    if (const StoreOutcome verdict = length_verdict(sized); verdict != StoreOutcome::Ok) {
        end.outcome = verdict; // known from its size: refused before anything is read
        return end;
    }
    if ((sized > budget || sized > READ_TWICE_FROM) && input.rewind) {
        // A large regular file: read twice instead of held.
        plan.Stage("sealing", sized, "writing");
        int error = 0;
        ReadTwiceSource source(reads_of(input, error), input.rewind, progress);
        progress_shared = true; // the first reading counts its share
        end.outcome = SealFrom(source, target);
        progress_shared = false;
        end.error = end.outcome == StoreOutcome::EncInputFailed ? error : target.Error();
        return end;
    }

    std::int32_t length = 0;
    InputBlock block;
    ArrivalDigest digest; // digests the input on a worker while it is read
    plan.Stage("reading", sized, nullptr);
    bool beyond = false;
    end.outcome = input.read_all(block.data, length, &digest, end.error, budget, beyond);
    if (end.outcome != StoreOutcome::Ok) {
        return end;
    }
    block.size = static_cast<std::size_t>(length);
    if (beyond) {
        // More than the budget from a stream: through a temporary file.
        DataDigest md5;
        if (!digest.Continue(block.data, block.size, md5)) {
            md5.Add(block.data, block.size);
        }
        TemporaryFile temporary;
        if (!MakeTemporary(temporary, plan, end)) {
            target.Close();
            return end;
        }
        plan.Stage("sealing", 0, "writing");
        int error = 0;
        InputWait wait;
        ThroughTemporarySource source(block.data, block.size, block.size, md5, reads_of(input, error, &wait), wait, temporary);
        const StoreOutcome outcome = SealFrom(source, target);
        return TemporaryEnd(outcome, temporary, outcome == StoreOutcome::EncInputFailed ? error : target.Error());
    }
    plan.Stage("sealing", block.size, "writing");
    end.outcome = TryEncryptAndStore(block.data, length, target, &digest);
    end.error = end.outcome == StoreOutcome::Ok ? 0 : target.Error();
    end.empty = end.outcome == StoreOutcome::Ok && length == 0;
    return end;
}
