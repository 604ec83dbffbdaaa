// Usage:
//   norvel_ipc_probe forward <launch arguments...>   prints "result <status>" of the forwarding
//   norvel_ipc_probe listen [--as-nobody]            a primary: prints "listening", then one line per
//                                                    request, and exits when its input closes
//   norvel_ipc_probe claim <launch arguments...>     prints "result <status>" of claiming the journals
//                                                    after the forwarding; holds them until its input closes
//   norvel_ipc_probe stuck                           a primary that claims and listens, prints "listening",
//                                                    and runs no event loop until a line comes in; then as
//                                                    "listen"
#include "services/NorvelIpc.h"
#include "support/qt/EndsWithStandardInput.h"

#include <QCoreApplication>
#include <QTextStream>

#include <memory>

#include <cstdio>

#include <unistd.h>

namespace {

void say(const QString& line) {
    std::fputs(qPrintable(line + QLatin1Char('\n')), stdout);
    std::fflush(stdout);
}

int forward(QStringList args) {
    args.removeAt(1); // "forward"
    say(QStringLiteral("result %1").arg(NorvelIpc::maybeForwardAndExit(args)));
    return 0;
}

// Waits for its input to close without running an event loop.
void holdUntilInputCloses() {
    char buffer[64];
    while (::read(STDIN_FILENO, buffer, sizeof buffer) > 0) {
    }
}

int claim(QStringList args) {
    args.removeAt(1); // "claim"
    const int status = NorvelIpc::claimOrForward(args);
    say(QStringLiteral("result %1").arg(status));
    if (status == -1)
        holdUntilInputCloses();
    return 0;
}

int runPrimary(QCoreApplication& app, bool stuck) {
    if (stuck && NorvelIpc::claim() != NorvelIpc::Claim::taken)
        return 4;
    auto ipc = std::make_unique<NorvelIpc>();
    QObject::connect(ipc.get(), &NorvelIpc::openJournalRequested, [] { say(QStringLiteral("journal")); });
    QObject::connect(ipc.get(), &NorvelIpc::openSettingsRequested, [] { say(QStringLiteral("settings")); });
    QObject::connect(ipc.get(), &NorvelIpc::quitRequested, [] { say(QStringLiteral("quit")); });
    QObject::connect(ipc.get(), &NorvelIpc::dropboxCallback,
                     [](const QUrl& url) { say(QStringLiteral("callback ") + url.toString()); });
    ipc->listen();
    say(QStringLiteral("listening"));
    if (stuck) {
        // As a primary whose thread waits in the kernel: connections queue up meanwhile.
        char byte = 0;
        while (::read(STDIN_FILENO, &byte, 1) == 1 && byte != '\n') {
        }
    }

    const auto input = norvel::test::quitWhenStandardInputCloses(app);
    const int status = app.exec();
    ipc.reset();
    say(QStringLiteral("stopped"));
    return status;
}

} // namespace

int main(int argc, char** argv) {
    // A primary run by another user, to check that requests go only to our own.
    for (int i = 2; i < argc; ++i) {
        if (QByteArray(argv[i]) == "--as-nobody" && (::setgid(65534) != 0 || ::setuid(65534) != 0))
            return 3;
    }
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() >= 2 && args.at(1) == QLatin1String("forward"))
        return forward(args);
    if (args.size() >= 2 && args.at(1) == QLatin1String("listen"))
        return runPrimary(app, false);
    if (args.size() >= 2 && args.at(1) == QLatin1String("stuck"))
        return runPrimary(app, true);
    if (args.size() >= 2 && args.at(1) == QLatin1String("claim"))
        return claim(args);
    return 2;
}
