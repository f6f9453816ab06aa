#include "cli/commands.h"

#include <cstdlib>

#include "cli/stdio.h"
#include "crypto/wipe.h"
#include "store/crypt_manager.h"

namespace {

// The plaintext blocks of the flows are wiped once they have served.
void wipe_and_free(std::uint8_t* block, std::int32_t length)
{
    secure_wipe(block, static_cast<std::size_t>(length));
    std::free(block);
}

} // namespace

std::int32_t run_enc(CryptManager& manager, const char* path)
{
    std::int32_t length = 0;
    std::uint8_t* data = read_all_stdin(length);
    manager.EncryptAndStore(data, length, path);
    wipe_and_free(data, length);
    return 0;
}

std::int32_t run_dec(CryptManager& manager, const char* path)
{
    std::int32_t length = 0;
    std::uint8_t* data = manager.LoadAndDecrypt(&length, path);
    write_result(data, length);
    wipe_and_free(data, length);
    return 0;
}
