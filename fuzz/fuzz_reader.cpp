// The routes of the store's reader against the reader over bytes in memory,
// on the same input under the same key: each input is written to a file in
// memory (memfd) and read as dec reads a file held in memory (the first pass
// into a block), as check reads it (the first pass alone, over a ring) and
// as dec reads a file read twice (verified, then released from a second
// reading checked slice by slice); into a file of its own as dec --output
// writes it (nothing of it in place unless all is verified); through a pipe
// on standard input, as dec reads a stream held in memory and one beyond the
// budget (through the temporary file); to a sink that refuses the data; and,
// where it opens, by LoadAndDecrypt. The fuzz build shares each out among
// its worker threads in slices of 128 bytes from 256 bytes of data on. Outcome
// and data must be the same every way; the file routes tell the padding's
// hint too, and agree on it. The mutations are the container target's
// (fuzz/container_mutator.h).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <sys/mman.h>
#include <unistd.h>

#include "fuzz/container_mutator.h"
#include "fuzz/fuzz_key.h"
#include "store/crypt_manager.h"
#include "store/format/container_reader.h"

namespace {

int memory_file()
{
    static const int fd = memfd_create("sealwright-fuzz", MFD_CLOEXEC);
    return fd;
}

CryptManager& manager()
{
    static CryptManager* keyed = [] {
        auto* m = new CryptManager;
        m->Init("fuzz"); // the key fresh() is scheduled from
        return m;
    }();
    return *keyed;
}

// One reading of the file at path along a route of the store: its outcome,
// and the data it released.
struct Reading {
    StoreOutcome outcome = StoreOutcome::Ok;
    std::vector<std::uint8_t> data;
};

enum class Route { InMemory, Check, ReadTwice, IntoFile, Refused, StreamInMemory, StreamThroughTemporary };

// The output file of Route::IntoFile, in a directory of the process's own:
// in memory where the system has a place for that (its syncs then cost
// nothing), else in the temporary directory.
const std::string& output_path()
{
    static const std::string path = [] {
        const char* tmpdir = std::getenv("TMPDIR");
        const std::string place = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : tmpdir != nullptr ? tmpdir : "/tmp";
        std::string dir = place + "/sealwright-fuzz-XXXXXX";
        if (mkdtemp(dir.data()) == nullptr) {
            std::abort();
        }
        return dir + "/out";
    }();
    return path;
}

const std::vector<std::uint8_t> EARLIER = {'e', 'a', 'r', 'l', 'i', 'e', 'r'};

std::vector<std::uint8_t> read_file(const std::string& path)
{
    std::vector<std::uint8_t> bytes;
    if (FILE* f = std::fopen(path.c_str(), "rb")) {
        std::uint8_t chunk[4096];
        for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, f)) > 0;) {
            bytes.insert(bytes.end(), chunk, chunk + n);
        }
        std::fclose(f);
    }
    return bytes;
}

// Standard input a pipe that holds the input and then ends; the input is
// at most a pipe's buffer, so the write never waits.
bool pipe_on_standard_input(const std::uint8_t* bytes, std::size_t size)
{
    int ends[2];
    if (pipe(ends) != 0) {
        return false;
    }
    const bool written = size == 0 || write(ends[1], bytes, size) == static_cast<ssize_t>(size);
    close(ends[1]);
    const bool moved = dup2(ends[0], 0) == 0;
    close(ends[0]);
    return written && moved;
}

