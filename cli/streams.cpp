#include "cli/streams.h"

#include <cstdint>

#include "cli/progress.h"
#include "cli/process_io.h"
#include "store/crypt_manager.h"

StoreOutcome read_all_stdin(std::uint8_t*& result, std::int32_t& length, ArrivalDigest* digest, int* error,
                       std::size_t budget, bool* beyond)
{
    int reason = 0;
    bool past = false;
    const StoreOutcome outcome =
        read_input_block([](std::uint8_t* to, std::size_t n) { return read_standard_input(to, n); },
                         remaining_regular_input(), &progress_done(), result, length, digest, reason,
                         beyond != nullptr ? budget : SIZE_MAX, past);
    if (error != nullptr && reason != 0) {
        *error = reason;
    }
    if (beyond != nullptr) {
        *beyond = past;
    }
    return outcome;
}
