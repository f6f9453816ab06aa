// The command line end to end: the built executable run with arguments,
// standard input and a scratch directory, checked byte for byte.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <filesystem>
#include <numeric>

#include "tests/run_tool.h"

namespace {

const std::string BANNER = "Sealwright encrypts and decrypts files, created by Pelvane\n"
                           "     (https://sealwright.pelvane.example/)\n"
                           "Usage: Sealwright enc|dec <file> <password>";
const std::string PASSWORD = "s3cret pass";


RunResult Enc(const ScratchDir& dir, const std::string& name, const Bytes& data,
              const std::string& password = PASSWORD)
{
    RunSpec spec;
    spec.args = {"enc", dir / name, password};
    spec.input = data;
    return RunTool(spec);
}

RunResult Dec(const ScratchDir& dir, const std::string& name, const std::string& password = PASSWORD)
{
    RunSpec spec;
    spec.args = {"dec", dir / name, password};
    return RunTool(spec);
}

void ExpectSuccess(const RunResult& r)
{
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
}

TEST(Cli, UsageOutcomes)
{
    struct Case {
        std::vector<std::string> args;
        int status;
    };
    const Case cases[] = {
        {{}, 0},
        {{"-h"}, 0},
        {{"--help"}, 0},
        {{"enc"}, 2},
        {{"-help"}, 2},
        {{"encrypt", "f"}, 2},
        {{"enc", "f", "pw", "extra"}, 2},
        {{"encrypt", "f", "pw"}, 2},
        {{"enc.", "f", "pw"}, 2},
        {{"enc ", "f", "pw"}, 2},
        {{"en", "f", "pw"}, 2},
        {{"", "f", "pw"}, 2},
        {{"-h", "f", "pw"}, 2},
    };
    for (const auto& c : cases) {
        ScratchDir dir;
        std::string joined;
        RunSpec spec;
        for (const auto& a : c.args) {
            joined += "[" + a + "]";
            // A file argument lands in the scratch directory, so a stray create shows.
            spec.args.push_back(a == "f" ? dir / "f" : a);
        }
        SCOPED_TRACE("args " + joined);
        spec.input = ToBytes("data that must not be read");
        const RunResult r = RunTool(spec);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.err, BANNER);
        EXPECT_TRUE(r.out.empty());
        EXPECT_TRUE(dir.Names().empty()) << "nothing may be created";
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

TEST(Cli, CommandWordsIgnoreAsciiCase)
{
    ScratchDir dir;
    RunSpec spec;
    spec.args = {"ENC", dir / "c.bf", PASSWORD};
    spec.input = ToBytes("mixed case");
    ExpectSuccess(RunTool(spec));
    spec.args = {"Dec", dir / "c.bf", PASSWORD};
    spec.input.reset();
    const RunResult r = RunTool(spec);
    ExpectSuccess(r);
    EXPECT_EQ(r.out, ToBytes("mixed case"));
}

TEST(Cli, EmptyPasswordIsAPassword)
{
    ScratchDir dir;
    ExpectSuccess(Enc(dir, "c.bf", ToBytes("x"), ""));
    EXPECT_EQ(Dec(dir, "c.bf", "").out, ToBytes("x"));
    EXPECT_EQ(Dec(dir, "c.bf", " ").status, 103);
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

TEST(Cli, SameDataTwiceGivesDifferentContainersThatBothOpen)
{
    ScratchDir dir;
    ExpectSuccess(Enc(dir, "a.bf", SampleData(100)));
    ExpectSuccess(Enc(dir, "b.bf", SampleData(100)));
    EXPECT_NE(ReadFile(dir / "a.bf"), ReadFile(dir / "b.bf"));
    EXPECT_EQ(Dec(dir, "a.bf").out, SampleData(100));
    EXPECT_EQ(Dec(dir, "b.bf").out, SampleData(100));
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

TEST(Cli, ContainersThatCannotBeOpened)
{
    ScratchDir dir;
    std::filesystem::create_directory(dir / "a directory");
    for (const std::string name : {"missing.bf", "a directory"}) {
        SCOPED_TRACE(name);
        const RunResult r = Dec(dir, name);
        EXPECT_EQ(r.status, 101);
        EXPECT_EQ(r.err, "CryptManager::LoadAndDecrypt : Open File failed " + dir / name);
        EXPECT_TRUE(r.out.empty());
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

TEST(Cli, CannotCreateTheContainer)
{
    ScratchDir dir;
    std::filesystem::create_directory(dir / "sub");
    const std::string cases[] = {dir / "no such dir/c.bf", dir / "sub", dir / "100%s.bf/x"};
    for (const auto& target : cases) {
        SCOPED_TRACE(target);
        RunSpec spec;
        spec.args = {"enc", target, PASSWORD};
        spec.input = SampleData(10);
        const RunResult r = RunTool(spec);
        EXPECT_EQ(r.status, 105);
        EXPECT_EQ(r.err, "CryptManager::EncryptAndStore : Open File failed " + target);
    }
    // An empty path names nothing: nothing is created in the working directory.
    RunSpec spec;
    spec.args = {"enc", "", PASSWORD};
    spec.input = SampleData(10);
    spec.cwd = dir.path();
    const RunResult r = RunTool(spec);
    EXPECT_EQ(r.status, 105);
    EXPECT_EQ(r.err, "CryptManager::EncryptAndStore : Open File failed ");
    EXPECT_EQ(dir.Names(), std::vector<std::string>{"sub"});
    EXPECT_TRUE(std::filesystem::is_empty(dir.path() / "sub"));
}

TEST(Cli, StandardStreamsThatFail)
{
    ScratchDir dir;
    ExpectSuccess(Enc(dir, "c.bf", SampleData(10)));

    // A full device of the test's own as standard output.
    RunSpec spec;
    RunResult r;
    if (mknod((dir / "full").c_str(), S_IFCHR | 0666, makedev(1, 7)) == 0) {
        spec.args = {"dec", dir / "c.bf", PASSWORD};
        spec.stdout_path = dir / "full";
        r = RunTool(spec);
        EXPECT_EQ(r.status, 108);
        EXPECT_EQ(r.err, "Sealwright : write to standard output failed");
        std::filesystem::remove(dir / "full");
    }

    spec = {};
    spec.args = {"enc", dir / "d.bf", PASSWORD};
    spec.stdin_path = dir.path().string(); // a directory cannot be read
    r = RunTool(spec);
    EXPECT_EQ(r.status, 107);
    EXPECT_EQ(r.err, "read_all_stdin : read failed");
    EXPECT_FALSE(std::filesystem::exists(dir / "d.bf"));
}

// A sparse file of the given size, cheap however large.
void MakeSparse(const std::string& path, std::uint64_t size, const Bytes& head)
{
    WriteFile(path, head);
    std::filesystem::resize_file(path, size);
}

TEST(Cli, InputTooLarge)
{
    ScratchDir dir;
    MakeSparse(dir / "huge", std::uint64_t{1} << 31, {});
    RunSpec spec;
    spec.args = {"enc", dir / "c.bf", PASSWORD};
    spec.stdin_path = dir / "huge";
    const RunResult r = RunTool(spec);
    EXPECT_EQ(r.status, 107);
    EXPECT_EQ(r.err, "read_all_stdin : input too large");
    EXPECT_FALSE(std::filesystem::exists(dir / "c.bf"));
}


TEST(Cli, NoMemoryForThePayload)
{
    if (SANITIZED) {
        GTEST_SKIP() << "the sanitizer needs more address space than the limit allows";
    }
    // A header that claims 1 GiB of data, in a sparse file of that size.
    ScratchDir dir;
    const std::uint32_t length = 1u << 30;
    MakeSparse(dir / "big.bf", length + 40,
               {'B', 'F', '0', '1', 0, 0, 0, static_cast<std::uint8_t>(length >> 24)});
    RunSpec spec;
    spec.args = {"dec", dir / "big.bf", PASSWORD};
    spec.address_space_limit = 256u << 20;
    const RunResult r = RunTool(spec);
    EXPECT_EQ(r.status, 102);
    EXPECT_EQ(r.err, "CryptManager::LoadAndDecrypt memory allocation failed");
    EXPECT_TRUE(r.out.empty());
}

TEST(Cli, NoMemoryForTheInput)
{
    if (SANITIZED) {
        GTEST_SKIP() << "the sanitizer needs more address space than the limit allows";
    }
    // A regular file on standard input is given one block of its size.
    ScratchDir dir;
    MakeSparse(dir / "input", std::uint64_t{512} << 20, {});
    RunSpec spec;
    spec.args = {"enc", dir / "c.bf", PASSWORD};
    spec.stdin_path = dir / "input";
    spec.address_space_limit = 128u << 20;
    const RunResult r = RunTool(spec);
    EXPECT_EQ(r.status, 102);
    EXPECT_EQ(r.err, "read_all_stdin : memory allocation failed");
    EXPECT_FALSE(std::filesystem::exists(dir / "c.bf"));
}

TEST(Cli, NoRandomBytes)
{
    ScratchDir dir;
    RunSpec spec;
    spec.args = {"enc", dir / "c.bf", PASSWORD};
    spec.input = SampleData(10);
    spec.env = {"LD_PRELOAD=" + FaultShimPath(), "SEALWRIGHT_FAULT_GETRANDOM=1", "ASAN_OPTIONS=verify_asan_link_order=0"};
    const RunResult r = RunTool(spec);
    EXPECT_EQ(r.status, 104);
    EXPECT_EQ(r.err, "CryptManager::EncryptAndStore : Encrypt failed");
    EXPECT_TRUE(dir.Names().empty());
}

TEST(Cli, FailedWriteLeavesTheOldContainerAsItWas)
{
    // A small container, written as it is encrypted; and a large one, whose
    // writes run on a second thread, failing in the middle.
    const struct {
        std::size_t input;
        std::uint64_t limit;
    } cases[] = {{100000, 4096}, {std::size_t{6} << 20, std::uint64_t{2} << 20}};
    for (const auto& c : cases) {
        ScratchDir dir;
        ExpectSuccess(Enc(dir, "c.bf", SampleData(100)));
        const Bytes before = ReadFile(dir / "c.bf");

        RunSpec spec;
        spec.args = {"enc", dir / "c.bf", PASSWORD};
        spec.input = SampleData(c.input);
        spec.file_size_limit = c.limit;
        const RunResult r = RunTool(spec);
        EXPECT_EQ(r.status, 106) << c.input;
        EXPECT_EQ(r.err, "CryptManager::EncryptAndStore write failed");
        EXPECT_EQ(ReadFile(dir / "c.bf"), before);
        EXPECT_EQ(dir.Names(), std::vector<std::string>{"c.bf"}) << "no temporary file may remain";
        EXPECT_EQ(Dec(dir, "c.bf").out, SampleData(100));
    }
}

TEST(Cli, ReplacingKeepsModeAndFollowsLinks)
{
    ScratchDir dir;
    ExpectSuccess(Enc(dir, "new.bf", SampleData(5)));
    EXPECT_EQ(std::filesystem::status(dir / "new.bf").permissions(), std::filesystem::perms(0644))
        << "a plain create under umask 022";

    WriteFile(dir / "old.bf", ToBytes("old"));
    chmod((dir / "old.bf").c_str(), 0640);
    ExpectSuccess(Enc(dir, "old.bf", SampleData(6)));
    EXPECT_EQ(std::filesystem::status(dir / "old.bf").permissions(), std::filesystem::perms(0640));
    EXPECT_EQ(Dec(dir, "old.bf").out, SampleData(6));

    std::filesystem::create_directory(dir / "real");
    WriteFile(dir / "real/target.bf", ToBytes("old"));
    std::filesystem::create_symlink("real/target.bf", dir / "link.bf");
    ExpectSuccess(Enc(dir, "link.bf", SampleData(7)));
    EXPECT_TRUE(std::filesystem::is_symlink(dir / "link.bf"));
    EXPECT_EQ(Dec(dir, "real/target.bf").out, SampleData(7));
    std::vector<std::string> in_real;
    for (const auto& e : std::filesystem::directory_iterator(dir.path() / "real")) {
        in_real.push_back(e.path().filename().string());
    }
    EXPECT_EQ(in_real, std::vector<std::string>{"target.bf"});
}

TEST(Cli, ReadOnlyTargetIsRefusedNotReplaced)
{
    ScratchDir dir;
    WriteFile(dir / "ro.bf", ToBytes("keep me"));
    chmod((dir / "ro.bf").c_str(), 0444);
    RunSpec spec;
    spec.args = {"enc", dir / "ro.bf", PASSWORD};
    spec.input = SampleData(10);
    spec.as_nobody = true; // root could write any file
    chown((dir / "ro.bf").c_str(), 65534, 65534);
    const RunResult r = RunTool(spec);
    EXPECT_EQ(r.status, 105);
    EXPECT_EQ(r.err, "CryptManager::EncryptAndStore : Open File failed " + dir / "ro.bf");
    EXPECT_EQ(ReadFile(dir / "ro.bf"), ToBytes("keep me"));
    EXPECT_EQ(dir.Names(), std::vector<std::string>{"ro.bf"});
}

TEST(Cli, DirectoryThatIsNotWritable)
{
    ScratchDir dir;
    std::filesystem::create_directory(dir / "locked");
    WriteFile(dir / "locked/c.bf", ToBytes("old"));
    chmod((dir / "locked/c.bf").c_str(), 0666);
    chmod((dir / "locked").c_str(), 0555);
    RunSpec spec;
    spec.args = {"enc", dir / "locked/c.bf", PASSWORD};
    spec.input = SampleData(10);
    spec.as_nobody = true;
    const RunResult r = RunTool(spec);
    EXPECT_EQ(r.status, 105);
    EXPECT_EQ(r.err, "CryptManager::EncryptAndStore : Open File failed " + dir / "locked/c.bf");
    EXPECT_EQ(ReadFile(dir / "locked/c.bf"), ToBytes("old"));
    chmod((dir / "locked").c_str(), 0755);
}

// A header that claims far more data than the file holds costs no more
// memory than the file: refused under a limit far below the claim.
TEST(Cli, HostileLengthNeedsNoMemory)
{
    if (SANITIZED) {
        GTEST_SKIP() << "the sanitizer needs more address space than the limit allows";
    }
    ScratchDir dir;
    Bytes file(4096, 0x5A);
    const std::uint8_t header[] = {'B', 'F', '0', '1', 0xF0, 0xFF, 0xFF, 0x7F};
    std::copy(std::begin(header), std::end(header), file.begin());
    WriteFile(dir / "claim.bf", file);
    RunSpec spec;
    spec.args = {"dec", dir / "claim.bf", PASSWORD};
    spec.address_space_limit = 64u << 20;
    RunResult r = RunTool(spec);
    EXPECT_EQ(r.status, 101);
    EXPECT_EQ(r.err, "CryptManager::LoadAndDecrypt : Not a container " + dir / "claim.bf");

    // Through a pipe, where the size is known only once it has all come.
    spec.args = {"dec", "/dev/stdin", PASSWORD};
    spec.input = file;
    spec.input_through_pipe = true;
    r = RunTool(spec);
    EXPECT_EQ(r.status, 101);
    EXPECT_EQ(r.err, "CryptManager::LoadAndDecrypt : Not a container /dev/stdin");
}

TEST(Cli, DeviceTargetIsWrittenInPlace)
{
    // A device node of the test's own: the one that discards what it is given.
    ScratchDir dir;
    if (mknod((dir / "discard").c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0) {
        GTEST_SKIP() << "cannot make a device node here: " << std::strerror(errno);
    }
    RunSpec spec;
    spec.args = {"enc", dir / "discard", PASSWORD};
    spec.input = SampleData(10);
    ExpectSuccess(RunTool(spec));
    EXPECT_EQ(dir.Names(), std::vector<std::string>{"discard"});
    EXPECT_TRUE(std::filesystem::is_character_file(dir / "discard"));
}

} // namespace
