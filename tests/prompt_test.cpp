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
#include "tests/terminal_helpers.h"

namespace {

using namespace terminal_runs;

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
