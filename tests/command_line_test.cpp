// The command line end to end: the words and the options wherever they stand,
// the usage text and the help, and where the password comes from.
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

// Each row is a command line that makes no complete command. Running the tool with no words at all
// also prints the usage text on standard error, but that row alone ends with status 0; the others
// end with 2.
TEST(Cli, UsageOutcomes)
{
    struct Case {
        std::vector<std::string> args;
        int status;
    };
    // The command word has to match as a whole: "en" is too short, "encrypt", "enc." and "enc "
    // too long, and each is refused though a file and a password follow. The "-h" row shows that
    // help is not given once other words come after it.
    const Case cases[] = {
        {{}, 0},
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
    // A fresh directory for each row, so a file created by one row cannot be blamed on the next.
    for (const auto& c : cases) {
        ScratchDir dir;
        std::string joined;
        RunSpec spec;
        for (const auto& a : c.args) {
            joined += "[" + a + "]";
            // A file argument lands in the scratch directory, so a stray create shows.
            spec.args.push_back(a == "f" ? dir / "f" : a);
        }
        // The brackets make empty arguments and trailing spaces visible: {"enc ", "f", "pw"} is
        // traced as [enc ][f][pw], and an empty word as [].
        SCOPED_TRACE("args " + joined);
        // With data waiting on standard input, a run that wrongly went ahead would have something
        // to seal, and its file would show in the directory.
        spec.input = ToBytes("data that must not be read");
        const RunResult r = RunTool(spec);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.err, BANNER);
        EXPECT_TRUE(r.out.empty());
        EXPECT_TRUE(dir.Names().empty()) << "nothing may be created";
    }
}

