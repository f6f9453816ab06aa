// The password prompt, driven through a pseudo-terminal as a person would
// type at it, and the password argument's absence from the process list.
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

namespace {

using namespace std::chrono_literals;

// The tool on a pseudo-terminal that is its controlling terminal, with
// standard input, output and error on files.
class OnTerminal {
public:
    // With stderr_on_terminal, standard error is the terminal too, as for a
    // person who runs the tool by hand.
    // env holds NAME=value entries added to the environment.
    // With stdin_on_terminal, standard input is the terminal too, and input is not used.
    // A file_size_limit other than 0 is the tool's RLIMIT_FSIZE in bytes.
    // With stdout_on_terminal, standard output is the terminal too.
    // program, where given, runs in the tool's place.
    OnTerminal(const ScratchDir& dir, std::vector<std::string> args, const Bytes& input, bool stderr_on_terminal = false,
               std::vector<std::string> env = {}, bool stdin_on_terminal = false, rlim_t file_size_limit = 0,
               bool stdout_on_terminal = false, const std::string& program = "")
        : dir_(dir)
    {
        WriteFile(dir / "in", input);
        args.insert(args.begin(), program.empty() ? ToolPath() : program);
        std::vector<char*> argv;
        for (auto& a : args) {
            argv.push_back(a.data());
        }
        argv.push_back(nullptr);
        const std::string in = dir / "in";
        const std::string out = dir / "out";
        const std::string err = dir / "err";
        pid_ = forkpty(&master_, nullptr, nullptr, nullptr);
        if (pid_ == 0) {
            const int i = stdin_on_terminal ? 0 : open(in.c_str(), O_RDONLY);
            const int o = stdout_on_terminal ? 1 : open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            const int e = stderr_on_terminal ? 2 : open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (i < 0 || o < 0 || e < 0 || dup2(i, 0) < 0 || dup2(o, 1) < 0 || dup2(e, 2) < 0) {
                _exit(127);
            }
            for (auto& entry : env) {
                putenv(entry.data());
            }
            const rlimit limit{file_size_limit, file_size_limit};
            if (file_size_limit != 0 && setrlimit(RLIMIT_FSIZE, &limit) != 0) {
                _exit(127);
            }
            execv(argv[0], argv.data());
            _exit(127);
        }
    }
    ~OnTerminal()
    {
        if (pid_ > 0 && !waited_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (master_ >= 0) {
            close(master_);
        }
    }

    // Everything the terminal showed, until it shows text or a timeout.
    bool WaitFor(const std::string& text)
    {
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (screen_.find(text, seen_) == std::string::npos) {
            if (std::chrono::steady_clock::now() > deadline || !ReadSome(100)) {
                return screen_.find(text, seen_) != std::string::npos;
            }
        }
        seen_ = screen_.find(text, seen_) + text.size();
        return true;
    }

    // The first of texts that the terminal shows next; "" once the tool
    // has ended (or a while has passed) without showing any.
    std::string WaitForAny(const std::vector<std::string>& texts)
    {
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        for (;;) {
            std::size_t first = std::string::npos;
            std::string found;
            for (const auto& t : texts) {
                const std::size_t at = screen_.find(t, seen_);
                if (at < first) {
                    first = at;
                    found = t;
                }
            }
            if (!found.empty()) {
                seen_ = first + found.size();
                return found;
            }
            if (std::chrono::steady_clock::now() > deadline || !ReadSome(100)) {
                return {};
            }
        }
    }

    // Takes in what the terminal has shown so far, until it is quiet for a
    // moment or the tool has ended its output.
    void Pump()
    {
        char buf[512];
        for (pollfd p{master_, POLLIN, 0}; poll(&p, 1, 20) > 0;) {
            const ssize_t n = read(master_, buf, sizeof buf);
            if (n <= 0) {
                return;
            }
            screen_.append(buf, static_cast<std::size_t>(n));
        }
    }

    void Type(const std::string& keys) { ASSERT_EQ(write(master_, keys.data(), keys.size()), static_cast<ssize_t>(keys.size())); }

    // Waits for the tool to end, killing it after a while (a prompt that
    // waits for keys the test never types); collects the rest of the screen.
    void Finish()
    {
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        while (ReadSome(100)) {
            if (std::chrono::steady_clock::now() > deadline) {
                kill(pid_, SIGKILL);
                ADD_FAILURE() << "the tool was still waiting: " << screen_;
                break;
            }
        }
        int status = 0;
        waitpid(pid_, &status, 0);
        waited_ = true;
        while (ReadSome(0)) {
        }
        status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        signal_ = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    }

    bool EchoIsOn() const
    {
        termios t {};
        return tcgetattr(master_, &t) == 0 && (t.c_lflag & ECHO) != 0;
    }

    const std::string& Screen() const { return screen_; }
    pid_t Pid() const { return pid_; }
    int Status() const { return status_; }
    int Signal() const { return signal_; }
    std::string Err() const
    {
        const Bytes b = ReadFile(dir_ / "err");
        return std::string(b.begin(), b.end());
    }
    Bytes Out() const { return ReadFile(dir_ / "out"); }

private:
    // False at the end of the terminal's output or when nothing came in time.
    bool ReadSome(int timeout_ms)
    {
        pollfd p{master_, POLLIN, 0};
        if (poll(&p, 1, timeout_ms) <= 0) {
            return pid_alive();
        }
        char buf[512];
        const ssize_t n = read(master_, buf, sizeof buf);
        if (n <= 0) {
            // EIO while no process holds the terminal open: before the tool
            // opens it for the prompt, and after it has ended.
            if (pid_alive()) {
                std::this_thread::sleep_for(5ms);
                return true;
            }
            return false;
        }
        screen_.append(buf, static_cast<std::size_t>(n));
        return true;
    }
    // Looks without reaping, so that Finish still sees the status.
    bool pid_alive() const
    {
        siginfo_t info {};
        return !waited_ && waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
               info.si_pid == 0;
    }

    const ScratchDir& dir_;
    pid_t pid_ = -1;
    int master_ = -1;
    bool waited_ = false;
    std::string screen_;
    std::size_t seen_ = 0;
    int status_ = -1;
    int signal_ = 0;
};

const Bytes DATA = ToBytes("typed in secret\r\n\x1a\xcb\x00 end");

// Seals DATA at path with the password as an argument.
void Seal(const std::string& path, const std::string& password)
{
    RunSpec spec;
    spec.args = {"enc", path, password};
    spec.input = DATA;
    ASSERT_EQ(RunTool(spec).status, 0);
}

// rekey asks for the old password once and the new one twice, and a
// mismatch of the new leaves the container as it was.
TEST(Prompt, RekeyAsksForTheOldPasswordThenTheNewTwice)
{
    ScratchDir dir;
    Seal(dir / "c.bf", "old typed pw");
    const Bytes before = ReadFile(dir / "c.bf");
    for (const bool same : {false, true}) {
        OnTerminal t(dir, {"rekey", dir / "c.bf"}, {});
        ASSERT_TRUE(t.WaitFor("Old password: ")) << t.Screen();
        t.Type("old typed pw\n");
        ASSERT_TRUE(t.WaitFor("New password: ")) << t.Screen();
        t.Type("new typed password\n");
        ASSERT_TRUE(t.WaitFor("Repeat new password: ")) << t.Screen();
        t.Type(same ? "new typed password\n" : "something else\n");
        t.Finish();
        EXPECT_EQ(t.Status(), same ? 0 : 109) << t.Err();
        EXPECT_TRUE(t.EchoIsOn());
        if (!same) {
            EXPECT_TRUE(ReadFile(dir / "c.bf") == before);
        }
    }
    RunSpec spec;
    spec.args = {"dec", dir / "c.bf", "new typed password"};
    EXPECT_EQ(RunTool(spec).out, DATA);
}

// rekey verifies the old password before it asks for the new one: a wrong
// one ends at once with 103 and a line that says it was the old password,
// with the file as it was; held in memory and read twice alike.
TEST(Prompt, RekeyChecksTheOldPasswordBeforeAskingForTheNew)
{
    ScratchDir dir;
    for (const std::string& memory : {std::string("64M"), std::string("0")}) {
        SCOPED_TRACE("--memory " + memory);
        Seal(dir / "c.bf", "old typed pw");
        const Bytes before = ReadFile(dir / "c.bf");
        OnTerminal t(dir, {"--memory", memory, "rekey", dir / "c.bf"}, {}, true);
        ASSERT_TRUE(t.WaitFor("Old password: ")) << t.Screen();
        t.Type("not the old one\n");
        t.Finish();
        EXPECT_EQ(t.Status(), 103);
        EXPECT_NE(t.Screen().find("Invalid Password\r\nSealwright: most likely a wrong old password; nothing was "
                                  "asked for the new one, and the file is as it was.\r\n"),
                  std::string::npos)
            << t.Screen();
        EXPECT_EQ(t.Screen().find("New password"), std::string::npos) << t.Screen();
        EXPECT_TRUE(ReadFile(dir / "c.bf") == before);
        EXPECT_TRUE(t.EchoIsOn());
    }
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
// answered. The building and the suite (the Quick start's) are CI's own.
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
        OnTerminal t(dir, {"-c", "cd \"$HOME\" && " + line}, {}, true, env, true, 0, true, "/bin/sh");
        bool renewing = false;
        for (std::string prompt; !(prompt = t.WaitForAny({"Repeat new password: ", "New password: ", "Old password: ",
                                                          "Repeat password: ", "Password: "}))
                                       .empty();) {
            renewing = renewing || prompt.find("ew password") != std::string::npos;
            t.Type((renewing ? renewed : typed) + "\n");
        }
        t.Finish();
        EXPECT_EQ(t.Status(), 0) << t.Screen();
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

TEST(Prompt, EncThenDecWithTypedPasswords)
{
    ScratchDir dir;
    {
        OnTerminal t(dir, {"enc", dir / "c.bf"}, DATA);
        ASSERT_TRUE(t.WaitFor("Password: ")) << t.Screen();
        t.Type("hunter2 typed\n");
        ASSERT_TRUE(t.WaitFor("Repeat password: ")) << t.Screen();
        t.Type("hunter2 typed\n");
        t.Finish();
        EXPECT_EQ(t.Status(), 0) << t.Err();
        EXPECT_EQ(t.Screen().find("hunter2"), std::string::npos) << "typed characters were echoed";
        EXPECT_EQ(t.Screen().find("Warning"), std::string::npos) << "13 characters are not weak";
        EXPECT_TRUE(t.EchoIsOn());
    }
    {
        OnTerminal t(dir, {"dec", dir / "c.bf"}, {});
        ASSERT_TRUE(t.WaitFor("Password: ")) << t.Screen();
        t.Type("hunter2 typed\n");
        t.Finish();
        EXPECT_EQ(t.Status(), 0) << t.Err();
        EXPECT_EQ(t.Screen().find("Repeat"), std::string::npos) << "dec asks once";
        EXPECT_EQ(t.Out(), DATA);
        EXPECT_TRUE(t.EchoIsOn());
    }
    // The same password given as an argument opens it too.
    RunSpec spec;
    spec.args = {"dec", dir / "c.bf", "hunter2 typed"};
    EXPECT_EQ(RunTool(spec).out, DATA);
}

// Fewer than 12 characters draw the warning; 12 do not.
TEST(Prompt, WeakPasswordIsWarnedOf)
{
    const std::string warning = "Warning: a password shorter than 12 characters falls quickly to guessing.";
    for (const std::string password : {"elevenchars", "twelve chars"}) {
        SCOPED_TRACE(password);
        ScratchDir dir;
        OnTerminal t(dir, {"enc", dir / "c.bf"}, DATA);
        ASSERT_TRUE(t.WaitFor("Password: "));
        t.Type(password + "\n");
        ASSERT_TRUE(t.WaitFor("Repeat password: "));
        t.Type(password + "\n");
        t.Finish();
        EXPECT_EQ(t.Status(), 0) << t.Err();
        EXPECT_EQ(t.Screen().find(warning) != std::string::npos, password.size() < 12) << t.Screen();
        EXPECT_EQ(t.Err(), "") << "the warning is the terminal's, not standard error's";
        RunSpec spec;
        spec.args = {"dec", dir / "c.bf", password};
        EXPECT_EQ(RunTool(spec).out, DATA);
    }
}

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
        {{"encr", "c.bf", "pw"}, "Sealwright: \"encr\" is not a command: enc, dec, rekey, check or info"},
        {{"enc"}, "Sealwright: enc needs a file"},
        {{"--progress"}, "Sealwright: no command word: enc, dec, rekey, check or info comes after the options"},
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

// enc reading a terminal says so once, and how to end the data.
TEST(Prompt, DataTypedAtTheTerminal)
{
    ScratchDir dir;
    OnTerminal t(dir, {"enc", dir / "c.bf", "pw"}, {}, false, {}, true);
    ASSERT_TRUE(t.WaitFor("Sealwright: reading the data to seal from the terminal; Ctrl-D at the start of a line ends it."));
    t.Type("typed\n\x04");
    t.Finish();
    EXPECT_EQ(t.Status(), 0) << t.Err();
    RunSpec open;
    open.args = {"dec", dir / "c.bf", "pw"};
    EXPECT_EQ(RunTool(open).out, ToBytes("typed\n"));
}

// What was typed before the prompt showed is not taken for the password:
// the tool is stopped before it reads the container, a wrong password is
// typed ahead, and only then does the prompt come.
TEST(Prompt, TypeAheadIsDiscarded)
{
    ScratchDir dir;
    Seal(dir / "c.bf", "pw");
    OnTerminal t(dir, {"dec", dir / "c.bf"}, {}, false,
                 {"LD_PRELOAD=" + FaultShimPath(), "ASAN_OPTIONS=verify_asan_link_order=0",
                  "SEALWRIGHT_FAULT_SIGNAL_BEFORE=read:1:" + std::to_string(SIGSTOP)});
    siginfo_t info {};
    ASSERT_EQ(waitid(P_PID, static_cast<id_t>(t.Pid()), &info, WSTOPPED | WNOWAIT), 0);
    t.Type("wrong\n");
    // Its echo shows once the terminal holds it as input, ready to be read.
    ASSERT_TRUE(t.WaitFor("wrong"));
    kill(t.Pid(), SIGCONT);
    ASSERT_TRUE(t.WaitFor("Password: ")) << t.Screen();
    t.Type("pw\n");
    t.Finish();
    EXPECT_EQ(t.Status(), 0) << t.Err();
    EXPECT_EQ(t.Out(), DATA);
}

// A FIFO in dir that a run reads as enc's -i FILE and that waits, empty,
// until the test closes it: the test holds both of its ends.
class WaitingInput {
public:
    explicit WaitingInput(const ScratchDir& dir) : path(dir / "data.fifo")
    {
        EXPECT_EQ(mkfifo(path.c_str(), 0600), 0);
        fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
    }
    ~WaitingInput() { End(); }
    void End()
    {
        if (fd >= 0) {
            close(fd);
            fd = -1;
        }
    }
    const std::string path;

private:
    int fd = -1;
};

// On a terminal the meter shows by itself once the work has lasted a
// second, not before; --no-progress keeps it away.
TEST(Prompt, TheMeterShowsOnATerminalAfterASecond)
{
    for (bool kept_off : {false, true}) {
        SCOPED_TRACE(kept_off ? "--no-progress" : "no option");
        ScratchDir dir;
        WaitingInput data(dir);
        std::vector<std::string> args = {"enc", dir / "c.bf", "pw", "-i", data.path};
        if (kept_off) {
            args.insert(args.begin(), "--no-progress");
        }
        OnTerminal t(dir, args, {}, true);
        std::this_thread::sleep_for(500ms);
        t.Pump();
        EXPECT_EQ(t.Screen().find(" MiB, "), std::string::npos) << "drawn within the first second";
        if (!kept_off) {
            EXPECT_TRUE(t.WaitFor(" MiB, ")) << t.Screen();
            EXPECT_NE(t.Screen().find("\x1b[K"), std::string::npos) << "each redraw clears the rest of its line";
        } else {
            std::this_thread::sleep_for(1500ms);
            t.Pump();
            EXPECT_EQ(t.Screen().find(" MiB, "), std::string::npos) << t.Screen();
        }
        data.End();
        t.Finish();
        EXPECT_EQ(t.Status(), 0);
    }
}

// Data typed at the terminal is never drawn over: the meter starts only
// once the data has ended (Ctrl-D), asked for or not.
TEST(Prompt, TheMeterWaitsUntilTheTypedDataHasEnded)
{
    for (bool asked : {false, true}) {
        SCOPED_TRACE(asked ? "--progress" : "no option");
        ScratchDir dir;
        std::vector<std::string> args = {"enc", dir / "c.bf", "pw"};
        if (asked) {
            args.insert(args.begin(), "--progress");
        }
        OnTerminal t(dir, args, {}, true, {}, true);
        ASSERT_TRUE(t.WaitFor("ends it."));
        t.Type("typed");
        ASSERT_TRUE(t.WaitFor("typed"));
        std::this_thread::sleep_for(1500ms); // past the second after which a meter shows by itself
        t.Pump();
        EXPECT_EQ(t.Screen().find(" MiB"), std::string::npos) << "drawn over the typed data: " << t.Screen();
        t.Type("\n\x04");
        t.Finish();
        EXPECT_EQ(t.Status(), 0);
        const std::string& screen = t.Screen();
        EXPECT_EQ(screen.substr(0, screen.find("typed")).find(" MiB"), std::string::npos) << screen;
    }
}

// A signal that ends a run with the meter on the screen leaves the line
// ended, so the shell's prompt starts on a line of its own.
TEST(Prompt, ASignalEndsTheMetersLine)
{
    ScratchDir dir;
    WaitingInput data(dir);
    OnTerminal t(dir, {"--progress", "enc", dir / "c.bf", "pw", "-i", data.path}, {}, true);
    ASSERT_TRUE(t.WaitFor("Sealwright: reading 0.0 MiB"));
    kill(t.Pid(), SIGINT);
    t.Finish();
    EXPECT_EQ(t.Signal(), SIGINT);
    const std::string& screen = t.Screen();
    ASSERT_GE(screen.size(), 2u);
    EXPECT_EQ(screen.substr(screen.size() - 2), "\r\n") << screen;
    EXPECT_FALSE(std::filesystem::exists(dir / "c.bf"));
}

TEST(Prompt, EmptyLineIsTheEmptyPassword)
{
    ScratchDir dir;
    Seal(dir / "c.bf", "");
    OnTerminal t(dir, {"dec", dir / "c.bf"}, {});
    ASSERT_TRUE(t.WaitFor("Password: "));
    t.Type("\n");
    t.Finish();
    EXPECT_EQ(t.Status(), 0) << t.Err();
    EXPECT_EQ(t.Out(), DATA);
}

TEST(Prompt, Failures)
{
    struct Case {
        const char* name;
        std::vector<std::string> keys; // typed after each prompt in turn
        std::string message;
    };
    const Case cases[] = {
        {"mismatch", {"one\n", "two\n"}, "Sealwright : passwords do not match"},
        {"end of input before a line end", {"abc\x04\x04"}, "Sealwright : no password entered"},
        {"end of input at the repeat", {"abc\n", "\x04"}, "Sealwright : no password entered"},
        // The key is made from the bytes before a NUL: the rest would count for nothing.
        {"a NUL byte typed", {std::string("ab\0cd\n", 6)}, "Sealwright : a password cannot hold a NUL byte"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir dir;
        OnTerminal t(dir, {"enc", dir / "c.bf"}, DATA);
        const char* prompts[] = {"Password: ", "Repeat password: "};
        for (std::size_t i = 0; i < c.keys.size(); ++i) {
            ASSERT_TRUE(t.WaitFor(prompts[i])) << t.Screen();
            t.Type(c.keys[i]);
        }
        t.Finish();
        EXPECT_EQ(t.Status(), 109);
        EXPECT_EQ(t.Err(), c.message);
        EXPECT_TRUE(t.EchoIsOn());
        EXPECT_FALSE(std::filesystem::exists(dir / "c.bf"));
        EXPECT_TRUE(t.Out().empty());
    }
}

TEST(Prompt, CtrlCRestoresTheTerminal)
{
    ScratchDir dir;
    OnTerminal t(dir, {"enc", dir / "c.bf"}, DATA);
    ASSERT_TRUE(t.WaitFor("Password: "));
    EXPECT_FALSE(t.EchoIsOn()) << "echo is off while the prompt waits";
    t.Type("\x03");
    t.Finish();
    EXPECT_EQ(t.Signal(), SIGINT);
    EXPECT_TRUE(t.EchoIsOn());
    EXPECT_FALSE(std::filesystem::exists(dir / "c.bf"));
}

// A signal that comes as the prompt appears, before the tool waits for a
// key, ends the run as it would anywhere else, with the terminal restored:
// sent just before the prompt is written, and from outside the moment it
// shows.
TEST(Prompt, ASignalAsThePromptShowsEndsTheRun)
{
    const int signals[] = {SIGTERM, SIGINT, SIGHUP};
    for (const char* word : {"enc", "dec"}) {
        for (int sig : signals) {
            for (bool from_outside : {false, true}) {
                SCOPED_TRACE(std::string(word) + ", " + strsignal(sig) + (from_outside ? ", from outside" : ""));
                ScratchDir dir;
                Seal(dir / "c.bf", "pw");
                const Bytes before = ReadFile(dir / "c.bf");
                std::vector<std::string> env;
                if (!from_outside) {
                    env = {"LD_PRELOAD=" + FaultShimPath(), "ASAN_OPTIONS=verify_asan_link_order=0",
                           "SEALWRIGHT_FAULT_SIGNAL_BEFORE=write:1:" + std::to_string(sig)};
                }
                OnTerminal t(dir, {word, dir / "c.bf"}, DATA, false, env);
                if (from_outside) {
                    ASSERT_TRUE(t.WaitFor("Password: "));
                    kill(t.Pid(), sig);
                }
                t.Finish();
                EXPECT_EQ(t.Signal(), sig) << t.Screen();
                EXPECT_TRUE(t.EchoIsOn());
                EXPECT_EQ(ReadFile(dir / "c.bf"), before);
            }
        }
    }
}

TEST(Prompt, CtrlZRestoresTheTerminalAndAsksAgain)
{
    // The tool leads its own session here, so the stop is discarded by the
    // system, as for any orphaned process group; the prompt starts over.
    ScratchDir dir;
    Seal(dir / "c.bf", "pw");
    OnTerminal t(dir, {"dec", dir / "c.bf"}, {});
    ASSERT_TRUE(t.WaitFor("Password: "));
    t.Type("\x1a");
    ASSERT_TRUE(t.WaitFor("Password: ")) << t.Screen();
    t.Type("pw\n");
    t.Finish();
    EXPECT_EQ(t.Status(), 0) << t.Err();
    EXPECT_EQ(t.Out(), DATA);
    EXPECT_TRUE(t.EchoIsOn());
}

TEST(Prompt, UnknownWordAsksNothing)
{
    ScratchDir dir;
    OnTerminal t(dir, {"encrypt", dir / "c.bf"}, {});
    t.Finish();
    EXPECT_EQ(t.Status(), 2);
    EXPECT_EQ(t.Screen().find("Password"), std::string::npos);
}

TEST(Prompt, NoControllingTerminal)
{
    // RunTool's child has no controlling terminal once it leads a new session.
    for (const char* word : {"enc", "dec"}) {
        SCOPED_TRACE(word);
        ScratchDir dir;
        if (std::string(word) == "dec") {
            Seal(dir / "c.bf", "pw"); // a container to ask the password for
        }
        RunSpec spec;
        spec.program = "/usr/bin/setsid";
        spec.args = {"-w", ToolPath(), word, dir / "c.bf"};
        spec.input = DATA;
        const RunResult r = RunTool(spec);
        EXPECT_EQ(r.status, 109);
        EXPECT_EQ(r.err, "Sealwright : no terminal to read the password from");
        EXPECT_TRUE(r.out.empty());
        if (std::string(word) == "enc") {
            EXPECT_FALSE(std::filesystem::exists(dir / "c.bf"));
        }
    }
}

// While the tool waits on a slow standard input, its command line as the
// system shows it to every user holds no trace of the password.
TEST(Prompt, PasswordArgumentLeavesTheProcessList)
{
    ScratchDir dir;
    const std::string password = "visible-to-ps-9f2c-and-then-some";
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    std::string exe = ToolPath();
    std::string word = "enc";
    std::string path = dir / "c.bf";
    std::string pw = password;
    char* argv[] = {exe.data(), word.data(), path.data(), pw.data(), nullptr};
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        dup2(fds[0], 0);
        close(fds[1]);
        execv(argv[0], argv);
        _exit(127);
    }
    close(fds[0]);

    // Wait until it has started and sleeps in its read of standard input.
    const std::string proc = "/proc/" + std::to_string(pid);
    std::string cmdline;
    bool waiting = false;
    for (int i = 0; i < 200 && !waiting; ++i) {
        std::this_thread::sleep_for(20ms);
        std::error_code ec;
        const auto exe_link = std::filesystem::read_symlink(proc + "/exe", ec);
        const Bytes stat = ReadFile(proc + "/stat");
        const std::string s(stat.begin(), stat.end());
        const auto close_paren = s.rfind(')');
        waiting = !ec && exe_link == std::filesystem::path(ToolPath()) && close_paren != std::string::npos &&
                  s.compare(close_paren, 4, ") S ") == 0;
    }
    ASSERT_TRUE(waiting);
    const Bytes raw = ReadFile(proc + "/cmdline");
    cmdline.assign(raw.begin(), raw.end());
    EXPECT_NE(cmdline.find("enc"), std::string::npos);
    // No piece of it is left, at its start, in its middle or at its end.
    for (std::size_t at = 0; at + 4 <= password.size(); ++at) {
        EXPECT_EQ(cmdline.find(password.substr(at, 4)), std::string::npos) << password.substr(at, 4);
    }

    ASSERT_EQ(write(fds[1], "slow input", 10), 10);
    close(fds[1]);
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    RunSpec spec;
    spec.args = {"dec", path, password};
    EXPECT_EQ(RunTool(spec).out, ToBytes("slow input"));
}

} // namespace
