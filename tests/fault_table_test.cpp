// Every fault of the table of messages and statuses (doc/details.md), end
// to end: brought about from outside, each ends with its status and its
// message, and leaves the files as the table says.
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

// 4 KiB whose header claims 2 GiB of data: refused under a limit far below
// the claim, since the reader allocates no more than the file holds.
Bytes HostileClaim()
{
    Bytes file(4096, 0x5A);
    const std::uint8_t header[] = {'B', 'F', '0', '1', 0xF0, 0xFF, 0xFF, 0x7F};
    std::copy(std::begin(header), std::end(header), file.begin());
    return file;
}

// A sparse file of the given size, cheap however large.
void MakeSparse(const std::string& path, std::uint64_t size, const Bytes& head)
{
    WriteFile(path, head);
    std::filesystem::resize_file(path, size);
}

// The faults of that table, each made as a user or the system would
// make it, in the directory where an earlier container c.bf waits. Each ends
// with its message and status, nothing on standard output, and the
// directory exactly as it was: no new file, the old container unchanged.
TEST(Cli, FaultsOfTheReadmeTable)
{
    struct Fault {
        const char* name;
        std::function<bool(const ScratchDir&, RunSpec&)> make; // false: cannot be made here
        int status;
        std::string err; // "{dir}" stands for the directory
        bool needs_address_limits = false;
        bool output_cut_short = false; // the verified data begins, then fails to go on
    };
    const auto enc = [](const ScratchDir& dir, RunSpec& spec, const std::string& target, std::size_t n) {
        spec.args = {"enc", target.empty() ? target : dir / target, PASSWORD};
        spec.input = SampleData(n);
    };
    const auto dec = [](const ScratchDir& dir, RunSpec& spec, const std::string& name) {
        spec.args = {"dec", dir / name, PASSWORD};
    };
    const std::string write_failed = "CryptManager::EncryptAndStore write failed";
    const std::string enc_open = "CryptManager::EncryptAndStore : Open File failed {dir}/";
    const std::string dec_open = "CryptManager::LoadAndDecrypt : Open File failed {dir}/";
    const std::string stdout_failed = "Sealwright : write to standard output failed";
    const Fault faults[] = {
        {"the disk fills while a container is written",
         [&](const ScratchDir& d, RunSpec& s) { enc(d, s, "c.bf", 100000); s.file_size_limit = 4096; return true; },
         106, write_failed},
        {"the disk fills while a worker writes",
         [&](const ScratchDir& d, RunSpec& s) {
             enc(d, s, "c.bf", std::size_t{6} << 20);
             s.file_size_limit = std::uint64_t{2} << 20;
             return true;
         },
         106, write_failed},
        {"standard output on a full device",
         [&](const ScratchDir& d, RunSpec& s) {
             dec(d, s, "c.bf");
             s.stdout_path = d / "full";
             return mknod(s.stdout_path.c_str(), S_IFCHR | 0666, makedev(1, 7)) == 0;
         },
         108, stdout_failed},
        {"standard output past a file-size limit",
         [&](const ScratchDir& d, RunSpec& s) {
             ExpectSuccess(Enc(d, "big.bf", SampleData(100000)));
             dec(d, s, "big.bf");
             s.file_size_limit = 4096;
             return true;
         },
         108, stdout_failed, false, true},
        {"a target directory that does not exist",
         [&](const ScratchDir& d, RunSpec& s) { enc(d, s, "no such dir/c.bf", 10); return true; }, 105,
         enc_open + "no such dir/c.bf"},
        {"a target directory that is not writable",
         [&](const ScratchDir& d, RunSpec& s) {
             std::filesystem::create_directory(d / "locked");
             ExpectSuccess(Enc(d, "locked/c.bf", ToBytes("old")));
             chmod((d / "locked/c.bf").c_str(), 0666);
             chmod((d / "locked").c_str(), 0555);
             enc(d, s, "locked/c.bf", 10);
             s.as_nobody = true; // root may write anywhere
             return geteuid() == 0;
         },
         105, enc_open + "locked/c.bf"},
        {"a read-only target",
         [&](const ScratchDir& d, RunSpec& s) {
             WriteFile(d / "ro.bf", ToBytes("keep me"));
             chmod((d / "ro.bf").c_str(), 0444);
             chown((d / "ro.bf").c_str(), 65534, 65534);
             enc(d, s, "ro.bf", 10);
             s.as_nobody = true;
             return geteuid() == 0;
         },
         105, enc_open + "ro.bf"},
        {"a target path that is a directory",
         [&](const ScratchDir& d, RunSpec& s) {
             std::filesystem::create_directory(d / "sub");
             enc(d, s, "sub", 10);
             return true;
         },
         105, enc_open + "sub"},
        {"a target path that is empty",
         [&](const ScratchDir& d, RunSpec& s) {
             enc(d, s, "", 10);
             s.cwd = d.path();
             return true;
         },
         105, "CryptManager::EncryptAndStore : Open File failed "},
        {"a target path with a per-cent sign in it",
         [&](const ScratchDir& d, RunSpec& s) { enc(d, s, "100%s.bf/x", 10); return true; }, 105,
         enc_open + "100%s.bf/x"},
        {"a container path that is a directory",
         [&](const ScratchDir& d, RunSpec& s) {
             std::filesystem::create_directory(d / "a directory");
             dec(d, s, "a directory");
             return true;
         },
         101, dec_open + "a directory"},
        {"a container that does not exist", [&](const ScratchDir& d, RunSpec& s) { dec(d, s, "missing.bf"); return true; },
         101, dec_open + "missing.bf"},
        {"standard input that cannot be read",
         [&](const ScratchDir& d, RunSpec& s) {
             enc(d, s, "c.bf", 0);
             s.input.reset();
             s.stdin_path = d.path().string(); // a directory
             return true;
         },
         107, "read_all_stdin : read failed"},
        {"input over 2,147,483,647 bytes",
         [&](const ScratchDir& d, RunSpec& s) {
             MakeSparse(d / "huge", std::uint64_t{1} << 31, {});
             enc(d, s, "c.bf", 0);
             s.input.reset();
             s.stdin_path = d / "huge";
             return true;
         },
         107, "read_all_stdin : input too large"},
        {"input one byte longer than a container holds",
         [&](const ScratchDir& d, RunSpec& s) {
             MakeSparse(d / "long", std::uint64_t{2147483616}, {});
             enc(d, s, "c.bf", 0);
             s.input.reset();
             s.stdin_path = d / "long";
             return true;
         },
         102, "CryptManager::EncryptAndStore memory allocation failed"},
        {"no memory for the input",
         [&](const ScratchDir& d, RunSpec& s) {
             // A stream: a large regular file is read twice, never held.
             enc(d, s, "c.bf", 0);
             s.args.insert(s.args.begin(), {"--memory", "1G"}); // more than the limit lets it have
             s.input = Bytes(std::size_t{200} << 20);
             s.input_through_pipe = true;
             s.address_space_limit = 128u << 20;
             return true;
         },
         102, "read_all_stdin : memory allocation failed", true},
        // A container stream held in memory: a file is read twice, never held.
        {"no memory for the payload",
         [&](const ScratchDir&, RunSpec& s) {
             const std::uint32_t length = 1u << 30;
             s.args = {"--memory", "2G", "dec", "-", PASSWORD};
             s.input = Bytes(std::size_t{200} << 20);
             const std::uint8_t header[] = {'B', 'F', '0', '1', 0, 0, 0, static_cast<std::uint8_t>(length >> 24)};
             std::copy(std::begin(header), std::end(header), s.input->begin());
             s.input_through_pipe = true;
             s.address_space_limit = 128u << 20;
             return true;
         },
         102, "CryptManager::LoadAndDecrypt memory allocation failed", true},
        // The largest length a writer can produce is a container's, one more
        // is not: told apart without 2 GiB of memory, as the one is refused
        // at once and the other fails to get its buffer.
        {"the largest stored length",
         [&](const ScratchDir&, RunSpec& s) {
             s.args = {"--memory", "2G", "dec", "-", PASSWORD};
             s.input = Bytes(std::size_t{200} << 20);
             const std::uint8_t header[] = {'B', 'F', '0', '1', 0xDF, 0xFF, 0xFF, 0x7F};
             std::copy(std::begin(header), std::end(header), s.input->begin());
             s.input_through_pipe = true;
             s.address_space_limit = 128u << 20;
             return true;
         },
         102, "CryptManager::LoadAndDecrypt memory allocation failed", true},
        {"one more than the largest stored length",
         [&](const ScratchDir& d, RunSpec& s) {
             MakeSparse(d / "over.bf", std::uint64_t{2147483656}, {'B', 'F', '0', '1', 0xE0, 0xFF, 0xFF, 0x7F});
             dec(d, s, "over.bf");
             s.address_space_limit = 256u << 20;
             return true;
         },
         101, "CryptManager::LoadAndDecrypt : Not a container {dir}/over.bf", true},
        {"a header claiming 2 GiB in a 4 KiB file",
         [&](const ScratchDir& d, RunSpec& s) {
             WriteFile(d / "claim.bf", HostileClaim());
             dec(d, s, "claim.bf");
             s.address_space_limit = 64u << 20;
             return true;
         },
         101, "CryptManager::LoadAndDecrypt : Not a container {dir}/claim.bf", true},
        {"a header claiming 2 GiB in 4 KiB through a pipe",
         [&](const ScratchDir&, RunSpec& s) {
             s.args = {"dec", "/dev/stdin", PASSWORD};
             s.input = HostileClaim();
             s.input_through_pipe = true;
             s.address_space_limit = 64u << 20;
             return true;
         },
         101, "CryptManager::LoadAndDecrypt : Not a container /dev/stdin", true},
        // A closed standard descriptor is not taken by a file the tool opens.
        {"standard input closed",
         [&](const ScratchDir& d, RunSpec& s) {
             enc(d, s, "c.bf", 10);
             s.closed = {0};
             return true;
         },
         107, "read_all_stdin : read failed"},
        {"the password from a closed standard input",
         [&](const ScratchDir& d, RunSpec& s) {
             s.args = {"--password-fd", "0", "dec", d / "c.bf"};
             s.closed = {0};
             return true;
         },
         109, "Sealwright : cannot read the password from descriptor 0"},
        {"standard output closed",
         [&](const ScratchDir& d, RunSpec& s) {
             dec(d, s, "c.bf");
             s.closed = {1};
             return true;
         },
         108, stdout_failed},
        {"no random bytes from the system",
         [&](const ScratchDir& d, RunSpec& s) {
             enc(d, s, "c.bf", 10);
             s.env = {"LD_PRELOAD=" + FaultShimPath(), "SEALWRIGHT_FAULT_GETRANDOM=1",
                      "ASAN_OPTIONS=verify_asan_link_order=0"};
             return true;
         },
         104, "CryptManager::EncryptAndStore : Encrypt failed"},
    };
    for (const auto& f : faults) {
        SCOPED_TRACE(f.name);
        if (f.needs_address_limits && SANITIZED) {
            continue; // the sanitizer needs more address space than the limit allows
        }
        ScratchDir dir;
        ExpectSuccess(Enc(dir, "c.bf", SampleData(100)));
        RunSpec spec;
        if (!f.make(dir, spec)) {
            continue; // not on this machine, or not without root
        }
        const auto before = Snapshot(dir);
        const RunResult r = RunTool(spec);
        std::string err = f.err;
        if (const auto at = err.find("{dir}"); at != std::string::npos) {
            err.replace(at, 5, dir.path().string());
        }
        EXPECT_EQ(r.status, f.status);
        EXPECT_EQ(r.err, err);
        if (f.output_cut_short) {
            EXPECT_TRUE(r.out == SampleData(r.out.size()));
            EXPECT_LE(r.out.size(), spec.file_size_limit);
        } else {
            EXPECT_TRUE(r.out.empty());
        }
        EXPECT_EQ(Snapshot(dir), before);
        EXPECT_EQ(Dec(dir, "c.bf").out, SampleData(100));
    }
}

} // namespace
