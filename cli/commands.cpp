// The two command flows. Each wipes and releases its plaintext block once it
// has served, on every way out.
#include "cli/commands.h"

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "cli/progress.h"
#include "cli/streams.h"
#include "cli/system.h"
#include "crypto/wipe.h"
#include "store/pipeline/arrival_digest.h"
#include "store/format/container.h"
#include "store/crypt_manager.h"
#include "store/files/temporary_file.h"
#include "system/wipe.h"
#include "store/pipeline/work_units.h"

namespace {

constexpr int STANDARD_INPUT = 0; // the descriptor, on every system

// The plaintext block of a flow, wiped and released however the flow ends:
// returned from, thrown through, or given up by the store.
struct PlaintextBlock {
    std::uint8_t* data = nullptr;
    std::size_t size = 0;

    PlaintextBlock() = default;
    PlaintextBlock(const PlaintextBlock&) = delete;
    PlaintextBlock& operator=(const PlaintextBlock&) = delete;
    ~PlaintextBlock()
    {
        wipe_at_exit(nullptr, 0);
        wipe_and_free(data, size);
    }
};

// The budget as the in-memory reading takes it.
std::size_t budget_bytes(std::uint64_t budget)
{
    return budget < SIZE_MAX ? static_cast<std::size_t>(budget) : SIZE_MAX - 1;
}

// Makes the temporary file for path; false, with end telling where and
// why, when it cannot be made.
bool make_temporary(TemporaryFile& temporary, const FlowPlan& plan, FlowEnd& end)
{
    if (temporary.Create(temporary_directory_for(plan.path))) {
        return true;
    }
    end.error = temporary.Error();
    end.place = temporary.Directory();
    return false;
}

// What a store outcome beyond the budget comes to, with what it names.
Outcome spill_outcome(StoreOutcome outcome, const TemporaryFile& temporary, int error, FlowEnd& end)
{
    if (outcome == StoreOutcome::TemporaryFailed || outcome == StoreOutcome::TemporaryChanged) {
        end.error = outcome == StoreOutcome::TemporaryFailed ? temporary.Error() : 0;
        end.place = temporary.Directory();
    } else {
        end.error = error;
    }
    return store_outcome(outcome);
}

// Standard input for the store, keeping the reason of a read that fails;
// with a wait, each read waits there first, so that the store can end it.
ReadSome input_reader(int& error, InputWait* wait = nullptr)
{
    return [&error, wait](std::uint8_t* to, std::size_t n) {
        if (wait != nullptr && !wait->Readable(STANDARD_INPUT)) {
            error = ECANCELED;
            return -1L;
        }
        const long got = read_standard_input(to, n);
        if (got < 0) {
            error = errno;
        }
        return got;
    };
}

} // namespace

std::string temporary_directory_for(const char* path)
{
    std::string place = temporary_directory();
    if (place.empty() && path != nullptr && std::strcmp(path, "-") != 0) {
        place = directory_beside(path);
    }
    return place.empty() ? system_temporary_directory() : place;
}

