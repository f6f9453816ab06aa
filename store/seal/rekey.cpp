// rekey: a container opened under one key and sealed under another into the
// same file, put in place only once the new container is complete. Within
// the budget the data passes through memory; beyond it, the old container is
// verified in a temporary copy and read back from there, each slice checked,
// into enc's one pipeline.
#include "crypto/wipe.h"
#include "store/crypt_manager.h"
#include "store/files/temporary_file.h"
#include "store/open/temporary_copy.h"
#include "store/seal/seal_source.h"
#include "system/wipe.h"

#include <cstring>

namespace {

// The data of a verified temporary copy as enc's pipeline takes it: the
// length and the digest the container stores, then the data in order.
class CopySource final : public SealSource {
public:
    CopySource(TemporaryCopy& verified, std::int32_t stored) : copy(verified), length(stored) {}
    StoreOutcome Measure(std::size_t& size, std::uint8_t digest[MD5_DIGEST_SIZE]) override
    {
        size = static_cast<std::size_t>(length);
        std::memcpy(digest, copy.StoredDigest(), MD5_DIGEST_SIZE);
        copy.StartData();
        return StoreOutcome::Ok;
    }
    bool Copy(std::uint8_t* to, std::size_t n) override { return copy.Copy(to, n); }
    StoreOutcome Settle(StoreOutcome outcome) override { return copy.Settle(outcome); }

private:
    TemporaryCopy& copy;
    const std::int32_t length;
};

} // namespace

StoreEnd CryptManager::Rekey(ContainerSource& source, const RunPlan& plan, CryptManager& sealer, CryptFile& target)
{
    // The file is replaced only while it still holds what this run read.
    if (const StoreOutcome begun = BeginReading(source); begun != StoreOutcome::Ok) {
        target.Close();
        return {begun, source.file.Error(), source.path};
    }
    target.ReplaceOnlyUnchanged(source.state);
    const std::uint64_t expected = PayloadWanted(source);
    if (expected <= plan.budget) {
        plan.Stage("opening", expected, "verifying");
        std::uint8_t* data = nullptr;
        std::int32_t length = 0;
        const StoreOutcome opened = TryLoadAndDecrypt(data, length, source);
        if (opened != StoreOutcome::Ok) {
            target.Close();
            return {opened, source.file.Error(), source.path};
        }
        plan.Stage("sealing", static_cast<std::uint64_t>(length), "writing");
        const StoreOutcome sealed = sealer.TryEncryptAndStore(data, length, target, nullptr);
        wipe_and_free(data, static_cast<std::size_t>(length));
        return {sealed, target.Error(), {}};
    }

    StoreEnd end;
    TemporaryFile temporary;
    if (!MakeTemporary(temporary, plan, end)) {
        source.file.Close();
        target.Close();
        return end;
    }
    if (RenewContext(key, sizeof key) == 0) {
        source.file.Close();
        target.Close();
        return {StoreOutcome::DecAllocFailed, 0, {}};
    }
    plan.Stage("opening", expected, "verifying");
    TemporaryCopy copy(source, static_cast<std::size_t>(expected), temporary, *context, progress);
    StoreOutcome outcome = copy.Verify();
    if (outcome != StoreOutcome::Ok) {
        target.Close();
        end = TemporaryEnd(outcome, temporary, source.file.Error());
        if (end.place.empty()) {
            end.place = source.path;
        }
        return end;
    }
    copy.StopCounting(); // the sealer counts from here on
    plan.Stage("sealing", static_cast<std::uint64_t>(source.stored), "writing");
    CopySource data(copy, source.stored);
    outcome = sealer.SealFrom(data, target);
    return TemporaryEnd(outcome, temporary, target.Error());
}
