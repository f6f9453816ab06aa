// What the tool's memory still holds at its very last moment: the tracer
// stops it as it exits and reads every mapping. Neither the password, nor
// the key made from it, nor the data it sealed or opened may be there, on
// success and on every failure.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>

#include "crypto/blowfish.h"
#include "crypto/md5.h"
#include "tests/run_tool.h"

namespace {

const std::string PASSWORD = "mem-test-password-4b1d9e";
const std::string WRONG = "mem-test-wrong-pass-77e0c";
const std::string MARK = "<<plaintext mark 7f3a9>>";

// Data made of the mark, so that any piece of it in memory shows.
Bytes Marked(std::size_t n)
{
    Bytes b(n);
    for (std::size_t i = 0; i < n; ++i) {
        b[i] = static_cast<std::uint8_t>(MARK[i % MARK.size()]);
    }
    return b;
}

Bytes KeyOf(const std::string& password)
{
    Bytes key(MD5_DIGEST_SIZE);
    md5_digest(key.data(), password.data(), static_cast<std::int32_t>(password.size()));
    return key;
}

// The first words of the key schedule, as they stand in memory.
Bytes ScheduleOf(const std::string& password)
{
    const Bytes key = KeyOf(password);
    BlowfishContext ctx;
    blowfish_set_key(&ctx, key.data(), static_cast<std::uint32_t>(key.size()));
    const auto* words = reinterpret_cast<const std::uint8_t*>(ctx.parray);
    return Bytes(words, words + 16);
}

std::vector<std::pair<std::string, Bytes>> Needles(const std::string& password)
{
    std::vector<std::pair<std::string, Bytes>> needles = {
        {"the password", ToBytes(password)}, {"the key", KeyOf(password)}, {"the key schedule", ScheduleOf(password)}};
    // Any 12 bytes of the data, whatever the phase of the mark they start at,
    // so that a fragment as short as 23 bytes shows.
    const std::string twice = MARK + MARK;
    for (std::size_t phase = 0; phase < MARK.size(); ++phase) {
        needles.emplace_back("the data", ToBytes(twice.substr(phase, 12)));
    }
    return needles;
}

TEST(Memory, NothingSecretIsLeftAtExit)
{
    if (SANITIZED) {
        GTEST_SKIP() << "a sanitizer's shadow memory is too large to read";
    }
    if (geteuid() != 0) {
        GTEST_SKIP() << "the tool forbids tracing and dumping itself; only root may still read it";
    }
    ScratchDir dir;
    const std::size_t big = (std::size_t{5} << 20) + 3; // past the size for worker threads
    {
        RunSpec seal;
        seal.args = {"enc", dir / "small.bf", PASSWORD};
        seal.input = Marked(1000);
        ASSERT_EQ(RunTool(seal).status, 0);
        seal.args = {"enc", dir / "big.bf", PASSWORD};
        seal.input = Marked(big);
        ASSERT_EQ(RunTool(seal).status, 0);
    }
    WriteFile(dir / "pw", ToBytes(PASSWORD + "\n"));
    // Under the right password: what they decrypt is the data, and goes
    // however the reading ends.
    Bytes damaged = ReadFile(dir / "big.bf");
    damaged[damaged.size() / 2] ^= 0x01;
    WriteFile(dir / "damaged.bf", damaged);
    Bytes cut = ReadFile(dir / "big.bf");
    cut.resize(cut.size() - 4096);
    const bool full_device = mknod((dir / "full").c_str(), S_IFCHR | 0666, makedev(1, 7)) == 0;

    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::optional<Bytes> input;
        bool through_pipe;
        std::string stdin_path;
        std::string stdout_path;
        std::uint64_t file_size_limit;
        std::string password; // whose traces to look for
        int status;
        std::uint64_t address_space_limit = 0;
    };
    const std::string tmp = "TMPDIR=" + dir.path().string();
    const Case cases[] = {
        {"enc, small", {"enc", dir / "a.bf", PASSWORD}, Marked(1000), false, "", "", 0, PASSWORD, 0},
        {"enc, small, through a pipe", {"enc", dir / "a.bf", PASSWORD}, Marked(1000), true, "", "", 0, PASSWORD, 0},
        // Under an address-space limit, which leaves no room for a block of
        // the budget asked for, a pipe's block grows as the data comes.
        {"enc, 40 KiB through a pipe: one block outgrown", {"--memory", "1G", "enc", dir / "a.bf", PASSWORD},
         Marked(40000), true, "",
         "", 0, PASSWORD, 0, std::uint64_t{512} << 20},
        {"enc, 5 MiB, through a pipe", {"enc", dir / "a.bf", PASSWORD}, Marked(big), true, "", "", 0, PASSWORD, 0},
        {"enc into a missing directory", {"enc", dir / "missing/a.bf", PASSWORD}, Marked(1000), false, "", "", 0,
         PASSWORD, 105},
        {"enc over a file-size limit", {"enc", dir / "a.bf", PASSWORD}, Marked(100000), false, "", "", 4096, PASSWORD,
         106},
        {"enc of unreadable input", {"enc", dir / "a.bf", PASSWORD}, std::nullopt, false, dir.path().string(), "", 0,
         PASSWORD, 107},
        {"dec, small", {"dec", dir / "small.bf", PASSWORD}, std::nullopt, false, "", dir / "out", 0, PASSWORD, 0},
        {"dec, 5 MiB", {"dec", dir / "big.bf", PASSWORD}, std::nullopt, false, "", dir / "out", 0, PASSWORD, 0},
        {"dec onto a full device", {"dec", dir / "small.bf", PASSWORD}, std::nullopt, false, "",
         full_device ? dir / "full" : "", std::uint64_t{full_device ? 0u : 100u}, PASSWORD, 108},
        {"dec of a missing file", {"dec", dir / "missing.bf", PASSWORD}, std::nullopt, false, "", "", 0, PASSWORD,
         101},
        {"dec with a wrong password", {"dec", dir / "small.bf", WRONG}, std::nullopt, false, "", "", 0, WRONG, 103},
        {"dec of a damaged container, held in memory", {"--memory", "1G", "dec", "-", PASSWORD}, damaged, true, "",
         "", 0, PASSWORD, 103},
        {"dec of a container cut short, held in memory", {"--memory", "1G", "dec", "-", PASSWORD}, cut, true, "", "",
         0, PASSWORD, 101},
        {"dec with the password from a file", {"--password-file", dir / "pw", "dec", dir / "small.bf"}, std::nullopt,
         false, "", dir / "out", 0, PASSWORD, 0},
        {"check of files at once", {"--password-file", dir / "pw", "check", dir / "small.bf", dir / "big.bf",
         dir / "big.bf", dir / "small.bf"}, std::nullopt, false, "", dir / "out", 0, PASSWORD, 0},
        {"salvage of a damaged container", {"--force", "salvage", dir / "damaged.bf", PASSWORD, "-o", dir / "salvaged"},
         std::nullopt, false, "", "", 0, PASSWORD, 113},
        // Beyond the memory budget: the ring of slices, the temporary file's
        // key and the slices' check.
        {"enc, 5 MiB from a file, read twice", {"--memory", "1M", "enc", dir / "a.bf", PASSWORD}, Marked(big), false,
         "", "", 0, PASSWORD, 0},
        {"enc, 5 MiB through a pipe, beyond the budget", {"--memory", "1M", "enc", dir / "a.bf", PASSWORD},
         Marked(big), true, "", "", 0, PASSWORD, 0},
        {"dec, 5 MiB beyond the budget", {"--memory", "1M", "dec", dir / "big.bf", PASSWORD}, std::nullopt, false, "",
         dir / "out", 0, PASSWORD, 0},
        {"dec, 5 MiB through a pipe beyond the budget", {"--memory", "1M", "dec", "-", PASSWORD},
         ReadFile(dir / "big.bf"), true, "", dir / "out", 0, PASSWORD, 0},
        {"dec beyond the budget, a wrong password", {"--memory", "1M", "dec", dir / "big.bf", WRONG}, std::nullopt,
         false, "", "", 0, WRONG, 103},
        {"dec through a pipe beyond the budget under a file-size limit: the temporary file fills",
         {"--memory", "1M", "dec", "-", PASSWORD}, ReadFile(dir / "big.bf"), true, "", dir / "out",
         std::uint64_t{2} << 20, PASSWORD, 111},
        {"dec of a file read twice under a file-size limit: its output fills",
         {"--memory", "1M", "dec", dir / "big.bf", PASSWORD}, std::nullopt, false, "", dir / "out",
         std::uint64_t{2} << 20, PASSWORD, 108},
        {"dec beyond the budget onto a full device", {"--memory", "1M", "dec", dir / "big.bf", PASSWORD}, std::nullopt,
         false, "", full_device ? dir / "full" : "", std::uint64_t{full_device ? 0u : 100u}, PASSWORD,
         full_device ? 108 : 111},
    };
    // Each run twice: as the allocator comes, and with every block below
    // 32 MiB kept on the heap, where a buffer released unwiped stays mapped
    // (by default the large ones are given back to the system at once).
    for (const auto& allocator : {std::string(), std::string("GLIBC_TUNABLES=glibc.malloc.mmap_threshold=33554432")})
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + (allocator.empty() ? "" : ", large blocks on the heap"));
        RunSpec spec;
        spec.args = c.args;
        spec.input = c.input;
        spec.input_through_pipe = c.through_pipe;
        spec.stdin_path = c.stdin_path;
        spec.stdout_path = c.stdout_path;
        spec.file_size_limit = c.file_size_limit;
        spec.address_space_limit = c.address_space_limit;
        spec.env = {tmp};
        if (!allocator.empty()) {
            spec.env.push_back(allocator);
        }
        spec.needles = Needles(c.password);
        const RunResult r = RunTool(spec);
        EXPECT_EQ(r.status, c.status) << r.err;
        ASSERT_TRUE(r.scanned);
        for (const auto& f : r.found) {
            ADD_FAILURE() << f;
        }
    }
    // The password from the environment: the value is overwritten where the
    // process keeps its environment, which others may read.
    RunSpec spec;
    spec.args = {"--password-env", "SEALWRIGHT_MEMORY_PW", "dec", dir / "small.bf"};
    spec.env = {"SEALWRIGHT_MEMORY_PW=" + PASSWORD};
    spec.stdout_path = dir / "out";
    spec.needles = Needles(PASSWORD);
    const RunResult r = RunTool(spec);
    EXPECT_EQ(r.status, 0) << r.err;
    ASSERT_TRUE(r.scanned);
    for (const auto& f : r.found) {
        ADD_FAILURE() << "password from the environment: " << f;
    }
}

