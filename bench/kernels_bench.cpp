// The cipher and digest kernels beside OpenSSL's and Botan's, in one process
// on the same buffers. After the usual table, prints the ratio of each other
// implementation's time to Sealwright's (above 1: Sealwright is faster).
#include <benchmark/benchmark.h>

#include <botan/cipher_mode.h>
#include <botan/hash.h>
#include <openssl/blowfish.h>
#include <openssl/md5.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "crypto/blowfish_cbc.h"
#include "crypto/md5.h"
#include "crypto/poly_hash.h"

namespace {

const std::uint8_t KEY[16] = {0x0F, 0x1E, 0x2D, 0x3C, 0x4B, 0x5A, 0x69, 0x78,
                              0x87, 0x96, 0xA5, 0xB4, 0xC3, 0xD2, 0xE1, 0xF0};

// Kernels of one size share one buffer, handed out by reference. The cipher kernels overwrite it
// in place, so a later kernel reads what earlier ones left, not the first fill. std::map does not
// move its elements when others are added, so a reference stays valid.
std::vector<std::uint8_t>& Buffer(std::size_t n)
{
    static std::map<std::size_t, std::vector<std::uint8_t>> buffers;
    auto& b = buffers[n];
    if (b.size() != n) {
        b.resize(n);
        for (std::size_t i = 0; i < n; ++i) {
            // The product is shifted first and then cut to its low byte, so bits 13 to 20 are
            // kept: i = 1 gives 2654435761 >> 13 = 324027, whose low byte is 187.
            b[i] = static_cast<std::uint8_t>(i * 2654435761u >> 13);
        }
    }
    return b;
}

std::size_t Size(const benchmark::State& state)
{
    return static_cast<std::size_t>(state.range(0));
}

void Finish(benchmark::State& state)
{
    // Called after the loop, when iterations() is final: 100 iterations of 65536 bytes count as
    // 6553600 bytes of throughput.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}

// Sealwright

void Sealwright_CbcEncrypt(benchmark::State& state)
{
    auto& buf = Buffer(Size(state));
    // The context is made before the timed loop and destroyed after it, so the key setup stays out
    // of the measured time.
    BlowfishCbcContext* ctx = bf_cbc_create(KEY, sizeof KEY);
    for (auto _ : state) {
        // The length is counted in 8-byte blocks: 65536 bytes are 8192 blocks.
        bf_cbc_encrypt_buffer(ctx, buf.data(), buf.size() / 8);
        // Makes the compiler assume that memory is read here, so the writes into the buffer cannot
        // be dropped as unused.
        benchmark::ClobberMemory();
    }
    bf_cbc_destroy(ctx);
    Finish(state);
}

void Sealwright_CbcDecrypt(benchmark::State& state)
{
    auto& buf = Buffer(Size(state));
    BlowfishCbcContext* ctx = bf_cbc_create(KEY, sizeof KEY);
    for (auto _ : state) {
        bf_cbc_decrypt_buffer(ctx, buf.data(), buf.size() / 8);
        benchmark::ClobberMemory();
    }
    bf_cbc_destroy(ctx);
    Finish(state);
}

void Sealwright_Md5(benchmark::State& state)
{
    auto& buf = Buffer(Size(state));
    std::uint8_t out[16];
    for (auto _ : state) {
        md5_digest(out, buf.data(), static_cast<std::int32_t>(buf.size()));
        benchmark::DoNotOptimize(out);
    }
    Finish(state);
}

// The check of the temporary file's slices, beside the digest it must not slow.
void Sealwright_PolyHash(benchmark::State& state)
{
    auto& buf = Buffer(Size(state));
    const std::uint8_t key_bytes[POLY_HASH_KEY_SIZE] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    PolyHashKey key;
    poly_hash_set_key(&key, key_bytes);
    std::uint8_t out[POLY_HASH_SIZE];
    for (auto _ : state) {
        poly_hash(&key, buf.data(), buf.size(), out);
        benchmark::DoNotOptimize(out);
    }
    Finish(state);
}

// OpenSSL's low-level interfaces

void OpenSSL_CbcEncrypt(benchmark::State& state)
{
    auto& buf = Buffer(Size(state));
    BF_KEY key;
    BF_set_key(&key, sizeof KEY, KEY);
    unsigned char iv[8] = {};
    for (auto _ : state) {
        // OpenSSL writes the last ciphertext block back into iv, so each pass after the first goes
        // on with the chain of the pass before it.
        BF_cbc_encrypt(buf.data(), buf.data(), static_cast<long>(buf.size()), &key, iv, BF_ENCRYPT);
        benchmark::ClobberMemory();
    }
    Finish(state);
}

void OpenSSL_CbcDecrypt(benchmark::State& state)
{
    auto& buf = Buffer(Size(state));
    BF_KEY key;
    BF_set_key(&key, sizeof KEY, KEY);
    unsigned char iv[8] = {};
    for (auto _ : state) {
        BF_cbc_encrypt(buf.data(), buf.data(), static_cast<long>(buf.size()), &key, iv, BF_DECRYPT);
        benchmark::ClobberMemory();
    }
    Finish(state);
}

void OpenSSL_Md5(benchmark::State& state)
{
    auto& buf = Buffer(Size(state));
    unsigned char out[16];
    for (auto _ : state) {
        MD5(buf.data(), buf.size(), out);
        benchmark::DoNotOptimize(out);
    }
    Finish(state);
}

// Botan

void BotanCbc(benchmark::State& state, Botan::Cipher_Dir dir)
{
    auto& buf = Buffer(Size(state));
    // NoPadding keeps the output as long as the input, so the length must be a multiple of the
    // 8-byte block, which both sizes are.
    auto mode = Botan::Cipher_Mode::create_or_throw("Blowfish/CBC/NoPadding", dir);
    mode->set_key(KEY, sizeof KEY);
    const std::uint8_t iv[8] = {};
    for (auto _ : state) {
        // Each pass begins a new message from the zero IV; the mode takes data only after start.
        mode->start(iv, sizeof iv);
        mode->process(buf.data(), buf.size());
        benchmark::ClobberMemory();
    }
    Finish(state);
}

void Botan_CbcEncrypt(benchmark::State& state)
{
    BotanCbc(state, Botan::ENCRYPTION);
}

void Botan_CbcDecrypt(benchmark::State& state)
{
    BotanCbc(state, Botan::DECRYPTION);
}

void Botan_Md5(benchmark::State& state)
{
    auto& buf = Buffer(Size(state));
    auto hash = Botan::HashFunction::create_or_throw("MD5");
    std::uint8_t out[16];
    for (auto _ : state) {
        hash->update(buf.data(), buf.size());
        // final also resets the hash, so one object serves every pass.
        hash->final(out);
        benchmark::DoNotOptimize(out);
    }
    Finish(state);
}

constexpr std::int64_t SMALL = 64 << 10;
constexpr std::int64_t LARGE = 64 << 20;

// The function's name and the argument form the run's name, such as Sealwright_Md5/65536. main
// builds the same string to look up the times, so a kernel renamed here alone drops out of the
// ratios.
#define KERNEL(name) BENCHMARK(name)->Arg(SMALL)->Arg(LARGE)->Unit(benchmark::kMicrosecond)
KERNEL(Sealwright_CbcDecrypt);
KERNEL(OpenSSL_CbcDecrypt);
KERNEL(Botan_CbcDecrypt);
KERNEL(Sealwright_CbcEncrypt);
KERNEL(OpenSSL_CbcEncrypt);
KERNEL(Botan_CbcEncrypt);
KERNEL(Sealwright_Md5);
KERNEL(OpenSSL_Md5);
KERNEL(Botan_Md5);
KERNEL(Sealwright_PolyHash);

// Keeps the console output and remembers each run's time per iteration.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    RatioReporter() : ConsoleReporter(OO_Tabular) {}
    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const auto& run : runs) {
            // With repetitions the median is kept, and mean and deviation are passed over. Without
            // them there is just the plain run, which is kept instead.
            if (run.run_type == Run::RT_Iteration || run.aggregate_name == "median") {
                // run_name has no _median suffix, so the key is the same either way.
                times[run.run_name.str()] = run.GetAdjustedCPUTime();
            }
        }
    }
    std::map<std::string, double> times;
};

} // namespace

