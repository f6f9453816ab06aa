// The process's one discipline for the signals that end it (SIGINT, SIGTERM,
// SIGHUP and the rest that come from outside at any moment). They belong to
// the main thread: every thread the tool starts is born with them blocked and
// keeps them so, which leaves the main thread the only one that can take
// one, and there the holding, the cleanup and the status live.
//
// On Windows, where a console's Ctrl-C reaches a thread of its own and no
// signal is directed at a thread, everything here but the thread start is
// empty.
#pragma once

#include <atomic>
#include <functional>
#include <thread>

// A thread running body, born with the terminating signals blocked. Throws
// as std::thread's constructor does when no thread can be had.
std::thread start_shielded_thread(std::function<void()> body);

// Holds the terminating signals in the calling thread (the main thread) for
// its lifetime; what arrives meanwhile waits, and is delivered when the
// outermost hold ends, unless one of them was told to keep it until the
// process exits (the container is in place: a late signal must not turn
// that success into a failure).
class SignalHold {
public:
    SignalHold();
    ~SignalHold();
    SignalHold(const SignalHold&) = delete;
    SignalHold& operator=(const SignalHold&) = delete;
    void KeepUntilExit();
};

// While a named file exists that a terminating signal must not leave behind
// (at most two at once: a staging file and a lock file), the signal removes
// it first and then ends the process as it would have. path must stay valid
// until forget_on_signal is given the same pointer. A signal the caller chose
// to ignore (nohup) stays ignored.
void remove_on_signal(const char* path);
void forget_on_signal(const char* path);

// While a file is written: a file-size limit makes a write fail instead of
// killing the process with a partial file; with pipe_too, for a target that
// is a pipe or a FIFO, a reader that goes away makes the write fail with
// EPIPE instead of ending the process with SIGPIPE, so that the failure is
// reported. Each call is undone by one restore_write_signals, which puts
// back what was there before once no file that asked is left.
void ignore_write_signals(bool pipe_too);
void restore_write_signals();

// While line_open is set (by any thread), a terminating signal first ends
// the line on standard error that it leaves open (the meter's), so that the
// shell's prompt starts on a line of its own; nullptr stops this.
void end_line_on_signal(const std::atomic<bool>* line_open);

// The signals a prompt must not let go by while the terminal's echo is off:
// the terminating ones, and the stops (Ctrl-Z), noted rather than acted on
// while the prompt lives. Whatever was noted is delivered by Redeliver, once
// the terminal is as it was. A note also wakes the wait, so a signal that
// comes just before the wait begins still ends it.
class NotedSignals {
public:
    NotedSignals();
    ~NotedSignals();
    NotedSignals(const NotedSignals&) = delete;
    NotedSignals& operator=(const NotedSignals&) = delete;
    // Waits until fd has something to read: true then, false once one of the
    // signals has come, whether it came during the wait or before it began.
    bool WaitReadable(int fd);
    // Puts the caller's handling back and delivers what was noted: a signal
    // that ends the process ends it here; after a stop, or a signal that is
    // ignored, this returns.
    void Redeliver();

private:
    bool redelivered = false;
};
