// The two command flows. Each wipes and releases its plaintext block once it
// has served.
#include "cli/commands.h"

#include "cli/stdio.h"
#include "store/arrival_digest.h"
#include "store/crypt_manager.h"
#include "store/wipe.h"

std::int32_t run_enc(CryptManager& manager, CryptFile& target)
{
    std::int32_t length = 0;
    ArrivalDigest digest; // digests the input on a second thread while it is read
    std::uint8_t* data = read_all_stdin(length, &digest);
    manager.EncryptAndStore(data, length, target, &digest);
    wipe_and_free(data, static_cast<std::size_t>(length));
    return 0;
}

std::int32_t run_dec(CryptManager& manager, ContainerSource& source)
{
    std::int32_t length = 0;
    std::uint8_t* data = manager.LoadAndDecrypt(&length, source);
    write_result(data, length);
    wipe_and_free(data, static_cast<std::size_t>(length));
    return 0;
}