// Memory that runs out at any allocation: whichever way the run ends, it
// has wiped what it held, whatever unwound on the way.
TEST(Memory, NothingSecretIsLeftWhenMemoryRunsOut)
{
    if (SANITIZED) {
        GTEST_SKIP() << "the sanitizer's allocator cannot be replaced by the shim's";
    }
    if (geteuid() != 0) {
        GTEST_SKIP() << "the tool forbids tracing and dumping itself; only root may still read it";
    }
    ScratchDir dir;
    const Bytes data = Marked((std::size_t{5} << 20) + 3);
    struct Case {
        const char* name;
        bool enc;
        bool hard_linked; // the in-place copy
        bool through_pipe;
    };
    const Case cases[] = {
        {"enc", true, false, false},
        {"enc into a hard-linked file", true, true, false},
        {"dec", false, false, false},
        {"dec from a pipe", false, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(dir / "c.bf");
        std::filesystem::remove(dir / "link.bf");
        RunSpec seal;
        seal.args = {"enc", dir / "c.bf", PASSWORD};
        seal.input = c.enc ? ToBytes("old") : data;
        ASSERT_EQ(RunTool(seal).status, 0);
        if (c.hard_linked) {
            std::filesystem::create_hard_link(dir / "c.bf", dir / "link.bf");
        }
        auto run = [&](const std::string& setting, bool scan) {
            RunSpec spec;
            spec.args = {c.enc ? "enc" : "dec", c.through_pipe ? std::string("-") : dir / "c.bf", PASSWORD};
            spec.input = c.enc ? data : ReadFile(dir / "c.bf");
            spec.input_through_pipe = c.through_pipe;
            spec.stdout_path = dir / "out";
            spec.env = {setting, "LD_PRELOAD=" + AllocShimPath()};
            if (scan) {
                spec.needles = Needles(PASSWORD);
            }
            return RunTool(spec);
        };
        ASSERT_EQ(run("SEALWRIGHT_FAULT_ALLOC_COUNT=" + (dir / "count"), false).status, 0);
        const Bytes count = ReadFile(dir / "count");
        const int allocations = std::stoi(std::string(count.begin(), count.end()));
        for (int n = 2; n <= allocations; ++n) {
            SCOPED_TRACE("from allocation " + std::to_string(n));
            const RunResult r = run("SEALWRIGHT_FAULT_ALLOC_FROM=" + std::to_string(n), true);
            EXPECT_EQ(r.signal, 0) << r.err;
            ASSERT_TRUE(r.scanned);
            for (const auto& f : r.found) {
                ADD_FAILURE() << f;
            }
        }
    }
}

} // namespace
