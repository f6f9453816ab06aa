// The signal discipline on POSIX systems: masks per thread, one handler that
// removes a named file and ends the meter's line before the signal takes the
// process, and a prompt's wait in which a signal cannot slip between the
// check and the sleep (the handler also writes to a pipe that the wait
// watches).
#include "system/signals.h"

#include <cerrno>
#include <csignal>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace {

// Signals whose default action ends the process and that may come from
// outside at any moment.
const int TERMINATING_SIGNALS[] = {
    SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE, SIGALRM, SIGUSR1, SIGUSR2, SIGXCPU, SIGVTALRM, SIGPROF,
#ifdef SIGPOLL
    SIGPOLL,
#endif
#ifdef SIGPWR
    SIGPWR,
#endif
};

// Signals that stop the process from the terminal (Ctrl-Z, a background
// read or write).
const int STOP_SIGNALS[] = {SIGTSTP, SIGTTIN, SIGTTOU};

sigset_t terminating_set()
{
    sigset_t set;
    sigemptyset(&set);
    for (int sig : TERMINATING_SIGNALS) {
        sigaddset(&set, sig);
    }
#ifdef SIGRTMIN
    for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig) {
        sigaddset(&set, sig);
    }
#endif
    return set;
}

bool is_terminating(int sig)
{
    const sigset_t set = terminating_set();
    return sigismember(&set, sig) == 1;
}

// ---- Holding -----------------------------------------------------------------

int hold_depth = 0;
bool hold_kept = false;
sigset_t mask_before_hold;

// ---- What a terminating signal does first ---------------------------------------

// The named files to remove (a staging file, a lock file), and an open line
// on standard error to end.
constexpr int REMOVALS = 2;
const char* volatile pending_removals[REMOVALS] = {};
const std::atomic<bool>* volatile open_line = nullptr;
struct sigaction actions_before_cleanup[NSIG];
bool cleanup_installed[NSIG];

extern "C" void clean_up_and_reraise(int sig)
{
    for (int i = 0; i < REMOVALS; ++i) {
        const char* path = pending_removals[i];
        if (path != nullptr) {
            unlink(path);
        }
    }
    const std::atomic<bool>* line = open_line;
    if (line != nullptr && line->load()) {
        const ssize_t done = write(STDERR_FILENO, "\n", 1);
        static_cast<void>(done);
    }
    // End the way the signal would have ended the process: it is blocked
    // while this handler runs, and taken with its default action on return.
    signal(sig, SIG_DFL);
    raise(sig);
}

// Installs the handler while there is something to clean up, and puts the
// caller's handling back once there is nothing. A signal the caller chose
// to ignore (nohup) stays ignored.
void update_cleanup()
{
    bool wanted = open_line != nullptr;
    for (int i = 0; i < REMOVALS; ++i) {
        wanted = wanted || pending_removals[i] != nullptr;
    }
    struct sigaction action {};
    action.sa_handler = clean_up_and_reraise;
    sigemptyset(&action.sa_mask);
    for (int sig = 1; sig < NSIG; ++sig) {
        if (!is_terminating(sig)) {
            continue;
        }
        if (wanted && !cleanup_installed[sig]) {
            sigaction(sig, nullptr, &actions_before_cleanup[sig]);
            if (actions_before_cleanup[sig].sa_handler != SIG_IGN) {
                sigaction(sig, &action, nullptr);
                cleanup_installed[sig] = true;
            }
        } else if (!wanted && cleanup_installed[sig]) {
            sigaction(sig, &actions_before_cleanup[sig], nullptr);
            cleanup_installed[sig] = false;
        }
    }
}

// ---- A prompt's signals -----------------------------------------------------------

volatile std::sig_atomic_t noted[NSIG];
volatile std::sig_atomic_t any_noted = 0;
// A pipe the handler writes to, so that a wait which begins after the
// signal came still ends at once (the self-pipe: no moment between the
// check and the sleep lets one slip by).
int wake_read = -1;
int wake_write = -1;

extern "C" void note_signal(int sig)
{
    noted[sig] = 1;
    any_noted = 1;
    if (wake_write >= 0) {
        const int saved = errno;
        const ssize_t done = write(wake_write, "", 1);
        static_cast<void>(done); // full already: the wait ends anyway
        errno = saved;
    }
}

struct sigaction actions_before_prompt[NSIG];

template <typename F>
void for_each_prompt_signal(F f)
{
    for (int sig = 1; sig < NSIG; ++sig) {
        if (is_terminating(sig)) {
            f(sig);
        }
    }
    for (int sig : STOP_SIGNALS) {
        f(sig);
    }
}

} // namespace