Reading read_along(const std::string& path, Route route, const std::uint8_t* bytes, std::size_t size)
{
    Reading r;
    ContainerSource source;
    const bool stream = route == Route::StreamInMemory || route == Route::StreamThroughTemporary;
    if (stream && !pipe_on_standard_input(bytes, size)) {
        std::abort();
    }
    r.outcome = stream ? CryptManager::OpenStandardContainer(source, "-")
                       : CryptManager::OpenContainer(source, path.c_str());
    if (r.outcome != StoreOutcome::Ok) {
        return r;
    }
    RunPlan plan;
    plan.path = stream ? "-" : path.c_str();
    plan.budget = route == Route::ReadTwice || route == Route::StreamThroughTemporary ? 0 : std::uint64_t{1} << 30;
    if (route == Route::Check) {
        r.outcome = manager().Check(source, plan).outcome;
        return r;
    }
    if (route == Route::IntoFile) {
        // Over a file that holds something else: replaced only once all of
        // the data is verified and written, else left as it was.
        if (FILE* f = std::fopen(output_path().c_str(), "wb")) {
            std::fwrite(EARLIER.data(), 1, EARLIER.size(), f);
            std::fclose(f);
        }
        CryptFile output;
        if (CryptManager::OpenOutput(output, output_path().c_str(), true) != StoreOutcome::Ok) {
            std::abort();
        }
        r.outcome = manager().OpenInto(source, plan, output).outcome;
        r.data = read_file(output_path());
        if (r.outcome != StoreOutcome::Ok && r.data != EARLIER) {
            std::abort(); // the earlier file is not as it was
        }
        return r;
    }
    const Release keep = [&r, route](const std::uint8_t* bytes, std::size_t n) {
        if (route == Route::Refused) {
            return false;
        }
        r.data.insert(r.data.end(), bytes, bytes + n);
        return true;
    };
    r.outcome = manager().Open(source, plan, keep).outcome;
    return r;
}

// What the reader over bytes says of the same outcome: a mismatch alone,
// without what the padding adds to it.
StoreOutcome without_hint(StoreOutcome outcome)
{
    return outcome == StoreOutcome::WrongPasswordLikely || outcome == StoreOutcome::DamageLikely
               ? StoreOutcome::InvalidPassword
               : outcome;
}

// The output file and its directory go as the process ends.
void remove_output()
{
    const std::string& path = output_path();
    std::remove(path.c_str());
    rmdir(path.substr(0, path.rfind('/')).c_str());
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fresh();
    manager();
    set_store_failure([](StoreOutcome, const char*, int) { std::abort(); });
    output_path();
    std::atexit(remove_output);
    return 0;
}

extern "C" std::size_t LLVMFuzzerCustomMutator(std::uint8_t* bytes, std::size_t size, std::size_t max_size,
                                               unsigned int seed)
{
    return mutate_container(bytes, size, max_size, seed);
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size)
{
    const int fd = memory_file();
    if (fd < 0 || ftruncate(fd, 0) != 0 ||
        (size > 0 && pwrite(fd, bytes, size, 0) != static_cast<ssize_t>(size))) {
        std::abort();
    }
    const std::string path = "/proc/self/fd/" + std::to_string(fd);
    const Reading held = read_along(path, Route::InMemory, bytes, size);
    for (const Route other : {Route::Check, Route::ReadTwice, Route::StreamInMemory, Route::StreamThroughTemporary}) {
        const Reading r = read_along(path, other, bytes, size);
        if (r.outcome != held.outcome || (other != Route::Check && r.data != held.data)) {
            std::abort();
        }
    }
    const Reading into = read_along(path, Route::IntoFile, bytes, size);
    if (into.outcome != held.outcome || (held.outcome == StoreOutcome::Ok && into.data != held.data)) {
        std::abort();
    }
    // A sink that takes nothing ends a container that has data to release;
    // one with none needs no sink.
    const Reading refused = read_along(path, Route::Refused, bytes, size);
    const bool has_data = held.outcome == StoreOutcome::Ok && !held.data.empty();
    if (refused.outcome != (has_data ? StoreOutcome::DecReleaseFailed : held.outcome)) {
        std::abort();
    }
    if (held.outcome == StoreOutcome::Ok) {
        std::int32_t loaded_length = -1;
        std::uint8_t* loaded = manager().LoadAndDecrypt(&loaded_length, path.c_str());
        if (loaded == nullptr || std::vector<std::uint8_t>(loaded, loaded + loaded_length) != held.data) {
            std::abort();
        }
        std::free(loaded);
    }

    std::vector<std::uint8_t> copy(bytes, bytes + size);
    std::int32_t length = -1;
    const StoreOutcome from_bytes = container_open_bytes(fresh(), copy.data(), size, length);
    if (without_hint(held.outcome) != from_bytes) {
        std::abort();
    }
    if (from_bytes == StoreOutcome::Ok) {
        const std::uint8_t* in_memory = copy.data() + CONTAINER_HEADER_SIZE + CONTAINER_DATA_OFFSET;
        if (held.data.size() != static_cast<std::size_t>(length) ||
            (length > 0 && std::memcmp(held.data.data(), in_memory, static_cast<std::size_t>(length)) != 0)) {
            std::abort();
        }
    }
    return 0;
}