// Options stand before the command word; anything off among them is the
// usage text and status 2, and nothing is read or created.
TEST(Cli, Options)
{
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string out_begins; // empty: nothing on standard output
    };
    // Option names match whole, so "--progressx" is refused. An option takes the next word as its
    // value: in "--memory enc f pw" the size is "enc". Descriptor 1234567890 would fit a 32-bit
    // int yet is a usage error, not the 109 of a descriptor that is merely not open. The last two
    // sizes overflow 64 bits: 18446744073709551616 is 2^64 itself, while 17179869184G is 2^34
    // times 2^30, which overflows only once the suffix is applied.
    const Case cases[] = {
        {{"-h"}, 0, "Sealwright seals data"},
        {{"--help"}, 0, "Sealwright seals data"},
        {{"--version"}, 0, "Sealwright 1.0.0\n"},
        {{"--version", "enc", "f", "pw"}, 2, ""},
        {{"--help", "enc", "f", "pw"}, 2, ""},
        {{"--bogus", "enc", "f", "pw"}, 2, ""},
        {{"--password-file"}, 2, ""},
        {{"--password-file", "pwf", "enc", "f", "pw"}, 2, ""},
        {{"--password-file", "pwf", "--password-fd", "3", "enc", "f"}, 2, ""},
        {{"--password-fd", "3", "--password-fd", "3", "enc", "f"}, 2, ""},
        {{"--password-fd", "x", "enc", "f"}, 2, ""},
        {{"--password-fd=-1", "enc", "f"}, 2, ""},
        {{"--password-file", "pwf", "enc"}, 2, ""},
        {{"--password-env"}, 2, ""},
        {{"--password-fd", "1234567890", "enc", "f"}, 2, ""},
        {{"--progressx", "enc", "f", "pw"}, 2, ""},
        {{"--password-filex", "pwf", "enc", "f"}, 2, ""},
        {{"-force", "enc", "f", "pw"}, 2, ""},
        {{"--password-env", "PW", "--password-file", "pwf", "enc", "f"}, 2, ""},
        {{"--password-env", "PW", "enc", "f", "pw"}, 2, ""},
        // Options after the command word are options: off among them is off.
        {{"enc", "f", "-h"}, 2, ""},
        {{"enc", "f", "pw", "--bogus"}, 2, ""},
        {{"enc", "f", "--password-file"}, 2, ""},
        {{"dec", "f", "pw", "--memory=1X"}, 2, ""},
        {{"enc", "f", "--password-file=pwf", "pw"}, 2, ""},
        // A memory budget that is not a size.
        {{"--memory"}, 2, ""},
        {{"--memory", "enc", "f", "pw"}, 2, ""},
        {{"--memory", "", "enc", "f", "pw"}, 2, ""},
        {{"--memory", "12X", "enc", "f", "pw"}, 2, ""},
        {{"--memory=1MB", "enc", "f", "pw"}, 2, ""},
        {{"--memory=1kb", "enc", "f", "pw"}, 2, ""},
        {{"--memory=1GB", "enc", "f", "pw"}, 2, ""},
        {{"--memory=1Mi", "enc", "f", "pw"}, 2, ""},
        {{"--memory=1MiBs", "enc", "f", "pw"}, 2, ""},
        {{"--memory", "-1", "enc", "f", "pw"}, 2, ""},
        {{"--memory", "18446744073709551616", "enc", "f", "pw"}, 2, ""},
        {{"--memory", "17179869184G", "enc", "f", "pw"}, 2, ""},
    };
    for (const auto& c : cases) {
        ScratchDir dir;
        // The password file exists and holds a line, so a refusal comes from the arguments and not
        // from a password that could not be read, which would be status 109.
        WriteFile(dir / "pwf", ToBytes("from a file\n"));
        std::string joined;
        RunSpec spec;
        for (const auto& a : c.args) {
            joined += "[" + a + "]";
            // Only a whole argument is swapped for a path. The "pwf" inside "--password-file=pwf"
            // stays as written, and that row is refused for naming a password file and giving a
            // password as well.
            spec.args.push_back(a == "f" ? dir / "f" : a == "pwf" ? dir / "pwf" : a);
        }
        SCOPED_TRACE("args " + joined);
        spec.input = ToBytes("data that must not be read");
        const RunResult r = RunTool(spec);
        EXPECT_EQ(r.status, c.status);
        // An empty out_begins marks a refusal, where the usage text goes to standard error. For
        // help and version the streams swap: text on standard output, nothing on standard error.
        if (c.out_begins.empty()) {
            EXPECT_TRUE(r.out.empty());
            EXPECT_EQ(r.err, BANNER);
        } else {
            const std::string out(r.out.begin(), r.out.end());
            // Only the beginning is compared, so the help can grow without touching this table.
            // The version row includes its newline and so pins the whole first line.
            EXPECT_EQ(out.compare(0, c.out_begins.size(), c.out_begins), 0) << out;
            EXPECT_EQ(r.err, "");
        }
        EXPECT_EQ(dir.Names(), std::vector<std::string>{"pwf"}) << "nothing may be created";
    }
}

// A password that begins with dashes but is no option's spelling is a
// password; one spelled as an option goes after "--".
TEST(Cli, APasswordLikeAnOptionButNoneIsAPassword)
{
    ScratchDir dir;
    // "--progressive" merely starts like an option, and "--force=yes" gives a value to an option
    // that is used without one elsewhere in these tests, so neither is an option's spelling.
    for (const std::string password : {"--progressive", "-", "--", "--force=yes", "-x"}) {
        SCOPED_TRACE(password);
        ExpectSuccess(Enc(dir, "c.bf", SampleData(10), password));
        EXPECT_TRUE(Dec(dir, "c.bf", password).out == SampleData(10));
    }
    RunSpec spec;
    // "--force" is a real option, so it needs the "--" before it to be taken as the password.
    spec.args = {"enc", dir / "c.bf", "--", "--force"};
    spec.input = SampleData(10);
    ExpectSuccess(RunTool(spec));
    // Here "--" comes before the file, so both words after it are plain words: first the file,
    // then the password.
    spec.args = {"dec", "--", dir / "c.bf", "--force"};
    EXPECT_TRUE(RunTool(spec).out == SampleData(10));
}

