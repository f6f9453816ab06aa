// The signal discipline on Windows: no signal is directed at a thread there
// (a console's Ctrl-C runs a handler on a thread of its own), and a new
// container's staging file is deleted by the system however the process
// ends, so only the thread start is left.
#include "system/signals.h"

std::thread start_shielded_thread(std::function<void()> body)
{
    return std::thread(std::move(body));
}

SignalHold::SignalHold() = default;
SignalHold::~SignalHold() = default;
void SignalHold::KeepUntilExit() {}

void remove_on_signal(const char*) {}
void forget_on_signal(const char*) {}
void end_line_on_signal(const std::atomic<bool>*) {}
void ignore_write_signals(bool) {}
void restore_write_signals() {}

NotedSignals::NotedSignals() = default;
NotedSignals::~NotedSignals() = default;
bool NotedSignals::WaitReadable(int)
{
    return true;
}
void NotedSignals::Redeliver()
{
    redelivered = true;
}