std::thread start_shielded_thread(std::function<void()> body)
{
    // A thread starts with its creator's mask.
    const sigset_t set = terminating_set();
    sigset_t before;
    pthread_sigmask(SIG_BLOCK, &set, &before);
    try {
        std::thread thread(std::move(body));
        pthread_sigmask(SIG_SETMASK, &before, nullptr);
        return thread;
    } catch (...) {
        pthread_sigmask(SIG_SETMASK, &before, nullptr);
        throw;
    }
}

SignalHold::SignalHold()
{
    if (hold_depth++ == 0) {
        const sigset_t set = terminating_set();
        pthread_sigmask(SIG_BLOCK, &set, &mask_before_hold);
    }
}

SignalHold::~SignalHold()
{
    if (--hold_depth == 0 && !hold_kept) {
        pthread_sigmask(SIG_SETMASK, &mask_before_hold, nullptr);
    }
}

void SignalHold::KeepUntilExit()
{
    hold_kept = true;
}

void remove_on_signal(const char* path)
{
    // Nothing is taken between recording the path and installing the handler.
    const SignalHold held;
    for (int i = 0; i < REMOVALS; ++i) {
        if (pending_removals[i] == nullptr) {
            pending_removals[i] = path;
            break;
        }
    }
    update_cleanup();
}

void forget_on_signal(const char* path)
{
    const SignalHold held;
    for (int i = 0; i < REMOVALS; ++i) {
        if (pending_removals[i] == path) {
            pending_removals[i] = nullptr;
        }
    }
    update_cleanup();
}

void end_line_on_signal(const std::atomic<bool>* line_open)
{
    const SignalHold held;
    open_line = line_open;
    update_cleanup();
}

NotedSignals::NotedSignals()
{
    int ends[2];
    if (pipe2(ends, O_CLOEXEC | O_NONBLOCK) == 0) {
        wake_read = ends[0];
        wake_write = ends[1];
    }
    struct sigaction action {};
    action.sa_handler = note_signal; // no SA_RESTART: a stop ends the read
    sigemptyset(&action.sa_mask);
    any_noted = 0;
    for_each_prompt_signal([&](int sig) {
        noted[sig] = 0;
        sigaction(sig, nullptr, &actions_before_prompt[sig]);
        // A signal the caller chose to ignore (nohup, a background job) stays ignored.
        if (actions_before_prompt[sig].sa_handler != SIG_IGN) {
            sigaction(sig, &action, nullptr);
        }
    });
}

NotedSignals::~NotedSignals()
{
    Redeliver();
}

bool NotedSignals::WaitReadable(int fd)
{
    for (;;) {
        if (any_noted != 0) {
            return false;
        }
        pollfd waits[2] = {{fd, POLLIN, 0}, {wake_read, POLLIN, 0}};
        const int ready = poll(waits, wake_read >= 0 ? 2 : 1, -1);
        if (any_noted != 0) {
            return false;
        }
        if (ready > 0 || (ready < 0 && errno != EINTR)) {
            return true; // the read that follows tells an error
        }
    }
}

void NotedSignals::Redeliver()
{
    if (redelivered) {
        return;
    }
    redelivered = true;
    for_each_prompt_signal([](int sig) { sigaction(sig, &actions_before_prompt[sig], nullptr); });
    if (wake_read >= 0) {
        close(wake_read);
        close(wake_write);
        wake_read = wake_write = -1;
    }
    // With the caller's handling back: a signal that ends the process ends
    // it here; a stop is taken, and the prompt goes on after it.
    for_each_prompt_signal([](int sig) {
        if (noted[sig] != 0) {
            noted[sig] = 0;
            raise(sig);
        }
    });
    any_noted = 0;
}

namespace {

struct sigaction previous_xfsz;
struct sigaction previous_pipe;
int write_signal_users = 0; // the files that asked, each restoring once
bool pipe_ignored = false;

} // namespace

void ignore_write_signals(bool pipe_too)
{
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    if (write_signal_users++ == 0) {
        sigaction(SIGXFSZ, &ignore, &previous_xfsz);
    }
    if (pipe_too && !pipe_ignored) {
        sigaction(SIGPIPE, &ignore, &previous_pipe);
        pipe_ignored = true;
    }
}

void restore_write_signals()
{
    if (write_signal_users == 0 || --write_signal_users > 0) {
        return; // another file still writes
    }
    sigaction(SIGXFSZ, &previous_xfsz, nullptr);
    if (pipe_ignored) {
        sigaction(SIGPIPE, &previous_pipe, nullptr);
        pipe_ignored = false;
    }
}
