// The largest containers: data lengths where the digest's length field
// departs from RFC 1321 and just past it, sealed and opened end to end.
// Labelled "large": `ctest -LE large` skips them.
#include <gtest/gtest.h>
#include <openssl/blowfish.h>
#include <openssl/md5.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include "tests/run_tool.h"

namespace {

const char* const PASSWORD = "large password";
// Gigabytes under the sanitizers take minutes; CTest's own limit is 1200 s.
constexpr int LARGE_TIMEOUT_SECONDS = 1100;

// Writes n bytes of a fixed pattern and digests them as it goes; with
// raise_high, the digest is finished with the length field's high word one
// greater than the exact bit count, as containers of these lengths carry.
Bytes WritePattern(const std::string& path, std::size_t n, bool raise_high)
{
    std::FILE* f = std::fopen(path.c_str(), "wb");
    MD5_CTX md5;
    MD5_Init(&md5);
    std::vector<std::uint8_t> chunk(1 << 20);
    for (std::size_t at = 0; at < n; at += chunk.size()) {
        const std::size_t take = std::min(chunk.size(), n - at);
        for (std::size_t i = 0; i < take; ++i) {
            const std::size_t k = at + i;
            chunk[i] = static_cast<std::uint8_t>((k * 2654435761u) >> 24 ^ k);
        }
        std::fwrite(chunk.data(), 1, take, f);
        MD5_Update(&md5, chunk.data(), take);
    }
    std::fclose(f);
    if (raise_high) {
        md5.Nh += 1;
    }
    Bytes digest(16);
    MD5_Final(digest.data(), &md5);
    return digest;
}

bool SameFiles(const std::string& a, const std::string& b)
{
    std::ifstream x(a, std::ios::binary);
    std::ifstream y(b, std::ios::binary);
    std::vector<char> p(1 << 20);
    std::vector<char> q(1 << 20);
    while (x && y) {
        x.read(p.data(), static_cast<std::streamsize>(p.size()));
        y.read(q.data(), static_cast<std::streamsize>(q.size()));
        if (x.gcount() != y.gcount() || std::memcmp(p.data(), q.data(), static_cast<std::size_t>(x.gcount())) != 0) {
            return false;
        }
    }
    return x.eof() && y.eof();
}

// The digest stored in the container, read with an independent Blowfish.
Bytes StoredDigest(const std::string& container)
{
    std::uint8_t head[8 + 24];
    std::FILE* f = std::fopen(container.c_str(), "rb");
    EXPECT_EQ(std::fread(head, 1, sizeof head, f), sizeof head);
    std::fclose(f);
    std::uint8_t key[16];
    MD5(reinterpret_cast<const unsigned char*>(PASSWORD), std::strlen(PASSWORD), key);
    BF_KEY bf;
    BF_set_key(&bf, sizeof key, key);
    unsigned char iv[8] = {'S', 'E', 'A', 'L', 'W', 'R', 'I', 'T'};
    std::uint8_t inner[24];
    BF_cbc_encrypt(head + 8, inner, sizeof inner, &bf, iv, BF_DECRYPT);
    return Bytes(inner + 8, inner + 24);
}

TEST(Large, RoundTripsAroundTheLengthFieldRule)
{
    struct Case {
        std::size_t length;
        bool raised;
    };
    for (const Case c : {Case{536870912, true}, Case{613566757, false}}) {
        SCOPED_TRACE("length " + std::to_string(c.length));
        ScratchDir dir;
        const Bytes expected_digest = WritePattern(dir / "data", c.length, c.raised);

        RunSpec enc;
        enc.timeout_seconds = LARGE_TIMEOUT_SECONDS;
        enc.args = {"enc", dir / "c.bf", PASSWORD};
        enc.stdin_path = dir / "data";
        const RunResult sealed = RunTool(enc);
        ASSERT_EQ(sealed.status, 0) << sealed.err;
        EXPECT_EQ(std::filesystem::file_size(dir / "c.bf"), c.length / 8 * 8 + 40);
        EXPECT_EQ(Hex(StoredDigest(dir / "c.bf")), Hex(expected_digest));

        RunSpec dec;
        dec.timeout_seconds = LARGE_TIMEOUT_SECONDS;
        dec.args = {"dec", dir / "c.bf", PASSWORD};
        dec.stdout_path = dir / "out";
        const RunResult opened = RunTool(dec);
        ASSERT_EQ(opened.status, 0) << opened.err;
        EXPECT_TRUE(SameFiles(dir / "data", dir / "out"));
    }
}

// The largest stored length is a container's; one more is not. Sparse files
// of zeros: the first is read whole and fails its digest.
TEST(Large, TheLargestStoredLength)
{
    struct Case {
        std::uint32_t stored;
        int status;
        const char* err;
    };
    for (const Case c : {Case{2147483615u, 103, "Invalid Password"},
                         Case{2147483616u, 101, "CryptManager::LoadAndDecrypt : Not a container "}}) {
        SCOPED_TRACE("stored length " + std::to_string(c.stored));
        ScratchDir dir;
        const std::uint8_t header[8] = {'B', 'F', '0', '1', static_cast<std::uint8_t>(c.stored),
                                        static_cast<std::uint8_t>(c.stored >> 8), static_cast<std::uint8_t>(c.stored >> 16),
                                        static_cast<std::uint8_t>(c.stored >> 24)};
        WriteFile(dir / "c.bf", Bytes(header, header + 8));
        std::filesystem::resize_file(dir / "c.bf", std::uint64_t{2147483615} / 8 * 8 + 40);
        RunSpec dec;
        dec.timeout_seconds = LARGE_TIMEOUT_SECONDS;
        dec.args = {"dec", dir / "c.bf", PASSWORD};
        const RunResult r = RunTool(dec);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.err, c.status == 101 ? c.err + dir / "c.bf" : std::string(c.err));
        EXPECT_TRUE(r.out.empty());
    }
}


