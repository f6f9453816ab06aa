// dec end to end: the data to standard output or into a file of its own, at
// every length, and every container it refuses.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

#include <filesystem>
#include <functional>
#include <map>
#include <numeric>
#include <thread>

#include "cli/fatal.h"
#include "tests/run_tool.h"
#include "tests/cli_helpers.h"

namespace {

using namespace cli_runs;

// dec --output writes the data into a file of its own, staged beside it and
// put in place only once all of it is verified: whatever fails, an earlier
// file stays as it was and nothing is left beside it, and a file that holds
// data is replaced only with --force.
TEST(Cli, DecIntoAFileOfItsOwn)
{
    const Bytes small = SampleData(1000);
    const Bytes large = SampleData((std::size_t{3} << 20) + 5); // beyond a budget of 1M
    const auto notes = [](const ScratchDir& d) { WriteFile(d / "out", ToBytes("notes I keep\n")); };
    const auto nothing = [](const ScratchDir&) {};
    struct Case {
        const char* name;
        std::function<void(const ScratchDir&)> make; // what out is before the run
        std::vector<std::string> options;
        const Bytes* data;
        std::string password;
        int status;
        std::string err;          // "{out}" stands for the output's path
        bool written;             // out holds the data afterwards
        std::uint64_t limit = 0;  // RLIMIT_FSIZE
    };
    const std::string refused = "Sealwright : not replacing a file that holds data (--force does): {out}";
    const Case cases[] = {
        {"a new file", nothing, {"-o", "{out}"}, &small, PASSWORD, 0, "", true},
        {"a new file, --output=", nothing, {"--output={out}"}, &small, PASSWORD, 0, "", true},
        {"an empty file", [](const ScratchDir& d) { WriteFile(d / "out", {}); }, {"-o", "{out}"}, &small, PASSWORD, 0,
         "", true},
        {"a file that holds data", notes, {"-o", "{out}"}, &small, PASSWORD, 110, refused, false},
        {"the same, with --force", notes, {"--force", "-o", "{out}"}, &small, PASSWORD, 0, "", true},
        {"a wrong password", notes, {"--force", "-o", "{out}"}, &small, "wrong", 103, "Invalid Password", false},
        {"beyond the budget", notes, {"--force", "--memory", "1M", "-o", "{out}"}, &large, PASSWORD, 0, "", true},
        {"beyond the budget, a wrong password", notes, {"--force", "--memory", "1M", "-o", "{out}"}, &large, "wrong",
         103, "Invalid Password", false},
        {"a write that fails", notes, {"--force", "-o", "{out}"}, &large, PASSWORD, 106,
         "Sealwright : writing the output file failed", false, 1u << 20},
        {"a directory that does not exist", nothing, {"-o", "{dir}/none/out"}, &small, PASSWORD, 105,
         "Sealwright : cannot create the output file {dir}/none/out", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir dir;
        ASSERT_EQ(Enc(dir, "c.bf", *c.data).status, 0);
        c.make(dir);
        const auto before = Snapshot(dir);
        const auto fill = [&dir](std::string text) {
            for (const auto& [key, value] : {std::pair<std::string, std::string>{"{out}", dir / "out"},
                                             std::pair<std::string, std::string>{"{dir}", dir.path().string()}}) {
                for (std::size_t at; (at = text.find(key)) != std::string::npos;) {
                    text.replace(at, key.size(), value);
                }
            }
            return text;
        };
        RunSpec spec;
        for (const auto& o : c.options) {
            spec.args.push_back(fill(o));
        }
        spec.args.insert(spec.args.end(), {"dec", dir / "c.bf", c.password});
        spec.file_size_limit = c.limit;
        const RunResult r = RunTool(spec);
        EXPECT_EQ(r.status, c.status) << r.err;
        if (c.status == 106) {
            EXPECT_EQ(r.err.substr(0, c.err.size()), c.err); // with the system's reason on a terminal
        } else {
            EXPECT_EQ(r.err, fill(c.err));
        }
        EXPECT_TRUE(r.out.empty());
        if (c.written) {
            EXPECT_TRUE(ReadFile(dir / "out") == *c.data);
            EXPECT_EQ(dir.Names(), (std::vector<std::string>{"c.bf", "out"}));
        } else {
            EXPECT_EQ(Snapshot(dir), before);
        }
    }

    // Never the container itself, by its own name or another; never for enc.
    ScratchDir dir;
    ASSERT_EQ(Enc(dir, "c.bf", small).status, 0);
    std::filesystem::create_hard_link(dir / "c.bf", dir / "link.bf");
    const auto before = Snapshot(dir);
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--force", "-o", dir / "c.bf", "dec", dir / "c.bf", PASSWORD},
          std::vector<std::string>{"--force", "-o", dir / "link.bf", "dec", dir / "c.bf", PASSWORD},
          std::vector<std::string>{"-o", dir / "x", "enc", dir / "c.bf", PASSWORD},
          std::vector<std::string>{"dec", dir / "c.bf", "-o"}}) {
        RunSpec spec;
        spec.args = args;
        spec.input = small;
        const RunResult r = RunTool(spec);
        EXPECT_EQ(r.status, 2) << args[2];
        EXPECT_EQ(r.err, BANNER);
        EXPECT_EQ(Snapshot(dir), before);
    }
}

