// rekey: a container opened under one key and sealed under another into the
// same file, put in place only once the new container is complete. Along
// dec's route: a small file's data passes through memory; any other is read
// twice, the old container verified by the first pass and its second
// reading, each slice checked, sealed by enc's one pipeline.
#include "crypto/wipe.h"
#include "store/crypt_manager.h"
#include "store/open/container_passes.h"
#include "store/seal/seal_source.h"

#include <cstring>

namespace {

// The second reading of a verified container as enc's pipeline takes it: the
// length and the digest the container stores, then the data in order; the
// reading ends, and the file is let go, before the new container is put in
// its place.
class SecondReadingSource final : public SealSource {
public:
    SecondReadingSource(ContainerPasses& verified, std::int32_t stored) : copy(verified), length(stored) {}
    StoreOutcome LengthAndDigest(std::size_t& size, std::uint8_t digest[MD5_DIGEST_SIZE]) override
    {
        size = static_cast<std::size_t>(length);
        std::memcpy(digest, copy.StoredDigest(), MD5_DIGEST_SIZE);
        copy.StartData();
        return StoreOutcome::Ok;
    }
    bool Copy(std::uint8_t* to, std::size_t n) override { return copy.Copy(to, n); }
    bool TookWhatWasDigested() override { return copy.Finish(); }
    StoreOutcome FinalOutcome(StoreOutcome outcome) override { return copy.FinalOutcome(outcome); }

private:
    ContainerPasses& copy;
    const std::int32_t length;
};

} // namespace

StoreEnd CryptManager::Rekey(ContainerSource& source, const RunPlan& plan, CryptManager& sealer, CryptFile& target,
                             const std::function<bool()>& renew)
{
    // The file is replaced only while it still holds what this run read.
    if (const StoreOutcome begun = BeginReading(source); begun != StoreOutcome::Ok) {
        target.Close();
        return {begun, source.file.Error(), source.path};
    }
    target.ReplaceOnlyUnchanged(source.state);
    const std::uint64_t expected = PayloadWanted(source);
    if (RouteFor(source, plan) == OpenRoute::InMemory) {
        plan.Stage("opening", expected, "verifying");
        std::uint8_t* data = nullptr;
        std::int32_t length = 0;
        const StoreOutcome opened = TryLoadAndDecrypt(data, length, source);
        if (opened != StoreOutcome::Ok) {
            target.Close();
            return {opened, source.file.Error(), source.path};
        }
        if (!renew()) {
            wipe_and_free(data, static_cast<std::size_t>(length));
            target.Close();
            return {};
        }
        plan.Stage("sealing", static_cast<std::uint64_t>(length), "writing");
        const StoreOutcome sealed = sealer.TryEncryptAndStore(data, length, target, nullptr);
        wipe_and_free(data, static_cast<std::size_t>(length));
        return {sealed, target.Error(), {}};
    }

    if (RenewContext(key, sizeof key) == 0) {
        source.file.Close();
        target.Close();
        return {StoreOutcome::DecAllocFailed, 0, {}};
    }
    plan.Stage("opening", expected, "verifying");
    ContainerPasses passes(source, static_cast<std::size_t>(expected), *context, progress, SecondReading::File);
    StoreOutcome outcome = passes.Verify();
    if (outcome != StoreOutcome::Ok) {
        target.Close();
        return {outcome, source.file.Error(), source.path};
    }
    passes.CloseForNow();
    if (!renew()) {
        target.Close();
        return {};
    }
    passes.Reopen();
    passes.StopCounting(); // the sealer counts from here on
    plan.Stage("sealing", static_cast<std::uint64_t>(source.stored), "writing");
    SecondReadingSource data(passes, source.stored);
    outcome = sealer.SealFrom(data, target);
    if (outcome == StoreOutcome::ContainerChanged) {
        // Nothing of this run was written: the file is the other process's,
        // as when the commit finds it changed.
        return {StoreOutcome::TargetChanged, 0, source.path};
    }
    const bool reading = outcome == StoreOutcome::DecReadFailed;
    return {outcome, reading ? source.file.Error() : target.Error(), reading ? source.path : std::string()};
}
