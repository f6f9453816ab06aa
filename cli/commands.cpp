// The two command flows: each hands the store its plan and its streams, and
// answers how the run went. The plaintext of a run is wiped and released on
// every way out.
#include "cli/commands.h"

#include <cerrno>

#include "cli/progress.h"
#include "cli/streams.h"
#include "cli/system.h"
#include "crypto/wipe.h"
#include "store/crypt_manager.h"
#include "system/places.h"
#include "system/wipe.h"

namespace {

constexpr int STANDARD_INPUT = 0; // the descriptor, on every system

// What the store is told of a run, with the meter following its stages.
RunPlan run_plan(const FlowPlan& flow)
{
    RunPlan plan;
    plan.path = flow.path;
    plan.budget = flow.budget;
    plan.temporary_directory = temporary_directory();
    plan.stage = [](const char* stage, std::uint64_t total, const char* then) { progress_phase(stage, total, then); };
    return plan;
}

// How a run of the store ended, as the front end reports it.
RunEnd ended(const StoreEnd& store)
{
    RunEnd end{store_outcome(store.outcome)};
    end.error = store.error;
    end.place = store.place;
    return end;
}

} // namespace

RunEnd run_enc(CryptManager& manager, CryptFile& target, const FlowPlan& flow)
{
    SealInput input;
    input.read_all = [](std::uint8_t*& block, std::int32_t& length, ArrivalDigest* digest, int& error,
                        std::size_t budget, bool& beyond) {
        return as_store_outcome(read_all_stdin(block, length, digest, &error, budget, &beyond));
    };
    input.read = [](std::uint8_t* to, std::size_t n) { return read_standard_input(to, n); };
    input.descriptor = STANDARD_INPUT;
    input.regular_size = remaining_regular_input();
    const long long start = standard_input_offset();
    if (start >= 0) {
        input.rewind = [start] { return rewind_standard_input(start); };
    }
    manager.SetProgress(&progress_done());
    return ended(manager.Seal(input, run_plan(flow), target));
}

RunEnd run_dec(CryptManager& manager, ContainerSource& source, const FlowPlan& flow, CryptFile* output)
{
    manager.SetProgress(&progress_done());
    if (output != nullptr) {
        return ended(manager.OpenInto(source, run_plan(flow), *output));
    }
    const Release release = [](const std::uint8_t* data, std::size_t n) { return write_standard_output(data, n); };
    std::uint8_t* data = nullptr;
    std::int32_t length = 0;
    RunEnd end = ended(manager.Open(source, run_plan(flow), release, data, length));
    if (end.outcome != Outcome::Success || data == nullptr) {
        return end; // beyond the budget the data went out as it was verified
    }
    if (!write_result(data, length)) {
        end = {Outcome::StdoutWriteFailed, nullptr, errno};
    }
    wipe_and_free(data, static_cast<std::size_t>(length));
    return end;
}