// Options stand where people type them: before the command word, after it,
// after the file or the password, in any mix; "--" ends them. Each line
// seals and opens as the line with every option first does.
TEST(Cli, OptionsStandAnywhere)
{
    ScratchDir dir;
    const Bytes data = SampleData(3000);
    WriteFile(dir / "pw", ToBytes("from a file\n"));
    // The fourth row seals with a memory budget of 1MiB and opens with 64KiB, so the two sides
    // need not agree on it. In the last row "-o" is both things: an option before "--" and the
    // password after it.
    struct Case {
        std::vector<std::string> enc;
        std::vector<std::string> dec; // {out}: the output file it names
    } const cases[] = {
        {{"enc", "{c}", "pw1", "--memory", "1M"}, {"dec", "{c}", "-o", "{out}", "pw1"}},
        {{"enc", "--no-progress", "{c}", "pw2"}, {"dec", "{c}", "pw2", "--output={out}"}},
        {{"enc", "{c}", "--password-file", "{pw}"}, {"dec", "{c}", "--password-file={pw}", "-o", "{out}"}},
        {{"--memory", "1MiB", "enc", "{c}", "--force", "pw3"}, {"-o", "{out}", "dec", "--memory=64KiB", "{c}", "pw3"}},
        {{"enc", "{c}", "--", "-o"}, {"dec", "-o", "{out}", "{c}", "--", "-o"}},
    };
    for (const auto& c : cases) {
        // Takes its arguments by value, so the table keeps its placeholders. They are also
        // replaced inside a longer argument: "--output={out}" becomes "--output=" followed by the
        // path.
        const auto expand = [&dir](std::vector<std::string> args) {
            for (auto& a : args) {
                // The first pair spells out its type, which lets the other two be written as bare
                // braces.
                for (const auto& [from, to] : {std::pair<std::string, std::string>{"{c}", dir / "c.bf"},
                                               {"{out}", dir / "out"}, {"{pw}", dir / "pw"}}) {
                    if (const auto at = a.find(from); at != std::string::npos) {
                        a.replace(at, from.size(), to);
                    }
                }
            }
            return args;
        };
        const std::string joined = Joined(c.enc);
        SCOPED_TRACE(joined);
        RunSpec e;
        e.args = expand(c.enc);
        e.input = data;
        ExpectSuccess(RunTool(e));
        RunSpec d;
        d.args = expand(c.dec);
        ExpectSuccess(RunTool(d));
        EXPECT_TRUE(ReadFile(dir / "out") == data);
        // Every row seals the same data, so an output file left behind would let the next row's
        // comparison pass even if dec wrote nothing. The container stays, and the next enc writes
        // over it.
        std::filesystem::remove(dir / "out");
    }
}

// Every status of the table of outcomes has its line in the help.
TEST(Cli, HelpListsEveryStatus)
{
    RunSpec spec;
    spec.args = {"--help"};
    const RunResult r = RunTool(spec);
    const std::string help(r.out.begin(), r.out.end());
    for (const auto& row : outcome_table()) {
        // The newline, the two spaces and the space after the number tie the match to the start of
        // a help line and to the whole number, so a status 10 would not be found inside 109.
        EXPECT_NE(help.find("\n  " + std::to_string(row.status) + " "), std::string::npos) << row.status;
    }
}

