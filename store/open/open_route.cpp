// dec's route: a payload within the budget read into memory; beyond it, a
// payload verified in a temporary copy and released from there.
#include <cerrno>
#include <cstdlib>

#include "system/wipe.h"

#include "store/crypt_manager.h"
#include "store/files/temporary_file.h"
#include "store/pipeline/work_units.h"

StoreEnd CryptManager::Open(ContainerSource& source, const RunPlan& plan, const Release& release,
                            std::uint8_t*& data, std::int32_t& length)
{
    StoreEnd end;
    data = nullptr;
    if (const StoreOutcome begun = BeginReading(source); begun != StoreOutcome::Ok) {
        return {begun, source.file.Error(), {}};
    }
    const std::uint64_t expected = PayloadWanted(source);
    if (expected > plan.budget) {
        // Beyond the budget: verified in a temporary copy, then released
        // from it; the meter counts the data once, half of it in each pass.
        TemporaryFile temporary;
        if (!MakeTemporary(temporary, plan, end)) {
            source.file.Close();
            return end;
        }
        plan.Stage("opening", expected, nullptr);
        bool release_failed = false;
        int write_error = 0;
        const Release releasing = [&release, &write_error](const std::uint8_t* bytes, std::size_t n) {
            const bool released = release(bytes, n);
            write_error = released ? 0 : errno;
            return released;
        };
        const StoreOutcome outcome = TryLoadThroughTemporary(source, temporary, releasing, release_failed);
        if (release_failed) {
            return {StoreOutcome::DecReleaseFailed, write_error, {}};
        }
        if (outcome == StoreOutcome::Ok) {
            return end; // nothing more to name, nor memory to ask for, once the data is out
        }
        end = TemporaryEnd(outcome, temporary, source.file.Error());
        if (end.place.empty()) {
            end.place = source.path;
        }
        return end;
    }
    plan.Stage("opening", expected, "verifying");
    data = LoadAndDecrypt(&length, source);
    return end;
}

StoreOutcome CryptManager::OpenOutput(CryptFile& output, const char* path, bool replace)
{
    output.ReplaceOnlyEmpty(!replace);
    if (output.Open(path, true) != 0) {
        return StoreOutcome::Ok;
    }
    return output.RefusedOther() ? StoreOutcome::OutputRefused : StoreOutcome::OutputOpenFailed;
}

StoreEnd CryptManager::OpenInto(ContainerSource& source, const RunPlan& plan, CryptFile& output)
{
    // Slices of at most DATA_SLICE bytes, as the writes take them.
    const auto write_all = [&output](const std::uint8_t* bytes, std::size_t n) {
        for (std::size_t at = 0; at < n;) {
            const std::size_t piece = n - at < DATA_SLICE ? n - at : DATA_SLICE;
            if (output.Write(bytes + at, static_cast<std::int32_t>(piece)) == 0) {
                errno = output.Error();
                return false;
            }
            at += piece;
        }
        return true;
    };
    std::uint8_t* data = nullptr;
    std::int32_t length = 0;
    StoreEnd end = Open(source, plan, write_all, data, length);
    // Held in memory, the data is written now; beyond the budget it went out
    // slice by slice, and a write that failed ended the release.
    if (data != nullptr) {
        if (!write_all(data, static_cast<std::size_t>(length))) {
            end.outcome = StoreOutcome::DecReleaseFailed;
        }
        wipe_and_free(data, static_cast<std::size_t>(length));
    }
    if (end.outcome == StoreOutcome::DecReleaseFailed) {
        end = {StoreOutcome::OutputWriteFailed, output.Error(), {}};
    }
    if (end.outcome == StoreOutcome::Ok) {
        end.outcome = Commit(output, StoreOutcome::OutputRefused, StoreOutcome::OutputWriteFailed);
        end.error = output.Error();
    }
    if (end.outcome != StoreOutcome::Ok) {
        output.Close(); // removes the staged file; an earlier file stays as it was
    }
    return end;
}