// dec -o writes exactly the data at every size where its writing changes
// shape (one write within the budget, several slices within it, slices
// beyond it), onto each kind of file it may find there: a file that holds
// data (text or a container) only with --force, else refused and kept.
TEST(Cli, DecOutputAtEverySizeOntoEveryKindOfFile)
{
    enum class Before { Absent, Empty, Text, Container };
    const struct {
        const char* name;
        std::size_t size;
        const char* memory;
    } sizes[] = {
        {"one piece", 1000, "64M"},
        {"several pieces within the budget", (std::size_t{3} << 20) + 5, "64M"},
        {"beyond the budget", (std::size_t{3} << 20) + 5, "1M"},
    };
    for (const auto& size : sizes) {
        const Bytes data = SampleData(size.size);
        for (const Before before : {Before::Absent, Before::Empty, Before::Text, Before::Container}) {
            for (const bool force : {false, true}) {
                SCOPED_TRACE(std::string(size.name) + (before == Before::Absent   ? ", no file"
                                                       : before == Before::Empty ? ", an empty file"
                                                       : before == Before::Text  ? ", a text file"
                                                                                 : ", a container") +
                             (force ? ", --force" : ""));
                ScratchDir dir;
                ASSERT_EQ(Enc(dir, "c.bf", data).status, 0);
                if (before == Before::Empty) {
                    WriteFile(dir / "out", {});
                } else if (before == Before::Text) {
                    WriteFile(dir / "out", ToBytes("notes I keep\n"));
                } else if (before == Before::Container) {
                    ASSERT_EQ(Enc(dir, "out", ToBytes("old")).status, 0);
                }
                const Bytes kept = before == Before::Absent ? Bytes{} : ReadFile(dir / "out");
                const bool refused = !force && (before == Before::Text || before == Before::Container);
                RunSpec spec;
                spec.args = {"--memory", size.memory, "-o", dir / "out", "dec", dir / "c.bf"};
                if (!refused) {
                    spec.args.push_back(PASSWORD);
                } // else refused before a password is asked for: there is no terminal to ask on (109)
                if (force) {
                    spec.args.insert(spec.args.begin(), "--force");
                }
                spec.env = {"TMPDIR=" + dir.path().string()};
                const RunResult r = RunTool(spec);
                EXPECT_EQ(r.status, refused ? 110 : 0) << r.err;
                EXPECT_TRUE(r.out.empty());
                EXPECT_TRUE(ReadFile(dir / "out") == (refused ? kept : data));
                EXPECT_EQ(dir.Names(), (std::vector<std::string>{"c.bf", "out"}));
            }
        }
    }
}

