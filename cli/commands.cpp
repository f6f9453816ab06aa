// The two command flows. Each wipes and releases its plaintext block once it
// has served, on every way out.
#include "cli/commands.h"

#include <cerrno>

#include "cli/progress.h"
#include "cli/streams.h"
#include "cli/system.h"
#include "store/arrival_digest.h"
#include "store/container.h"
#include "store/crypt_manager.h"
#include "store/wipe.h"

namespace {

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

} // namespace

Outcome run_enc(CryptManager& manager, CryptFile& target, int& error)
{
    std::int32_t length = 0;
    PlaintextBlock block;
    ArrivalDigest digest; // digests the input on a helper while it is read
    progress_phase("reading", remaining_regular_input());
    const Outcome read = read_all_stdin(block.data, length, &digest, &error);
    if (read != Outcome::Success) {
        return read;
    }
    block.size = static_cast<std::size_t>(length);
    progress_phase("sealing", block.size, "writing");
    manager.SetProgress(&progress_done());
    wipe_at_exit(block.data, block.size); // should the store give up
    manager.EncryptAndStore(block.data, length, target, &digest);
    return Outcome::Success;
}

Outcome run_dec(CryptManager& manager, ContainerSource& source, int& error)
{
    std::int32_t length = 0;
    // The payload that the header promises, as far as a regular file holds it.
    std::int64_t payload = container_payload_size(source.stored);
    const std::int64_t size = source.file.Size();
    if (size >= 0 && size - CONTAINER_HEADER_SIZE < payload) {
        payload = size - CONTAINER_HEADER_SIZE;
    }
    progress_phase("opening", payload > 0 ? static_cast<std::uint64_t>(payload) : 0, "verifying");
    manager.SetProgress(&progress_done());
    std::uint8_t* data = manager.LoadAndDecrypt(&length, source);
    const bool written = write_result(data, length);
    error = written ? 0 : errno;
    wipe_and_free(data, static_cast<std::size_t>(length));
    return written ? Outcome::Success : Outcome::StdoutWriteFailed;
}
