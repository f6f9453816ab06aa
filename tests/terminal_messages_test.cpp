// What a person at a terminal is told: the messages and their hints, the
// line about a command line that is not understood, the note after an empty
// seal, enc - onto a terminal, and the README's commands run as written.
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <sstream>
#include <thread>

#include "tests/run_tool.h"
#include "tests/terminal_helpers.h"

namespace {

using namespace terminal_runs;

// On a terminal a failure gives the system's reason where there is one, and
// a line end; off a terminal the exact bytes of the table (the other tests).
TEST(Prompt, MessagesOnATerminal)
{
    ScratchDir dir;
    std::filesystem::create_directory(dir / "sub");
    Seal(dir / "c.bf", "pw");
    struct Case {
        std::vector<std::string> args;
        std::string shown;
        int status;
        std::size_t input = 0;          // bytes of data on standard input; 0: DATA
        rlim_t file_size_limit = 0;
        std::vector<std::string> env = {};
    };
    const Case cases[] = {
        {{"dec", dir / "missing.bf", "pw"},
         "CryptManager::LoadAndDecrypt : Open File failed " + dir / "missing.bf" + ": No such file or directory\r\n", 101},
        {{"enc", dir / "no dir/c.bf", "pw"},
         "CryptManager::EncryptAndStore : Open File failed " + dir / "no dir/c.bf" + ": No such file or directory\r\n",
         105},
        {{"enc", dir / "sub", "pw"}, "CryptManager::EncryptAndStore : Open File failed " + dir / "sub" + ": Is a directory\r\n",
         105},
        {{"dec", dir / "c8.bf", "wrong"},
         "Invalid Password\r\nSealwright: a wrong password, or the data was changed after it was sealed; this container "
         "cannot tell which.\r\n",
         103},
        // Where the length leaves padding in the last block, it tells which.
        {{"dec", dir / "c100.bf", "wrong"},
         "Invalid Password\r\nSealwright: most likely a wrong password (else the container was changed at its very end "
         "after it was sealed).\r\n",
         103},
        {{"dec", dir / "damaged100.bf", "pw"},
         "Invalid Password\r\nSealwright: the container was changed after it was sealed (a disk, a copy or a hand "
         "damaged it); the password is most likely right.\r\n", 103},
        // The same beyond the memory budget, where the payload is gone by
        // the time it is judged.
        {{"--memory", "0", "dec", dir / "c8.bf", "wrong"},
         "Invalid Password\r\nSealwright: a wrong password, or the data was changed after it was sealed; this container "
         "cannot tell which.\r\n",
         103},
        {{"--memory", "0", "dec", dir / "c100.bf", "wrong"},
         "Invalid Password\r\nSealwright: most likely a wrong password (else the container was changed at its very end "
         "after it was sealed).\r\n",
         103},
        {{"--memory", "0", "dec", dir / "damaged100.bf", "pw"},
         "Invalid Password\r\nSealwright: the container was changed after it was sealed (a disk, a copy or a hand "
         "damaged it); the password is most likely right.\r\n", 103},
        // Cut where the data ends, or inside the padding: the padding is not
        // all there to tell, in memory and beyond the budget alike.
        {{"dec", dir / "cut124.bf", "wrong"},
         "Invalid Password\r\nSealwright: a wrong password, or the data was changed after it was sealed; this container "
         "cannot tell which.\r\n",
         103},
        {{"dec", dir / "cut126.bf", "wrong"},
         "Invalid Password\r\nSealwright: a wrong password, or the data was changed after it was sealed; this container "
         "cannot tell which.\r\n",
         103},
        {{"--memory", "0", "dec", dir / "cut124.bf", "wrong"},
         "Invalid Password\r\nSealwright: a wrong password, or the data was changed after it was sealed; this container "
         "cannot tell which.\r\n",
         103},
        {{"--memory", "0", "dec", dir / "cut126.bf", "wrong"},
         "Invalid Password\r\nSealwright: a wrong password, or the data was changed after it was sealed; this container "
         "cannot tell which.\r\n",
         103},
        {{"dec", dir / "short.bf", "pw"},
         "CryptManager::LoadAndDecrypt : Not a container " + dir / "short.bf" +
             "\r\nSealwright: it is shorter than its header says: cut short, as by a copy or a download that did not "
             "finish.\r\n",
         101},
        {{"enc", dir / "notes.txt", "pw"},
         "Sealwright : not replacing a file that is not a container (--force does): " + dir / "notes.txt" +
             "\r\nSealwright: to seal it, give the container a name of its own: Sealwright enc " + dir / "notes.txt" +
             ".bf < " + dir / "notes.txt" + "\r\n",
         110},
        // A failure with no reason of the system's gets none, whatever errno
        // an earlier call left behind (creating a new file leaves ENOENT).
        {{"--password-file", dir / "empty", "enc", dir / "new.bf"}, "Sealwright : no password line in " + dir / "empty" + "\r\n",
         109},
        {{"--password-env", "SEALWRIGHT_NOT_SET", "dec", dir / "c8.bf"},
         "Sealwright : cannot read the password from environment variable SEALWRIGHT_NOT_SET\r\n", 109},
        {{"--password-file", dir / "missing.txt", "dec", dir / "c8.bf"},
         "Sealwright : cannot read the password from " + dir / "missing.txt" + ": No such file or directory\r\n", 109},
        // The reason of a write that fails, on this thread and on the worker
        // that writes behind the encryption of a large input.
        {{"enc", dir / "full.bf", "pw"}, "CryptManager::EncryptAndStore write failed: File too large\r\n", 106, 100000,
         4096},
        {{"enc", dir / "full.bf", "pw"}, "CryptManager::EncryptAndStore write failed: File too large\r\n", 106,
         std::size_t{6} << 20, rlim_t{2} << 20},
    };
    WriteFile(dir / "empty", {});
    WriteFile(dir / "notes.txt", ToBytes("notes\n"));
    for (std::size_t n : {std::size_t{8}, std::size_t{100}}) {
        RunSpec spec;
        spec.args = {"enc", dir / ("c" + std::to_string(n) + ".bf"), "pw"};
        spec.input = SampleData(n);
        ASSERT_EQ(RunTool(spec).status, 0);
    }
    const Bytes sealed = ReadFile(dir / "c100.bf");
    WriteFile(dir / "short.bf", Bytes(sealed.begin(), sealed.begin() + 8 + 50)); // the data ends 124 bytes in
    Bytes damaged = ReadFile(dir / "c100.bf");
    damaged[8 + 8] ^= 1; // in the digest's first block, far from the last block's padding
    WriteFile(dir / "damaged100.bf", damaged);
    // 100 bytes of data end 124 bytes into the payload, padded to 128.
    for (const std::size_t payload : {std::size_t{124}, std::size_t{126}}) {
        const Bytes whole = ReadFile(dir / "c100.bf");
        WriteFile(dir / ("cut" + std::to_string(payload) + ".bf"),
                  Bytes(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(8 + payload)));
    }
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[0] + " " + c.args[1]);
        OnTerminal t(dir, c.args, c.input == 0 ? DATA : SampleData(c.input), true, c.env, false, c.file_size_limit);
        t.Finish();
        EXPECT_EQ(t.Status(), c.status);
        EXPECT_NE(t.Screen().find(c.shown), std::string::npos) << t.Screen();
    }
    // The temporary file's failure and its hint, for a container that comes
    // as a stream (a file is read twice): the FIFO is held open for writing
    // until the run has ended, so that the feeding never waits.
    ASSERT_EQ(mkfifo((dir / "c8.fifo").c_str(), 0600), 0);
    const int feed = open((dir / "c8.fifo").c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(feed, 0);
    const Bytes c8 = ReadFile(dir / "c8.bf");
    ASSERT_EQ(write(feed, c8.data(), c8.size()), static_cast<ssize_t>(c8.size()));
    OnTerminal t(dir, {"--memory", "0", "dec", dir / "c8.fifo", "pw"}, DATA, true, {"TMPDIR=" + dir / "no dir"});
    t.Finish();
    close(feed);
    EXPECT_EQ(t.Status(), 111);
    EXPECT_NE(t.Screen().find("Sealwright : the temporary file for data beyond the memory budget failed in " +
                              dir / "no dir" +
                              ": No such file or directory\r\nSealwright: TMPDIR names where it goes, and --memory "
                              "how much data is held in memory instead.\r\n"),
              std::string::npos)
        << t.Screen();
}

