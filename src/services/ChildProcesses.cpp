/*
 * Keeps the signal mask handed over at start and puts it back in children, through a fork handler
 * for plain fork() and a process modifier for QProcess.
 */
#include "services/ChildProcesses.h"

#include <QProcess>

#include <pthread.h>

namespace ChildProcesses {

namespace {

sigset_t startMask;
bool startMaskKept = false;

} // namespace

void keepStartMask(const sigset_t& mask) {
    startMask = mask;
    // A fork handler cannot be unregistered, so a second call replaces the mask only.
    if (!startMaskKept)
        ::pthread_atfork(nullptr, nullptr, &restoreStartState);
    startMaskKept = true;
}

void prepare(QProcess& process) {
    process.setChildProcessModifier([] { restoreStartState(); });
}

void restoreStartState() noexcept {
    if (!startMaskKept)
        return;
    // A handler of Norvel's would write to its pipes if a signal came before the exec.
    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
        struct sigaction now {};
        // Ignored signals stay ignored, as exec preserves that. Handlers are reset first, before
        // the mask set below can let a signal through.
        if (::sigaction(signal, nullptr, &now) == 0 &&
            ((now.sa_flags & SA_SIGINFO) || (now.sa_handler != SIG_DFL && now.sa_handler != SIG_IGN))) {
            struct sigaction byDefault {};
            byDefault.sa_handler = SIG_DFL;
            sigemptyset(&byDefault.sa_mask);
            ::sigaction(signal, &byDefault, nullptr);
        }
    }
    ::pthread_sigmask(SIG_SETMASK, &startMask, nullptr);
}

} // namespace ChildProcesses
