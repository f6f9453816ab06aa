// dec's one pipeline: the route chosen once for the opened container, a
// verifying pass, then the verified data handed to one sink (standard
// output, the --output file); rekey takes the same route into its sealing,
// and salvage the verifying pass alone, writing as it decrypts.
#include <cerrno>
#include <cstdlib>

#include "crypto/wipe.h"

#include "store/crypt_manager.h"
#include "store/files/temporary_file.h"
#include "store/open/container_passes.h"
#include "store/common/work_units.h"

CryptManager::OpenRoute CryptManager::RouteFor(const ContainerSource& source, const RunPlan& plan)
{
    const std::uint64_t expected = PayloadWanted(source);
    if (source.file.Size() >= 0) {
        // A file is read again rather than held: holding it saves little
        // time, and reading it twice takes a few slices at any size.
        return expected > plan.budget || expected > READ_TWICE_FROM ? OpenRoute::ReadTwice : OpenRoute::InMemory;
    }
    return expected > plan.budget ? OpenRoute::ThroughTemporary : OpenRoute::InMemory;
}

StoreEnd CryptManager::Open(ContainerSource& source, const RunPlan& plan, const Release& release)
{
    StoreEnd end;
    if (const StoreOutcome begun = BeginReading(source); begun != StoreOutcome::Ok) {
        return {begun, source.file.Error(), {}};
    }
    const std::uint64_t expected = PayloadWanted(source);
    const OpenRoute route = RouteFor(source, plan);
    if (route == OpenRoute::InMemory) {
        plan.Stage("opening", expected, "verifying");
        std::uint8_t* data = nullptr;
        std::int32_t length = 0;
        end.outcome = TryLoadAndDecrypt(data, length, source);
        if (end.outcome != StoreOutcome::Ok) {
            end.error = source.file.Error();
            return end;
        }
        // One block, all of it verified; nothing is written of an empty one.
        if (length > 0 && !release(data, static_cast<std::size_t>(length))) {
            end = {StoreOutcome::DecReleaseFailed, errno, {}};
        }
        wipe_and_free(data, static_cast<std::size_t>(length));
        return end;
    }

    // Two passes; the meter counts the data once, half of it in each.
    TemporaryFile temporary;
    if (route == OpenRoute::ThroughTemporary && !MakeTemporary(temporary, plan, end)) {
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
    const StoreOutcome outcome = TryLoadInPasses(
        source, route == OpenRoute::ThroughTemporary ? &temporary : nullptr, releasing, release_failed);
    if (release_failed) {
        return {StoreOutcome::DecReleaseFailed, write_error, {}};
    }
    if (outcome == StoreOutcome::Ok) {
        return end; // nothing more to name, nor memory to ask for, once the data is out
    }
    end = TemporaryEnd(outcome, temporary, source.file.Error());
    if (end.named.empty()) {
        end.named = source.path;
    }
    return end;
}

StoreOutcome CryptManager::TryLoadInPasses(ContainerSource& source, TemporaryFile* temporary, const Release& release,
                                           bool& release_failed)
{
    release_failed = false;
    if (RenewContext(key, sizeof key) == 0) {
        source.file.Close();
        return StoreOutcome::DecAllocFailed;
    }
    ContainerPasses passes(source, PayloadWanted(source), *context, progress,
                           temporary != nullptr ? SecondReading::Temporary : SecondReading::File, temporary);
    passes.CountHalves();
    const StoreOutcome outcome = passes.Verify();
    if (outcome != StoreOutcome::Ok) {
        return outcome;
    }
    return passes.ReleaseAll(release, release_failed);
}

StoreEnd CryptManager::Check(ContainerSource& source, const RunPlan& plan)
{
    if (const StoreOutcome begun = BeginReading(source); begun != StoreOutcome::Ok) {
        return {begun, source.file.Error(), source.path};
    }
    const std::uint64_t expected = PayloadWanted(source);
    plan.Stage("verifying", expected, nullptr);
    if (RenewContext(key, sizeof key) == 0) {
        source.file.Close();
        return {StoreOutcome::DecAllocFailed, 0, {}};
    }
    ContainerPasses passes(source, static_cast<std::size_t>(expected), *context, progress, SecondReading::None,
                           nullptr, {}, plan.beside_others);
    const StoreOutcome outcome = passes.Verify();
    return {outcome, outcome == StoreOutcome::Ok ? 0 : source.file.Error(), {}};
}

std::uint64_t CryptManager::CheckHolds()
{
    // The ring's slices, and a slice's worth for what else a reading holds.
    return (RING_SLOTS + 1) * std::uint64_t{DATA_SLICE};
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
    StoreEnd end = Open(source, plan, write_all);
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

StoreEnd CryptManager::Salvage(ContainerSource& source, const RunPlan& plan, CryptFile& output, std::uint64_t& written)
{
    written = 0;
    if (const StoreOutcome begun = BeginReading(source); begun != StoreOutcome::Ok) {
        output.Close();
        return {begun, source.file.Error(), {}};
    }
    const std::uint64_t expected = PayloadWanted(source);
    plan.Stage("salvaging", expected, nullptr);
    if (RenewContext(key, sizeof key) == 0) {
        source.file.Close();
        output.Close();
        return {StoreOutcome::DecAllocFailed, 0, {}};
    }
    // One pass, each slice's data written as it is decrypted, in slices
    // of at most DATA_SLICE bytes as the writes take them.
    const Release write_all = [&output](const std::uint8_t* bytes, std::size_t n) {
        return output.Write(bytes, static_cast<std::int32_t>(n)) != 0;
    };
    bool write_failed = false;
    ContainerPasses passes(source, static_cast<std::size_t>(expected), *context, progress, SecondReading::None);
    passes.ReleaseUnverified(write_all, write_failed, written);
    StoreOutcome outcome = passes.Verify();
    if (write_failed) {
        output.Close(); // removes the staged file; an earlier file stays as it was
        return {StoreOutcome::OutputWriteFailed, output.Error(), {}};
    }
    // What the data is worth decides what is put in place: all of it
    // verified, or as far as the container holds it, unverified; nothing
    // where the padding says the password is wrong.
    StoreOutcome kept = outcome;
    if (outcome == StoreOutcome::DamageLikely) {
        kept = StoreOutcome::Salvaged;
    } else if (outcome == StoreOutcome::InvalidPassword || outcome == StoreOutcome::DecCutShort) {
        kept = StoreOutcome::SalvagedUnsure; // nothing tells the password right
    }
    if (kept != StoreOutcome::Ok && kept != StoreOutcome::Salvaged && kept != StoreOutcome::SalvagedUnsure) {
        output.Close();
        written = 0;
        return {kept, kept == StoreOutcome::WrongPasswordLikely ? 0 : source.file.Error(), {}};
    }
    const StoreOutcome committed = Commit(output, StoreOutcome::OutputRefused, StoreOutcome::OutputWriteFailed);
    if (committed != StoreOutcome::Ok) {
        output.Close();
        written = 0;
        return {committed, output.Error(), {}};
    }
    return {kept, 0, {}};
}
