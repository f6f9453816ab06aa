// dec's route: a payload within the budget read into memory; beyond it, a
// payload verified in a temporary copy and released from there.
#include <cerrno>

#include "store/crypt_manager.h"
#include "store/files/temporary_file.h"

StoreEnd CryptManager::Open(ContainerSource& source, const RunPlan& plan, const Release& release,
                            std::uint8_t*& data, std::int32_t& length)
{
    StoreEnd end;
    data = nullptr;
    const std::uint64_t expected = PayloadWanted(source);
    if (expected > plan.budget) {
        // Beyond the budget: verified in a temporary copy, then released
        // from it; the meter counts both passes.
        TemporaryFile temporary;
        if (!MakeTemporary(temporary, plan, end)) {
            source.file.Close();
            return end;
        }
        plan.Stage("opening", 2 * expected, "verifying");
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
