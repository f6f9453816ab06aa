// salvage end to end: what a damaged or cut container still holds, written
// into the -o file alone, and a status that says whether it is verified.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/cli_helpers.h"

namespace {

using namespace cli_runs;

// The bytes where two files differ, and whether one is longer.
std::size_t Differing(const Bytes& a, const Bytes& b)
{
    std::size_t n = a.size() > b.size() ? a.size() - b.size() : b.size() - a.size();
    for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i) {
        n += a[i] != b[i] ? 1u : 0u;
    }
    return n;
}

RunResult Salvage(const ScratchDir& dir, const std::string& container, const std::string& password = PASSWORD,
                  std::vector<std::string> more = {})
{
    RunSpec spec;
    spec.args = {"salvage", dir / container, password, "-o", dir / "out"};
    spec.args.insert(spec.args.end(), more.begin(), more.end());
    return RunTool(spec);
}

const std::string UNSURE = "Sealwright : NOT verified: the container is damaged or cut short, or the password is "
                           "wrong (it cannot tell which), and what it holds was written anyway: ";
const std::string DAMAGED = "Sealwright : NOT verified: the container is damaged (its digest does not match; the "
                            "password is right), and what it holds was written anyway: ";

} // namespace

// A flipped or zeroed byte spoils at most the 16 bytes of the two blocks
// around it; a cut container gives every data byte before the cut, as far
// as whole blocks go; bytes after the container are ignored; an intact one
// gives its data, verified.
TEST(Salvage, WhatADamagedContainerStillHolds)
{
    ScratchDir dir;
    const Bytes data = SampleData(std::size_t{1} << 20);  // a multiple of 8: no padding to tell by
    const Bytes odd = SampleData((std::size_t{1} << 20) + 3); // its padding tells a wrong password
    ASSERT_EQ(Enc(dir, "even.bf", data).status, 0);
    ASSERT_EQ(Enc(dir, "odd.bf", odd).status, 0);
    struct Case {
        std::string name;
        std::string from;
        std::size_t at;    // the byte changed, or the size cut to
        enum { Flip, Zero, Cut, Tail, None } how;
        const Bytes* data;
        int status;
        std::string first_line; // the message, before "N bytes into out"
        std::size_t most_differing;
        std::size_t written;
    } const cases[] = {
        {"a flipped byte", "odd.bf", 500000, Case::Flip, &odd, 113, DAMAGED, 16, odd.size()},
        {"a zeroed byte", "odd.bf", 700001, Case::Zero, &odd, 113, DAMAGED, 16, odd.size()},
        {"a flipped byte, no padding", "even.bf", 300000, Case::Flip, &data, 113, UNSURE, 16, data.size()},
        {"cut to 600,009 bytes", "even.bf", 600009, Case::Cut, &data, 113, UNSURE, data.size() - 599976, 599976},
        {"bytes after it", "odd.bf", 0, Case::Tail, &odd, 0, "", 0, odd.size()},
        {"intact", "odd.bf", 0, Case::None, &odd, 0, "", 0, odd.size()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes container = ReadFile(dir / c.from);
        switch (c.how) {
        case Case::Flip:
            container[c.at] ^= 0x10;
            break;
        case Case::Zero:
            container[c.at] = container[c.at] == 0 ? 1 : 0;
            break;
        case Case::Cut:
            container.resize(c.at);
            break;
        case Case::Tail:
            container.insert(container.end(), {'m', 'o', 'r', 'e'});
            break;
        case Case::None:
            break;
        }
        WriteFile(dir / "damaged.bf", container);
        std::filesystem::remove(dir / "out");
        const RunResult r = Salvage(dir, "damaged.bf");
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_EQ(r.err, c.status == 0 ? "" : c.first_line + std::to_string(c.written) + " bytes into " + dir / "out");
        EXPECT_TRUE(r.out.empty()) << "nothing on standard output";
        const Bytes out = ReadFile(dir / "out");
        EXPECT_EQ(out.size(), c.written);
        EXPECT_LE(Differing(out, *c.data), c.most_differing);
        if (c.how == Case::Cut) {
            EXPECT_TRUE(std::equal(out.begin(), out.end(), c.data->begin())) << "every byte before the cut";
        }
    }
    // From a stream, the same.
    Bytes container = ReadFile(dir / "odd.bf");
    container[400000] ^= 0x01;
    std::filesystem::remove(dir / "out");
    RunSpec spec;
    spec.args = {"salvage", "-", PASSWORD, "-o", dir / "out"};
    spec.input = container;
    spec.input_through_pipe = true;
    const RunResult r = RunTool(spec);
    EXPECT_EQ(r.status, 113);
    EXPECT_LE(Differing(ReadFile(dir / "out"), odd), 16u);
}

// What salvage refuses: a password the padding shows wrong writes nothing
// (103); a header that is no container's is refused as dec refuses it; no
// -o, or an -o that is not a regular file, is a usage error; a file that
// holds data is replaced only with --force, and stays as it was on every
// failure.
TEST(Salvage, WhatItRefuses)
{
    ScratchDir dir;
    ASSERT_EQ(Enc(dir, "odd.bf", SampleData(1003)).status, 0);
    RunResult r = Salvage(dir, "odd.bf", "wrong");
    EXPECT_EQ(r.status, 103);
    EXPECT_EQ(r.err, "Invalid Password");
    EXPECT_FALSE(std::filesystem::exists(dir / "out"));

    WriteFile(dir / "notes.txt", ToBytes("not a container\n"));
    r = Salvage(dir, "notes.txt");
    EXPECT_EQ(r.status, 101);
    EXPECT_EQ(r.err, "CryptManager::LoadAndDecrypt : Not a container " + dir / "notes.txt");
    EXPECT_FALSE(std::filesystem::exists(dir / "out"));

    RunSpec spec;
    spec.args = {"salvage", dir / "odd.bf", PASSWORD};
    r = RunTool(spec);
    EXPECT_EQ(r.status, 2) << "no -o";
    ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
    spec.args = {"salvage", dir / "odd.bf", PASSWORD, "-o", dir / "fifo"};
    spec.timeout_seconds = 60;
    r = RunTool(spec);
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.status, 2) << "a FIFO as -o";

    WriteFile(dir / "out", ToBytes("keep"));
    r = Salvage(dir, "odd.bf");
    EXPECT_EQ(r.status, 110);
    EXPECT_EQ(ReadFile(dir / "out"), ToBytes("keep"));
    r = Salvage(dir, "odd.bf", "wrong", {"--force"});
    EXPECT_EQ(r.status, 103);
    EXPECT_EQ(ReadFile(dir / "out"), ToBytes("keep")) << "nothing replaced under a wrong password";
    r = Salvage(dir, "odd.bf", PASSWORD, {"--force"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(ReadFile(dir / "out"), SampleData(1003));
}
