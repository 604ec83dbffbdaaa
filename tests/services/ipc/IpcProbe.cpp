// Usage:
//   norvel_ipc_probe forward <launch arguments...>   prints "result <status>" of the forwarding
//   norvel_ipc_probe listen [--as-nobody]            a primary: prints "at <socket path>" and "listening",
//                                                    then one line per request, and exits when its input
//                                                    closes
//   norvel_ipc_probe launch <launch arguments...>    as the program starts: prints "result <status>" when
//                                                    it ends there, else "primary" and runs as "listen"
//   norvel_ipc_probe hold-old-names <uid> [--as-nobody]
//                                                    holds the names a launch of <uid> without a runtime
//                                                    folder once used in /tmp: the folder norvel-<uid>,
//                                                    the socket norvel.sock listened on and the lock
//                                                    norvel-<uid>.lock; prints "holding", and ends when
//                                                    its input closes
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
#include <cstring>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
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

int runPrimary(QCoreApplication& app, bool stuck, const char* started = "listening") {
    if (stuck && NorvelIpc::claim() != NorvelIpc::Claim::taken)
        return 4;
    auto ipc = std::make_unique<NorvelIpc>();
    QObject::connect(ipc.get(), &NorvelIpc::openJournalRequested, [] { say(QStringLiteral("journal")); });
    QObject::connect(ipc.get(), &NorvelIpc::openSettingsRequested, [] { say(QStringLiteral("settings")); });
    QObject::connect(ipc.get(), &NorvelIpc::quitRequested, [] { say(QStringLiteral("quit")); });
    QObject::connect(ipc.get(), &NorvelIpc::dropboxCallback,
                     [](const QUrl& url) { say(QStringLiteral("callback ") + url.toString()); });
    ipc->listen();
    say(QStringLiteral("at ") + ipc->listeningPath());
    say(QString::fromLatin1(started));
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

int launch(QCoreApplication& app, QStringList args) {
    args.removeAt(1); // "launch"
    int status = NorvelIpc::maybeForwardAndExit(args);
    if (status < 0)
        status = NorvelIpc::claimOrForward(args);
    if (status >= 0) {
        say(QStringLiteral("result %1").arg(status));
        return 0;
    }
    return runPrimary(app, false, "primary");
}

int holdOldNames(const QString& uid) {
    const QByteArray folder = "/tmp/norvel-" + uid.toLatin1();
    const QByteArray lock = folder + ".lock";
    if (::mkdir(folder.constData(), 0700) != 0)
        return 5;
    const int lockFile = ::open(lock.constData(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (lockFile < 0 || ::flock(lockFile, LOCK_EX | LOCK_NB) != 0)
        return 6;
    const int listening = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, "/tmp/norvel.sock");
    if (listening < 0 || ::bind(listening, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listening, 16) != 0)
        return 7;
    say(QStringLiteral("holding"));
    holdUntilInputCloses();
    ::unlink(address.sun_path);
    ::unlink(lock.constData());
    ::rmdir(folder.constData());
    return 0;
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
    if (args.size() >= 2 && args.at(1) == QLatin1String("launch"))
        return launch(app, args);
    if (args.size() >= 3 && args.at(1) == QLatin1String("hold-old-names"))
        return holdOldNames(args.at(2));
    return 2;
}