// A command line that is not understood: on a terminal, one line says what
// was wrong and where the help is, then the usage text.
TEST(Prompt, UsageErrorsSayWhatWasWrong)
{
    ScratchDir dir;
    const std::string help = "; see Sealwright --help\r\n";
    struct Case {
        std::vector<std::string> args;
        std::string line;
    };
    const Case cases[] = {
        {{"encr", "c.bf", "pw"}, "Sealwright: \"encr\" is not a command: enc, dec, rekey, check, salvage or info"},
        {{"enc"}, "Sealwright: enc needs a file"},
        {{"--progress"}, "Sealwright: no command word: enc, dec, rekey, check, salvage or info comes after the options"},
        {{"enc", "c.bf", "my", "pass"}, "Sealwright: too many words after the command word (a password with spaces needs quotes)"},
        {{"--password-file", "p", "enc", "c.bf", "pw"}, "Sealwright: a password argument as well as a password source; give one"},
        {{"--bogus", "enc", "c.bf"}, "Sealwright: unknown option --bogus"},
        {{"--password-file"}, "Sealwright: --password-file needs a value"},
        {{"--password-file", "p", "--password-env", "PW", "enc", "c.bf"},
         "Sealwright: --password-env is a second password source; give one"},
        {{"--password-fd", "x", "dec", "c.bf"}, "Sealwright: --password-fd takes a descriptor number, not \"x\""},
        {{"--new-password-fd", "3x", "rekey", "c.bf"},
         "Sealwright: --new-password-fd takes a descriptor number, not \"3x\""},
        {{"--version", "dec", "c.bf"}, "Sealwright: --version stands alone on the command line"},
        {{"--memory", "32MB", "enc", "c.bf", "pw"},
         "Sealwright: --memory takes a size in bytes, or with K, M or G (or KiB, MiB, GiB: powers of 1024) such as 512M "
         "or 2GiB, not \"32MB\""},
        {{"enc", "c.bf", "pw", "--bogus"}, "Sealwright: unknown option --bogus"},
        {{"check", "c.bf", "-o", "out"}, "Sealwright: --output is for dec, which writes a container's data; check takes none"},
        {{"dec", "c.bf", "-i", "in"}, "Sealwright: --input is for enc, which seals the file's data; dec reads the container it names"},
        {{"--password-env", "PW", "info", "c.bf"}, "Sealwright: info reads no password; give none"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        OnTerminal t(dir, c.args, DATA, true);
        t.Finish();
        EXPECT_EQ(t.Status(), 2);
        EXPECT_EQ(t.Screen().rfind(c.line + help, 0), 0u) << t.Screen();
        EXPECT_NE(t.Screen().find("Usage: Sealwright enc|dec <file> <password>\r\n"), std::string::npos);
    }
    EXPECT_EQ(dir.Names(), (std::vector<std::string>{"in", "out"})) << "nothing created";

    // enc - with standard output the terminal: no container's bytes on it.
    OnTerminal t(dir, {"enc", "-", "pw"}, DATA, true, {}, false, 0, true);
    t.Finish();
    EXPECT_EQ(t.Status(), 2);
    EXPECT_EQ(t.Screen().rfind("Sealwright: enc - would write the container onto the terminal; redirect standard output "
                               "to a file or a pipe" + help, 0), 0u) << t.Screen();
}

// enc that sealed nothing under a password argument naming a file (the
// data was meant to be that file) says how a file is sealed, on a
// terminal, without showing the password; not when there was data, nor
// when the password names no file.
TEST(Prompt, AnEmptySealUnderAFilesNameSaysHowToSealAFile)
{
    ScratchDir dir;
    WriteFile(dir / "notes.txt", ToBytes("the notes\n"));
    const std::string said = "Sealwright: the container holds no data: standard input was empty.\r\nSealwright: the "
                             "password argument is the name of a file; to seal a file, name it with -i: Sealwright "
                             "enc " +
                             dir / "empty.bf" + " -i FILE\r\n";
    struct Case {
        std::string password;
        Bytes input;
        bool told;
    } const cases[] = {
        {dir / "notes.txt", {}, true},
        {dir / "notes.txt", ToBytes("data"), false},
        {"no such file", {}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.password + (c.input.empty() ? ", no data" : ", data"));
        std::filesystem::remove(dir / "empty.bf");
        OnTerminal t(dir, {"enc", dir / "empty.bf", c.password}, c.input, true);
        t.Finish();
        EXPECT_EQ(t.Status(), 0) << t.Screen();
        EXPECT_EQ(t.Screen().find(said) != std::string::npos, c.told) << t.Screen();
        EXPECT_EQ(t.Screen().find("notes.txt"), std::string::npos) << "the password shown";
    }
    // Off a terminal, standard error stays for what went wrong: nothing at all.
    RunSpec spec;
    spec.args = {"enc", dir / "empty.bf", dir / "notes.txt"};
    const RunResult r = RunTool(spec);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
}

// The README's commands run as written, in order, in one directory, as a
// person types them at a terminal: the host of ssh, the pager, the
// producer and the files they name stood in for; every typed password
// answered (a salvage's, of a damaged container, ends 113). The building and
// the suite (the Quick start's) are CI's own.
TEST(Prompt, TheReadmesCommandsRunAsWritten)
{
    ScratchDir dir;
    const Bytes readme = ReadFile(std::string(SEALWRIGHT_SOURCE_DIR) + "/README.md");
    std::vector<std::string> lines;
    {
        std::istringstream in(std::string(readme.begin(), readme.end()));
        bool block = false;
        bool skipped = false;
        for (std::string line; std::getline(in, line);) {
            if (line.rfind("```", 0) == 0) {
                block = !block;
                skipped = false;
                continue;
            }
            if (!block || skipped) {
                continue;
            }
            if (line.rfind("apt-get", 0) == 0 || line.rfind("bash .ci/run", 0) == 0) {
                skipped = true; // the Quick start's build and suite
                continue;
            }
            while (!line.empty() && line.back() == '\\') {
                std::string more;
                std::getline(in, more);
                line.pop_back();
                line += more;
            }
            lines.push_back(line);
        }
    }
    ASSERT_GT(lines.size(), 10u);
    std::filesystem::create_directories(dir / "bin");
    std::filesystem::create_directories(dir / "photos");
    std::filesystem::create_symlink(ToolPath(), dir / "bin/Sealwright");
    const auto stand_in = [&dir](const std::string& name, const std::string& body) {
        WriteFile(dir / ("bin/" + name), ToBytes("#!/bin/sh\n" + body + "\n"));
        std::filesystem::permissions(dir / ("bin/" + name), std::filesystem::perms::owner_all);
    };
    stand_in("ssh", "shift; exec sh -c \"$*\""); // the host is this directory
    stand_in("less", "exec cat");
    stand_in("producer", "printf 'what a producer makes\\n'");
    WriteFile(dir / "notes.txt", ToBytes("the notes\n"));
    WriteFile(dir / "photos/one.jpg", SampleData(5000));
    WriteFile(dir / ".secret", ToBytes("the secret password\n"));
    const std::string typed = "typed password";
    const std::string renewed = "renewed password";
    WriteFile(dir / "old.pw", ToBytes(renewed + "\n"));
    WriteFile(dir / "new.pw", ToBytes("from a file\n"));
    {
        RunSpec spec; // the backup a job made before
        spec.args = {"--password-env", "BACKUP_PW", "enc", dir / "backup.bf"};
        spec.env = {"BACKUP_PW=the job's password"};
        spec.input = ToBytes("the backup\n");
        ASSERT_EQ(RunTool(spec).status, 0);
    }
    const std::vector<std::string> env = {"HOME=" + dir.path().string(), "PATH=" + dir / "bin" + ":/usr/bin:/bin",
                                          "BACKUP_PW=the job's password"};
    for (const std::string& line : lines) {
        SCOPED_TRACE(line);
        // salvage's container is a damaged copy of the one sealed before it,
        // and what it writes is unverified: 113.
        const bool salvage = line.find(" salvage ") != std::string::npos;
        if (salvage) {
            Bytes bad = ReadFile(dir / "notes.bf");
            bad[bad.size() / 2] ^= 0x04;
            WriteFile(dir / "bad.bf", bad);
        }
        OnTerminal t(dir, {"-c", "cd \"$HOME\" && " + line}, {}, true, env, true, 0, true, "/bin/sh");
        bool renewing = false;
        for (std::string prompt; !(prompt = t.WaitForAny({"Repeat new password: ", "New password: ", "Old password: ",
                                                          "Repeat password: ", "Password: "}))
                                       .empty();) {
            renewing = renewing || prompt.find("ew password") != std::string::npos;
            t.Type((renewing ? renewed : typed) + "\n");
        }
        t.Finish();
        EXPECT_EQ(t.Status(), salvage ? 113 : 0) << t.Screen();
    }
    EXPECT_EQ(ReadFile(dir / "opened.txt"), ToBytes("the notes\n"));
    EXPECT_EQ(ReadFile(dir / "notes-opened.txt"), ToBytes("the notes\n"));
    EXPECT_EQ(ReadFile(dir / "photos/one.jpg"), SampleData(5000));
    EXPECT_EQ(ReadFile(dir / "secrets"), ToBytes("what a producer makes\n"));
    EXPECT_EQ(ReadFile(dir / "backup.tar"), ToBytes("the backup\n"));
    RunSpec spec;
    spec.args = {"--password-file", dir / "new.pw", "dec", dir / "c.bf"};
    EXPECT_EQ(RunTool(spec).out, ToBytes("the notes\n")) << "rekeyed twice";
}

// enc - refuses a terminal as its standard output, and only that: with
// standard input alone a terminal, the typed data is sealed onto standard
// output; with standard error alone a terminal, the data on standard input
// is; with standard output alone a terminal, nothing goes onto it.
TEST(Prompt, EncDashRefusesOnlyATerminalAsItsOutput)
{
    enum class Terminal { Input, Output, Error };
    const std::string password = "a long enough password";
    for (const Terminal on : {Terminal::Input, Terminal::Output, Terminal::Error}) {
        SCOPED_TRACE(on == Terminal::Input ? "standard input a terminal" : on == Terminal::Output
                                                                               ? "standard output a terminal"
                                                                               : "standard error a terminal");
        ScratchDir dir;
        OnTerminal t(dir, {"enc", "-", password}, DATA, on == Terminal::Error, {}, on == Terminal::Input, 0,
                     on == Terminal::Output);
        Bytes sealed = DATA;
        if (on == Terminal::Input) {
            ASSERT_TRUE(t.WaitFor("Ctrl-D at the start of a line ends it."));
            t.Type("typed\n\x04");
            sealed = ToBytes("typed\n");
        }
        t.Finish();
        if (on == Terminal::Output) {
            EXPECT_EQ(t.Status(), 2);
            EXPECT_EQ(t.Screen().find("BF01"), std::string::npos) << "a container on the terminal";
            continue;
        }
        EXPECT_EQ(t.Status(), 0) << t.Err() << t.Screen();
        WriteFile(dir / "c.bf", t.Out());
        RunSpec open;
        open.args = {"dec", dir / "c.bf", password};
        const RunResult r = RunTool(open);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(r.out == sealed);
    }
}

} // namespace