Outcome run_enc(CryptManager& manager, CryptFile& target, const FlowPlan& plan, FlowEnd& end)
{
    const std::size_t budget = budget_bytes(plan.budget);
    const std::size_t sized = remaining_regular_input();
    const long long start = standard_input_offset();
    if (sized > static_cast<std::size_t>(CONTAINER_MAX_DATA_LENGTH) && sized <= static_cast<std::size_t>(INT32_MAX)) {
        return Outcome::EncAllocFailed; // as within the budget: more than a container holds
    }
    if ((sized > budget || sized > READ_TWICE_FROM) && start >= 0) {
        // A large regular file: read twice instead of held.
        progress_phase("sealing", sized, "writing");
        manager.SetProgress(&progress_done());
        int error = 0;
        const StoreOutcome outcome =
            manager.TryEncryptReadTwice(input_reader(error), [start] { return rewind_standard_input(start); }, target);
        end.error = outcome == StoreOutcome::EncInputFailed ? error : target.Error();
        return store_outcome(outcome);
    }

    std::int32_t length = 0;
    PlaintextBlock block;
    ArrivalDigest digest; // digests the input on a worker while it is read
    progress_phase("reading", sized);
    bool beyond = false;
    const Outcome read = read_all_stdin(block.data, length, &digest, &end.error, budget, &beyond);
    if (read != Outcome::Success) {
        return read;
    }
    block.size = static_cast<std::size_t>(length);
    if (beyond) {
        // More than the budget from a stream: through a temporary file.
        Md5Context md5;
        if (!digest.Continue(block.data, block.size, md5)) {
            md5_init(&md5);
            md5_update(&md5, block.data, static_cast<std::uint32_t>(block.size));
        }
        TemporaryFile temporary;
        if (!make_temporary(temporary, plan, end)) {
            secure_wipe(&md5, sizeof md5);
            target.Close();
            return Outcome::TemporaryFailed;
        }
        progress_phase("sealing", 0, "writing");
        manager.SetProgress(&progress_done());
        int error = 0;
        InputWait wait;
        const StoreOutcome outcome = manager.TryEncryptThroughTemporary(block.data, block.size, block.size, md5,
                                                                    input_reader(error, &wait), wait, temporary, target);
        secure_wipe(&md5, sizeof md5);
        return spill_outcome(outcome, temporary, outcome == StoreOutcome::EncInputFailed ? error : target.Error(), end);
    }
    progress_phase("sealing", block.size, "writing");
    manager.SetProgress(&progress_done());
    wipe_at_exit(block.data, block.size); // should the store give up
    manager.EncryptAndStore(block.data, length, target, &digest);
    return Outcome::Success;
}

Outcome run_dec(CryptManager& manager, ContainerSource& source, const FlowPlan& plan, FlowEnd& end)
{
    std::int32_t length = 0;
    // The payload that the header promises, as far as a regular file holds it.
    std::int64_t payload = container_payload_size(source.stored);
    const std::int64_t size = source.file.Size();
    if (size >= 0 && size - CONTAINER_HEADER_SIZE < payload) {
        payload = size - CONTAINER_HEADER_SIZE;
    }
    const std::uint64_t expected = payload > 0 ? static_cast<std::uint64_t>(payload) : 0;
    if (expected > plan.budget) {
        // Beyond the budget: verified in a temporary copy, then released
        // from it; the meter counts both passes.
        TemporaryFile temporary;
        if (!make_temporary(temporary, plan, end)) {
            source.file.Close();
            return Outcome::TemporaryFailed;
        }
        progress_phase("opening", 2 * expected, "verifying");
        manager.SetProgress(&progress_done());
        bool release_failed = false;
        int write_error = 0;
        const Release release = [&write_error](const std::uint8_t* data, std::size_t n) {
            const bool written = write_standard_output(data, n);
            write_error = written ? 0 : errno;
            return written;
        };
        const StoreOutcome outcome = manager.TryLoadThroughTemporary(source, temporary, release, release_failed);
        if (release_failed) {
            end.error = write_error;
            return Outcome::StdoutWriteFailed;
        }
        if (outcome == StoreOutcome::Ok) {
            return Outcome::Success; // nothing more to name, nor memory to ask for, once the data is out
        }
        end.place = source.path;
        return spill_outcome(outcome, temporary, source.file.Error(), end);
    }
    progress_phase("opening", expected, "verifying");
    manager.SetProgress(&progress_done());
    std::uint8_t* data = manager.LoadAndDecrypt(&length, source);
    const bool written = write_result(data, length);
    end.error = written ? 0 : errno;
    wipe_and_free(data, static_cast<std::size_t>(length));
    return written ? Outcome::Success : Outcome::StdoutWriteFailed;
}
