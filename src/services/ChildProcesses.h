#pragma once

#include <csignal>

class QProcess;

// Norvel blocks its quit signals in every thread but one, and a blocked signal stays blocked across
// exec: a program it starts (systemctl, xdg-mime, the browser) would then outlive a logout's SIGTERM
// and ignore Ctrl+C. Such a program starts instead with the signal mask Norvel was started with, and
// with none of Norvel's handlers.
namespace ChildProcesses {

// Called once, before any thread starts, with the mask Norvel was started with. From then on a
// child made by fork() gets that mask back by itself.
void keepStartMask(const sigset_t& mask);

// A QProcess's child gets the start mask back too (Qt starts it without fork()).
void prepare(QProcess& process);

// In a child between fork and exec: only async-signal-safe calls. Does nothing until the start
// mask is kept.
void restoreStartState() noexcept;

} // namespace ChildProcesses
