// A container held in memory (a stream within the budget, a file of at most
// READ_TWICE_FROM, for dec and rekey): the first pass of the passes read into
// one block, which becomes the data once verified; and the opening of a
// container and its header, for every route.
#include "store/crypt_manager.h"

#include <cstdlib>
#include <cstring>

#include "crypto/wipe.h"
#include "store/files/crypt_file.h"
#include "store/format/container.h"
#include "store/format/container_reader.h"
#include "store/open/container_passes.h"
#include "store/common/outcome.h"
#include "store/pipeline/block_reader.h"
#include "store/common/work_units.h"

StoreOutcome CryptManager::OpenContainer(ContainerSource& source, const char* path, bool file_only)
{
    source.path = path;
    source.file.RefuseAllButRegular(file_only);
    if (source.file.Open(path, false) == 0) {
        return source.file.RefusedOther() ? StoreOutcome::NotAFile : StoreOutcome::DecOpenFailed;
    }
    return CheckHeader(source);
}

StoreOutcome CryptManager::BeginReading(ContainerSource& source)
{
    CryptFile& file = source.file;
    if (source.reading || file.Size() < 0) {
        source.reading = true; // a stream is read as it comes
        return StoreOutcome::Ok;
    }
    source.reading = true;
    if (!file.LockForReading(source.state)) {
        return StoreOutcome::DecReadFailed;
    }
    if (!file.Rewind()) {
        file.Close();
        return StoreOutcome::DecReadFailed;
    }
    return CheckHeader(source);
}

StoreOutcome CryptManager::OpenStandardContainer(ContainerSource& source, const char* name)
{
    source.path = name;
    if (source.file.OpenStandardStream(false) == 0) {
        return StoreOutcome::DecOpenFailed;
    }
    return CheckHeader(source);
}

std::size_t CryptManager::PayloadWanted(const ContainerSource& source)
{
    const std::int64_t size = source.file.Size();
    return size >= 0 ? container_payload_wanted(source.stored, size - CONTAINER_HEADER_SIZE)
                     : static_cast<std::size_t>(container_payload_size(source.stored));
}

StoreOutcome CryptManager::CheckHeader(ContainerSource& source)
{
    CryptFile& file = source.file;
    std::uint8_t header[CONTAINER_HEADER_SIZE];
    std::int32_t got = CONTAINER_HEADER_SIZE;
    file.Read(header, got);
    if (file.ReadFailed()) {
        file.Close();
        return StoreOutcome::DecReadFailed;
    }
    // A regular file's size tells at once whether the stored length fits;
    // a stream's is known only once it has been read.
    StoreOutcome outcome = container_check_header(header, got, file.Size(), source.stored);
    if (outcome == StoreOutcome::DecCutShort && source.accept_cut) {
        outcome = StoreOutcome::Ok; // read as far as it goes
    }
    if (outcome != StoreOutcome::Ok) {
        file.Close();
    }
    return outcome;
}

std::uint8_t* CryptManager::LoadAndDecrypt(std::int32_t* length, const char* path)
{
    std::uint8_t* data = nullptr;
    StoreOutcome outcome = StoreOutcome::Ok;
    int error = 0;
    {
        ContainerSource source;
        outcome = OpenContainer(source, path);
        if (outcome == StoreOutcome::Ok) {
            outcome = TryLoadAndDecrypt(data, *length, source);
        }
        error = source.file.Error();
    }
    if (outcome != StoreOutcome::Ok) {
        Fail(outcome, path, error);
    }
    return data;
}


StoreOutcome CryptManager::TryLoadAndDecrypt(std::uint8_t*& data, std::int32_t& length, ContainerSource& source)
{
    if (const StoreOutcome begun = BeginReading(source); begun != StoreOutcome::Ok) {
        return begun;
    }
    CryptFile& file = source.file;
    const std::int32_t stored = source.stored;
    const auto n = static_cast<std::size_t>(stored);
    // A file's payload is what the header claims as far as the file holds
    // it. A pipe's is the claim: a block of its size where the system gives
    // one (pages the pipe never fills are never touched, so a header that
    // claims far more than follows costs no more than what follows), read,
    // decrypted and digested as the bytes come, as from a file.
    std::size_t wanted = PayloadWanted(source);
    std::size_t payload_size = wanted + 1;
    auto* payload = static_cast<std::uint8_t*>(std::malloc(payload_size));
    const bool grown = payload == nullptr && file.Size() < 0;
    if (grown) {
        // No block of the claim's size (an address-space limit): one that
        // grows as the bytes come, then decrypted and digested where it
        // stands by the same passes.
        BlockReadPlan plan;
        plan.most = wanted;
        plan.first = plan.most < DATA_SLICE ? plan.most : DATA_SLICE;
        plan.progress = progress;
        const BlockRead got = read_into_block(
            [&file](std::uint8_t* to, std::size_t room) {
                auto count = static_cast<std::int32_t>(room);
                file.Read(to, count);
                return count == 0 && file.ReadFailed() ? -1L : static_cast<long>(count);
            },
            plan);
        payload = got.data;
        payload_size = got.capacity;
        wanted = got.size;
    }
    if (payload == nullptr || RenewContext(key, sizeof key) == 0) {
        file.Close();
        wipe_and_free(payload, payload_size);
        return StoreOutcome::DecAllocFailed;
    }
    std::size_t touched = wanted;
    StoreOutcome outcome = StoreOutcome::Ok;
    {
        ContainerPasses first(source, wanted, *context, grown ? nullptr : progress, SecondReading::None, nullptr,
                              {payload, grown});
        outcome = first.Verify();
        if (!grown) {
            touched = first.Touched();
        }
    }
    if (outcome != StoreOutcome::Ok) {
        // Only the bytes read were ever touched: the rest of a pipe's block
        // holds nothing, and wiping it would give the whole claim memory.
        wipe_and_free(payload, touched < payload_size ? touched : payload_size);
        return outcome;
    }

    // The data moves to the front of the payload buffer, which becomes the
    // result: no second block of the data's size is touched.
    length = stored;
    std::memmove(payload, payload + CONTAINER_DATA_OFFSET, n);
    payload[n] = 0;
    secure_wipe(payload + n + 1, payload_size - n - 1);
    data = payload;
    return StoreOutcome::Ok;
}