TEST(Cli, RoundTripsEveryLength)
{
    // Up to 9 MiB: past the size from which reading, decryption, digest and
    // writing overlap on two threads. Through a pipe, 32 KiB, 4 MiB + 1 and
    // 8 MiB end exactly at, or one byte past, the end of the input block.
    for (std::size_t n : {0u, 1u, 7u, 8u, 9u, 16u, 32767u, 32768u, 65537u, 3u * 1024 * 1024 + 5,
                          4u * 1024 * 1024 + 1, 8u * 1024 * 1024, 9u * 1024 * 1024 + 3}) {
        for (bool pipe : {false, true}) {
            SCOPED_TRACE("length " + std::to_string(n) + (pipe ? " through a pipe" : " from a file"));
            ScratchDir dir;
            const Bytes data = SampleData(n);
            RunSpec spec;
            spec.args = {"enc", dir / "c.bf", PASSWORD};
            spec.input = data;
            spec.input_through_pipe = pipe;
            ExpectSuccess(RunTool(spec));
            EXPECT_TRUE(RunTool(spec).out.empty());

            const Bytes container = ReadFile(dir / "c.bf");
            EXPECT_EQ(container.size(), n / 8 * 8 + 40);
            ASSERT_GE(container.size(), 8u);
            const auto n32 = static_cast<std::uint32_t>(n);
            const Bytes header = {'B', 'F', '0', '1', static_cast<std::uint8_t>(n32), static_cast<std::uint8_t>(n32 >> 8),
                                  static_cast<std::uint8_t>(n32 >> 16), static_cast<std::uint8_t>(n32 >> 24)};
            EXPECT_EQ(Hex(Bytes(container.begin(), container.begin() + 8)), Hex(header));
            if (n % 8 == 0) {
                EXPECT_EQ(Hex(Bytes(container.end() - 8, container.end())), "0000000000000000");
            }

            const RunResult r = Dec(dir, "c.bf");
            ExpectSuccess(r);
            EXPECT_TRUE(r.out == data) << "decrypted bytes differ";
        }
    }
}

TEST(Cli, WrongPasswordAndDamage)
{
    ScratchDir dir;
    ExpectSuccess(Enc(dir, "odd.bf", SampleData(13)));
    ExpectSuccess(Enc(dir, "even.bf", SampleData(16)));

    RunResult r = Dec(dir, "odd.bf", "not the password");
    EXPECT_EQ(r.status, 103);
    EXPECT_EQ(r.err, "Invalid Password");
    EXPECT_TRUE(r.out.empty());

    // Appended bytes are ignored.
    Bytes longer = ReadFile(dir / "odd.bf");
    longer.insert(longer.end(), {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11});
    WriteFile(dir / "longer.bf", longer);
    r = Dec(dir, "longer.bf");
    ExpectSuccess(r);
    EXPECT_EQ(r.out, SampleData(13));

    // The last byte removed: an incomplete final block stays encrypted...
    Bytes cut = ReadFile(dir / "odd.bf");
    cut.pop_back();
    WriteFile(dir / "cut.bf", cut);
    r = Dec(dir, "cut.bf");
    EXPECT_EQ(r.status, 103);
    EXPECT_EQ(r.err, "Invalid Password");
    // ...but for a multiple of 8 it falls in the trailing zero block.
    cut = ReadFile(dir / "even.bf");
    cut.pop_back();
    WriteFile(dir / "cut.bf", cut);
    r = Dec(dir, "cut.bf");
    ExpectSuccess(r);
    EXPECT_EQ(r.out, SampleData(16));

    // A flipped ciphertext bit in the data.
    Bytes flipped = ReadFile(dir / "even.bf");
    flipped[8 + 24] ^= 0x01;
    WriteFile(dir / "flipped.bf", flipped);
    EXPECT_EQ(Dec(dir, "flipped.bf").status, 103);
}

// The same checks on data large enough for the overlapping reader.
TEST(Cli, DamageToALargeContainer)
{
    ScratchDir dir;
    const std::size_t n = 6u << 20;
    ExpectSuccess(Enc(dir, "c.bf", SampleData(n)));
    const Bytes good = ReadFile(dir / "c.bf");

    Bytes flipped = good;
    flipped[flipped.size() / 2] ^= 0x80;
    WriteFile(dir / "flipped.bf", flipped);
    RunResult r = Dec(dir, "flipped.bf");
    EXPECT_EQ(r.status, 103);
    EXPECT_EQ(r.err, "Invalid Password");
    EXPECT_TRUE(r.out.empty());

    // Bytes appended past the container are never read.
    Bytes longer = good;
    longer.insert(longer.end(), 3 << 20, 0xA5);
    WriteFile(dir / "longer.bf", longer);
    r = Dec(dir, "longer.bf");
    ExpectSuccess(r);
    EXPECT_TRUE(r.out == SampleData(n));

    WriteFile(dir / "short.bf", Bytes(good.begin(), good.end() - (1 << 20)));
    r = Dec(dir, "short.bf");
    EXPECT_EQ(r.status, 101);
    EXPECT_EQ(r.err, "CryptManager::LoadAndDecrypt : Not a container " + dir / "short.bf");

    EXPECT_EQ(Dec(dir, "c.bf", "wrong").status, 103);
    r = Dec(dir, "c.bf");
    ExpectSuccess(r);
    EXPECT_TRUE(r.out == SampleData(n));
}