int main(int argc, char** argv)
{
    // The machine is shared and noisy: by default every kernel runs nine
    // times, the runs of all kernels shuffled together, and medians compared.
    // Flags on the command line come after these and override them.
    std::vector<char*> args(argv, argv + argc);
    char repetitions[] = "--benchmark_repetitions=9";
    char interleave[] = "--benchmark_enable_random_interleaving=true";
    char aggregates[] = "--benchmark_report_aggregates_only=true";
    char min_time[] = "--benchmark_min_time=0.2";
    args.insert(args.begin() + 1, {repetitions, interleave, aggregates, min_time});
    int count = static_cast<int>(args.size());
    benchmark::Initialize(&count, args.data());
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    std::printf("\n%-22s %-10s %12s %12s\n", "kernel", "size", "vs OpenSSL", "vs Botan");
    for (const char* kernel : {"CbcDecrypt", "CbcEncrypt", "Md5"}) {
        for (std::int64_t size : {SMALL, LARGE}) {
            const std::string suffix = std::string(kernel) + "/" + std::to_string(size);
            auto find = [&](const char* who) {
                auto it = reporter.times.find(std::string(who) + "_" + suffix);
                // 0.0 stands for a kernel that did not run, as when a filter on the command line
                // leaves it out.
                return it == reporter.times.end() ? 0.0 : it->second;
            };
            const double ours = find("Sealwright");
            // Without Sealwright's own time there is nothing to divide by. Another library's
            // missing time prints as 0.00x.
            if (ours == 0.0) {
                continue;
            }
            // With 200 us for Sealwright and 260 us for OpenSSL this prints 1.30x. The x after an
            // 11-wide number fills the header's 12 columns.
            std::printf("%-22s %-10s %11.2fx %11.2fx\n", kernel, size == SMALL ? "64 KiB" : "64 MiB",
                        find("OpenSSL") / ours, find("Botan") / ours);
        }
    }
    return 0;
}