// The password from a file or a descriptor: its first line without the line
// end; no confirmation; every way it cannot be had is 109, naming the source.
TEST(Cli, PasswordFromAFileOrADescriptor)
{
    struct Case {
        const char* name;
        Bytes file;             // the password file's bytes
        std::string script;     // how the tool is run; $0 the tool, $1 the directory
        int status;
        std::string password;   // that opens what was sealed, when status is 0
        std::string err;        // "{dir}" stands for the directory
    };
    // The data comes in on standard input while the password comes from the file, so the two
    // cannot be mixed up.
    const std::string by_file = R"("$0" --password-file "$1/pw" enc "$1/c.bf" < "$1/data")";
    // One line end is removed, LF or CR LF: "two\r\r\n" gives "two\r", and "lone\r" without an LF
    // keeps its CR. The limit of 4096 bytes does not count the line end, so 4096 bytes plus CR LF
    // pass and 4097 fail. A file with just a newline holds an empty password, but an empty file
    // holds no line and is refused. With descriptor 0, nothing after the password line may be
    // lost, since the rest is the data.
    const Case cases[] = {
        {"a line", ToBytes("line one\nline two\n"), by_file, 0, "line one", ""},
        {"a line ended by CR LF", ToBytes("crlf\r\n"), by_file, 0, "crlf", ""},
        {"a last line without a line end", ToBytes("no end"), by_file, 0, "no end", ""},
        {"a lone CR at the very end, no line end after it: part of the password", ToBytes("lone\r"), by_file, 0,
         "lone\r", ""},
        {"a lone CR before the line end's CR LF", ToBytes("two\r\r\n"), by_file, 0, "two\r", ""},
        {"an empty line", ToBytes("\n"), by_file, 0, "", ""},
        {"the option's other spelling", ToBytes("eq\n"), R"("$0" --password-file="$1/pw" enc "$1/c.bf" < "$1/data")", 0,
         "eq", ""},
        {"an empty file", {}, by_file, 109, "", "Sealwright : no password line in {dir}/pw"},
        {"a NUL byte", Bytes{'a', 0, 'b', '\n'}, by_file, 109, "", "Sealwright : a password cannot hold a NUL byte"},
        {"a line too long", Bytes(5000, 'x'), by_file, 109, "", "Sealwright : the password line is too long in {dir}/pw"},
        {"a line of exactly 4096 bytes", ToBytes(std::string(4096, 'x') + "\n"), by_file, 0, std::string(4096, 'x'), ""},
        {"4096 bytes and CR LF", ToBytes(std::string(4096, 'y') + "\r\n"), by_file, 0, std::string(4096, 'y'), ""},
        {"a line of 4097 bytes", ToBytes(std::string(4097, 'x') + "\n"), by_file, 109, "",
         "Sealwright : the password line is too long in {dir}/pw"},
        {"an empty path", ToBytes("x\n"), R"("$0" --password-file= enc "$1/c.bf" < "$1/data")", 109, "",
         "Sealwright : cannot read the password from "},
        {"an empty descriptor number", ToBytes("x\n"), R"("$0" --password-fd= enc "$1/c.bf" < "$1/data")", 2, "",
         BANNER},
        {"no such file", ToBytes("x\n"), R"("$0" --password-file "$1/none" enc "$1/c.bf" < "$1/data")", 109, "",
         "Sealwright : cannot read the password from {dir}/none"},
        {"a directory", ToBytes("x\n"), R"("$0" --password-file "$1" enc "$1/c.bf" < "$1/data")", 109, "",
         "Sealwright : cannot read the password from {dir}"},
        {"descriptor 3", ToBytes("from fd\nrest\n"), R"("$0" --password-fd 3 enc "$1/c.bf" < "$1/data" 3< "$1/pw")", 0,
         "from fd", ""},
        {"descriptor 0, the data after the line", {},
         R"({ printf 'first line
'; cat "$1/data"; } | "$0" --password-fd 0 enc "$1/c.bf")", 0, "first line", ""},
        {"a descriptor that is not open", {}, R"("$0" --password-fd 9 enc "$1/c.bf" < "$1/data")", 109, "",
         "Sealwright : cannot read the password from descriptor 9"},
        {"an environment variable, its first line", {},
         R"(PW=$'from the env\r\nrest' "$0" --password-env PW enc "$1/c.bf" < "$1/data")", 0, "from the env", ""},
        {"an environment variable set to nothing", {}, R"(PW= "$0" --password-env=PW enc "$1/c.bf" < "$1/data")", 109,
         "", "Sealwright : no password line in environment variable PW"},
        {"an environment variable that is not set", {}, R"(unset PW; "$0" --password-env PW enc "$1/c.bf" < "$1/data")",
         109, "", "Sealwright : cannot read the password from environment variable PW"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir dir;
        WriteFile(dir / "pw", c.file);
        WriteFile(dir / "data", SampleData(1000));
        RunSpec spec;
        spec.program = "/usr/bin/setsid"; // no terminal: nothing may be asked
        // With -w, setsid waits for the shell and passes on its status, which is the one checked
        // below. The words after the script become its $0 and $1.
        spec.args = {"-w", "/bin/bash", "-c", c.script, ToolPath(), dir.path().string()};
        const RunResult r = RunTool(spec);
        std::string err = c.err;
        // The scratch path is known only at run time, so it is filled in here; 5 is the length of
        // "{dir}".
        if (const auto at = err.find("{dir}"); at != std::string::npos) {
            err.replace(at, 5, dir.path().string());
        }
        EXPECT_EQ(r.status, c.status);
        // Compared on success too, where it must be empty: a prompt or a confirmation question on
        // standard error would fail the row.
        EXPECT_EQ(r.err, err);
        if (c.status == 0) {
            // Opening with the expected password shows exactly which bytes were taken from the
            // source, and comparing the data shows that none of it was swallowed with the
            // password.
            EXPECT_TRUE(Dec(dir, "c.bf", c.password).out == SampleData(1000));
        } else {
            EXPECT_FALSE(std::filesystem::exists(dir / "c.bf"));
        }
    }
    // dec reads the same sources.
    ScratchDir dir;
    ExpectSuccess(Enc(dir, "c.bf", SampleData(10), "opened"));
    WriteFile(dir / "pw", ToBytes("opened\n"));
    RunSpec spec;
    spec.args = {"--password-file", dir / "pw", "dec", dir / "c.bf"};
    const RunResult r = RunTool(spec);
    ExpectSuccess(r);
    EXPECT_TRUE(r.out == SampleData(10));
}

// A password file that the user may not read is refused like any other.
TEST(Cli, PasswordFileTheUserMayNotRead)
{
    // Only root can switch the tool to another user, so the test is skipped otherwise.
    if (geteuid() != 0) {
        GTEST_SKIP() << "needs root to run the tool as an unprivileged user";
    }
    ScratchDir dir;
    WriteFile(dir / "pw", ToBytes("root's\n"));
    // The file belongs to root, and mode 0600 leaves other users no read permission.
    chmod((dir / "pw").c_str(), 0600);
    RunSpec spec;
    spec.args = {"--password-file", dir / "pw", "enc", dir / "c.bf"};
    spec.input = SampleData(10);
    spec.as_nobody = true;
    const RunResult r = RunTool(spec);
    EXPECT_EQ(r.status, 109);
    // The slash binds tighter than the plus, so the path is built first and then appended to the
    // message.
    EXPECT_EQ(r.err, "Sealwright : cannot read the password from " + dir / "pw");
    EXPECT_FALSE(std::filesystem::exists(dir / "c.bf"));
}

TEST(Cli, CommandWordsIgnoreAsciiCase)
{
    ScratchDir dir;
    RunSpec spec;
    spec.args = {"ENC", dir / "c.bf", PASSWORD};
    spec.input = ToBytes("mixed case");
    ExpectSuccess(RunTool(spec));
    spec.args = {"Dec", dir / "c.bf", PASSWORD};
    // Drops the input left over from sealing, since dec takes its data from the container file.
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
    // A single space is a different password from the empty one: it is neither trimmed nor treated
    // as absent, and opening fails with 103.
    EXPECT_EQ(Dec(dir, "c.bf", " ").status, 103);
}

} // namespace