// Terminating signals from outside, as a person, a shell, timeout or a
// service manager sends them, at moments spread over large runs (workers and
// the meter running): status 0 exactly when the target holds the new
// container; else the signal's status, the old container byte for byte,
// and no other file.
TEST(Large, SignalsFromOutsideAtSpreadMoments)
{
    constexpr int RUNS_PER_TARGET = 60;
    const int signals[] = {SIGTERM, SIGINT, SIGHUP};
    const Bytes data = SampleData(std::size_t{20} << 20);
    for (bool hard_linked : {false, true}) {
        ScratchDir dir;
        RunSpec spec;
        spec.args = {"enc", dir / "c.bf", PASSWORD};
        spec.input = ToBytes("old");
        ASSERT_EQ(RunTool(spec).status, 0);
        std::vector<std::string> names = {"c.bf"};
        if (hard_linked) {
            std::filesystem::create_hard_link(dir / "c.bf", dir / "link.bf");
            names.push_back("link.bf");
        }
        spec.input = data;
        // How long a run takes here, to spread the moments over it.
        const auto start = std::chrono::steady_clock::now();
        ASSERT_EQ(RunTool(spec).status, 0);
        const auto whole = std::chrono::steady_clock::now() - start;
        spec.input = ToBytes("old");
        ASSERT_EQ(RunTool(spec).status, 0);

        int replaced = 0;
        for (int i = 0; i < RUNS_PER_TARGET; ++i) {
            const int sig = signals[i % 3];
            SCOPED_TRACE(std::string(hard_linked ? "hard-linked, " : "") + "run " + std::to_string(i) + ", " +
                         strsignal(sig));
            const Bytes before = ReadFile(dir / "c.bf");
            RunSpec run = spec;
            run.input = data;
            if (i % 2 == 1) {
                run.args.insert(run.args.begin(), "--progress");
            }
            ToolRun tool(run);
            std::this_thread::sleep_for(whole * (i + 1) / RUNS_PER_TARGET * 12 / 10);
            kill(tool.Pid(), sig);
            const RunResult r = tool.Wait();
            ASSERT_FALSE(r.timed_out);
            RunSpec open;
            open.args = {"dec", dir / "c.bf", PASSWORD};
            if (r.status == 0) {
                ++replaced;
                EXPECT_TRUE(RunTool(open).out == data);
                // The old container again, for the next run.
                spec.input = ToBytes("old");
                ASSERT_EQ(RunTool(spec).status, 0);
            } else {
                EXPECT_EQ(r.signal, sig) << "status " << r.status << ": " << r.err;
                EXPECT_TRUE(ReadFile(dir / "c.bf") == before);
            }
            EXPECT_EQ(dir.Names(), names);
            if (hard_linked) {
                EXPECT_TRUE(ReadFile(dir / "link.bf") == ReadFile(dir / "c.bf"));
            }
        }
        std::printf("%s: %d of %d runs replaced the container\n", hard_linked ? "hard-linked" : "plain", replaced,
                    RUNS_PER_TARGET);
    }
}

} // namespace
