// The command flows, enc, dec and rekey: each hands the store its plan and its streams, and
// answers how the run went. The plaintext of a run is wiped and released on
// every way out.
#include "cli/commands.h"

#include <cerrno>
#include <cstring>

#include "cli/keying.h"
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

// How a run of the store on the file at path ended, as the front end
// reports it: an outcome that names a file names path, unless the store
// names another place.
RunEnd ended(const StoreEnd& store, const char* path)
{
    RunEnd end{store_outcome(store.outcome), path};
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
    return ended(manager.Seal(input, run_plan(flow), target), flow.path);
}

RunEnd run_dec(CryptManager& manager, ContainerSource& source, const FlowPlan& flow, CryptFile* output)
{
    manager.SetProgress(&progress_done());
    if (output != nullptr) {
        RunEnd end = ended(manager.OpenInto(source, run_plan(flow), *output), flow.path);
        if (end.outcome == Outcome::OutputRefused || end.outcome == Outcome::TargetReplaced) {
            end.path = flow.output; // what the messages name is the output file
        }
        return end;
    }
    const Release release = [](const std::uint8_t* data, std::size_t n) { return write_standard_output(data, n); };
    return ended(manager.Open(source, run_plan(flow), release), flow.path);
}

RunEnd run_rekey(CryptManager& old, const Options& options, const char* path, std::uint64_t budget)
{
    if (options.password != nullptr) {
        return {Outcome::Usage, options.password, 0, UsageProblem::RekeyArgument};
    }
    if (options.output != nullptr) {
        return {Outcome::Usage, options.output, 0, UsageProblem::OutputForEnc};
    }
    if (std::strcmp(path, "-") == 0) {
        return {Outcome::Usage, path, 0, UsageProblem::RekeyStream};
    }
    // The file first, as for enc and dec: nothing is asked for a container
    // that cannot be opened, or a file that cannot be replaced.
    ContainerSource source;
    StoreOutcome opened = CryptManager::OpenContainer(source, path, true);
    if (opened != StoreOutcome::Ok) {
        return {store_outcome(opened), path, source.file.Error()};
    }
    CryptFile target;
    opened = CryptManager::OpenTarget(target, path, true);
    if (opened != StoreOutcome::Ok) {
        return {store_outcome(opened), path, target.Error()};
    }
    const char* named = nullptr;
    int error = 0;
    Outcome keyed = options.HasSource() ? key_from_source(old, options, named, error)
                                        : key_from_terminal(old, false, "Old password: ");
    if (keyed != Outcome::Success) {
        return {keyed, named, error};
    }
    CryptManager renewed;
    keyed = options.HasNewSource() ? key_from_source(renewed, options.NewSource(), named, error)
                                   : key_from_terminal(renewed, true, "New password: ", "Repeat new password: ");
    if (keyed != Outcome::Success) {
        return {keyed, named, error};
    }
    progress_start(options.progress);
    FlowPlan flow;
    flow.path = path;
    flow.budget = budget;
    old.SetProgress(&progress_done());
    renewed.SetProgress(&progress_done());
    return ended(old.Rekey(source, run_plan(flow), renewed, target), path);
}