TEST(Cli, FilesThatAreNotContainers)
{
    ScratchDir dir;
    ExpectSuccess(Enc(dir, "good.bf", SampleData(20)));
    const Bytes good = ReadFile(dir / "good.bf");
    struct Case {
        const char* name;
        Bytes bytes;
    };
    const Case cases[] = {
        {"empty", {}},
        {"seven header bytes", Bytes(good.begin(), good.begin() + 7)},
        {"header only", Bytes(good.begin(), good.begin() + 8)},
        {"lower-case magic", [&] { Bytes b = good; b[0] = 'b'; b[1] = 'f'; return b; }()},
        {"magic BF02", [&] { Bytes b = good; b[3] = '2'; return b; }()},
        {"negative length", [&] { Bytes b = good; b[4] = b[5] = b[6] = b[7] = 0xFF; return b; }()},
        {"length past the payload", [&] { Bytes b = good; b[4] = 25; return b; }()},
        {"huge length in a tiny file", {'B', 'F', '0', '1', 0xFF, 0xFF, 0xFF, 0x7F, 1, 2, 3}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WriteFile(dir / "bad.bf", c.bytes);
        const RunResult r = Dec(dir, "bad.bf");
        EXPECT_EQ(r.status, 101);
        EXPECT_EQ(r.err, "CryptManager::LoadAndDecrypt : Not a container " + dir / "bad.bf");
        EXPECT_TRUE(r.out.empty());
    }
}

// Where the stored length meets the end of the file: a container may end
// exactly where its data ends; a byte less is not a container.
TEST(Cli, StoredLengthAgainstTheEndOfTheFile)
{
    ScratchDir dir;
    ExpectSuccess(Enc(dir, "even.bf", SampleData(16))); // 56 bytes: 8 + 40 of ciphertext + 8 zeros
    ExpectSuccess(Enc(dir, "odd.bf", SampleData(20)));  // 56 bytes: 8 + 48 of ciphertext
    const Bytes even = ReadFile(dir / "even.bf");
    const Bytes odd = ReadFile(dir / "odd.bf");
    struct Case {
        const char* name;
        Bytes bytes;
        int status;
    };
    const Case cases[] = {
        {"the trailing zero block cut whole", Bytes(even.begin(), even.end() - 8), 0},
        {"one byte of the data cut as well", Bytes(even.begin(), even.end() - 9), 101},
        {"a stored length that ends exactly at the payload's end", [&] { Bytes b = odd; b[4] = 24; return b; }(), 103},
        {"a stored length one past it", [&] { Bytes b = odd; b[4] = 25; return b; }(), 101},
    };
    for (const auto& c : cases) {
        // From a file, whose size is known at once, and through a pipe.
        for (bool pipe : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (pipe ? ", through a pipe" : ", from a file"));
            WriteFile(dir / "c.bf", c.bytes);
            RunSpec spec;
            spec.args = {"dec", pipe ? "/dev/stdin" : dir / "c.bf", PASSWORD};
            if (pipe) {
                spec.input = c.bytes;
                spec.input_through_pipe = true;
            }
            const RunResult r = RunTool(spec);
            EXPECT_EQ(r.status, c.status) << r.err;
            if (c.status == 0) {
                EXPECT_TRUE(r.out == SampleData(16));
            } else {
                EXPECT_TRUE(r.out.empty());
            }
        }
    }
}

TEST(Cli, EmptyDataDecryptsToNothing)
{
    ScratchDir dir;
    ExpectSuccess(Enc(dir, "c.bf", {}));
    const Bytes container = ReadFile(dir / "c.bf");
    ASSERT_EQ(container.size(), 40u);
    EXPECT_EQ(Hex(Bytes(container.begin(), container.begin() + 8)), "4246303100000000");
    const RunResult r = Dec(dir, "c.bf");
    ExpectSuccess(r);
    EXPECT_TRUE(r.out.empty());
}

} // namespace
