#include "services/NorvelIpc.h"

#include "services/AppSettings.h"
#include "services/DataFolder.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QRandomGenerator>
#include <QSettings>
#include <QDeadlineTimer>
#include <QThread>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <thread>
#include <utility>

#include <fcntl.h>
#include <sys/file.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

NorvelIpc* NorvelIpc::s_instance = nullptr;

namespace {

constexpr int kConnectTimeoutMs = 500;
constexpr int kWriteTimeoutMs = 2000;
constexpr int kDisconnectTimeoutMs = 2000;
// Requests are a word or one sign-in URL; anything larger is not a request of ours.
constexpr qsizetype kMaxPayloadBytes = 64 * 1024;
// How long a launch that finds the lock held tries to reach its holder: long enough for a primary to
// begin listening, or to finish its quit when nothing holds it up.
constexpr int kHolderReachedWithinMs = 3000;
constexpr int kHolderTriedEveryMs = 100;

// The lock the primary holds; released only by the process's end.
int claimedLock = -1;

const QString kJournalRequest = QStringLiteral("journal");
const QString kSettingsRequest = QStringLiteral("settings");
const QString kQuitRequest = QStringLiteral("quit");
const QString kCallbackRequest = QStringLiteral("callback ");

struct ConnectionState {
    QByteArray bytes;
    bool handled = false;
};

// The socket path may lie in the shared temporary directory, where anyone can listen: only a
// primary run by this user may receive our requests.
bool peerIsSameUser(qintptr descriptor) {
    ucred peer{};
    socklen_t size = sizeof peer;
    if (::getsockopt(static_cast<int>(descriptor), SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0)
        return false;
    return peer.uid == ::geteuid();
}

// A folder this user alone can reach: a folder, not a link to one, ours and closed to everyone else.
// One another user made in its place could take our requests or hold our programs back.
bool isOwnPrivateFolder(const QString& path) {
    struct stat info {};
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0 && S_ISDIR(info.st_mode) &&
           info.st_uid == ::geteuid() && (info.st_mode & 0777) == 0700;
}

bool fillAddress(sockaddr_un& address, const QByteArray& path) {
    address = {};
    address.sun_family = AF_UNIX;
    if (path.size() >= qsizetype(sizeof address.sun_path))
        return false;
    std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
    return true;
}

// A socket bound under a private name beside the target, owner-only before it accepts anything,
// then renamed over the target in one step. QLocalServer removes the name it was bound to when it
// closes; that name is gone after the rename, so closing never removes a later primary's socket.
struct PlacedSocket {
    int fd = -1;
    dev_t device = 0;
    ino_t inode = 0;
    QString error;
};

PlacedSocket placeListeningSocket(const QString& target) {
    PlacedSocket placed;
    const QByteArray targetPath = QFile::encodeName(target);
    const QString dir = target.left(target.lastIndexOf(QLatin1Char('/')) + 1);
    // No longer than "norvel.sock", so that the private name fits wherever the target does.
    QString name = QStringLiteral("n");
    for (int i = 0; i < 10; ++i)
        name += QLatin1Char("abcdefghijklmnopqrstuvwxyz0123456789"[QRandomGenerator::global()->bounded(36)]);
    const QByteArray privatePath = QFile::encodeName(dir + name);

    auto fail = [&placed] {
        placed.error = QString::fromLocal8Bit(std::strerror(errno));
        if (placed.fd >= 0)
            ::close(placed.fd);
        placed.fd = -1;
        return placed;
    };

    sockaddr_un address;
    if (!fillAddress(address, privatePath) || targetPath.size() >= qsizetype(sizeof address.sun_path)) {
        errno = ENAMETOOLONG;
        return fail();
    }
    placed.fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (placed.fd < 0)
        return fail();
    if (::bind(placed.fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
        return fail();
    struct stat info {};
    if (::chmod(privatePath.constData(), S_IRUSR | S_IWUSR) != 0 ||
        ::lstat(privatePath.constData(), &info) != 0 || ::listen(placed.fd, SOMAXCONN) != 0 ||
        ::rename(privatePath.constData(), targetPath.constData()) != 0) {
        const int saved = errno;
        ::unlink(privatePath.constData());
        errno = saved;
        return fail();
    }
    placed.device = info.st_dev;
    placed.inode = info.st_ino;
    return placed;
}

} // namespace

QString NorvelIpc::dropboxAppKey() {
    const QString builtIn = QString::fromLatin1(defaultDropboxAppKey);
    const QString key =
        QSettings(QStringLiteral("norvel"), QStringLiteral("norvel")).value(dropboxAppKeySetting, builtIn).toString();
    // Only what a URL scheme may hold after "db-": anything else would change what gets registered.
    const bool wellFormed = !key.isEmpty() && std::all_of(key.begin(), key.end(), [](QChar c) {
        return (c >= QLatin1Char('a') && c <= QLatin1Char('z')) || (c >= QLatin1Char('0') && c <= QLatin1Char('9'));
    });
    return wellFormed ? key : builtIn;
}

QString NorvelIpc::signInPrefix() {
    return QStringLiteral("db-%1:").arg(dropboxAppKey());
}

NorvelIpc::NorvelIpc(QObject* parent) : QObject(parent) {
    s_instance = this;
}

NorvelIpc::~NorvelIpc() {
    if (server) {
        const bool ours = stillOwnsSocketPath();
        server->close();
        if (ours)
            QLocalServer::removeServer(socketPath());
    }
    if (s_instance == this)
        s_instance = nullptr;
}

QString NorvelIpc::runtimeFolder() {
    return runtimeFolderIn(QStringLiteral("/run/user"), QStringLiteral("/tmp"));
}

QString NorvelIpc::runtimeFolderIn(const QString& sessionFoldersRoot, const QString& temporaryRoot) {
    const QString fromSession = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!fromSession.isEmpty())
        return fromSession;
    // Launched from su, a remote shell or a job: where the desktop's session keeps the same folder.
    const QString uid = QString::number(::geteuid());
    const QString sessionFolder = sessionFoldersRoot + QLatin1Char('/') + uid;
    if (isOwnPrivateFolder(sessionFolder))
        return sessionFolder;
    // No session of this user's keeps one: a folder every such launch agrees on, so /tmp itself
    // rather than TMPDIR, which a session may set to a folder of its own.
    const QString ownFolder = temporaryRoot + QStringLiteral("/norvel-") + uid;
    ::mkdir(QFile::encodeName(ownFolder).constData(), 0700);
    return isOwnPrivateFolder(ownFolder) ? ownFolder : QString();
}

QString NorvelIpc::socketPath() {
    const QString folder = runtimeFolder();
    return (folder.isEmpty() ? QDir::tempPath() : folder) + QStringLiteral("/norvel.sock");
}

int NorvelIpc::send(const QByteArray& payload) {
    QLocalSocket socket;
    socket.connectToServer(socketPath(), QIODevice::ReadWrite);
    if (!socket.waitForConnected(kConnectTimeoutMs))
        return -1;
    if (!peerIsSameUser(socket.socketDescriptor())) {
        socket.abort();
        return -1;
    }
    socket.write(payload);
    socket.flush();
    socket.waitForBytesWritten(kWriteTimeoutMs);
    socket.disconnectFromServer();
    if (socket.state() != QLocalSocket::UnconnectedState)
        socket.waitForDisconnected(kDisconnectTimeoutMs);
    return 0;
}

namespace {

QString requestIn(const QStringList& args, const QString& prefix) {
    QString payload;

    const qsizetype callbackFlag = args.indexOf(QStringLiteral("--dropbox-callback"));
    if (callbackFlag >= 0 && callbackFlag + 1 < args.size() && args.at(callbackFlag + 1).startsWith(prefix))
        payload = args.at(callbackFlag + 1);
    for (qsizetype i = 1; payload.isEmpty() && i < args.size(); ++i) {
        if (args.at(i).startsWith(prefix))
            payload = args.at(i);
    }
    if (payload.isEmpty()) {
        if (args.contains(QStringLiteral("--journal")))
            payload = kJournalRequest;
        else if (args.contains(QStringLiteral("--settings")))
            payload = kSettingsRequest;
        else if (args.contains(QStringLiteral("--quit")))
            payload = kQuitRequest;
    }
    return payload;
}

} // namespace

QString NorvelIpc::requestOf(const QStringList& args) {
    return requestIn(args, signInPrefix());
}

int NorvelIpc::maybeForwardAndExit(const QStringList& args) {
    const QString prefix = signInPrefix();
    const QString payload = requestIn(args, prefix);
    if (payload.isEmpty())
        return -1;

    if (send(payload.toUtf8()) == 0)
        return 0;
    if (payload == kQuitRequest)
        return 0;
    if (payload.startsWith(prefix)) {
        qWarning("norvel: no running instance to receive Dropbox callback");
        return 1;
    }
    return -1;
}

QString NorvelIpc::lockPath() {
    const QString folder = runtimeFolder();
    if (!folder.isEmpty())
        return folder + QStringLiteral("/norvel.lock");
    // The temporary directory is everyone's: a name of this user's own.
    return QDir::tempPath() + QStringLiteral("/norvel-%1.lock").arg(::geteuid());
}

NorvelIpc::Claim NorvelIpc::claim() {
    if (claimedLock >= 0)
        return Claim::taken;
    const int fd = ::open(QFile::encodeName(lockPath()).constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return Claim::unavailable;
    // Another user's file would let that user hold our programs back.
    struct stat info {};
    if (::fstat(fd, &info) != 0 || info.st_uid != ::geteuid() || !S_ISREG(info.st_mode)) {
        ::close(fd);
        return Claim::unavailable;
    }
    int locked;
    do
        locked = ::flock(fd, LOCK_EX | LOCK_NB);
    while (locked != 0 && errno == EINTR);
    if (locked != 0) {
        const bool held = errno == EWOULDBLOCK;
        ::close(fd);
        return held ? Claim::heldByAnother : Claim::unavailable;
    }
    claimedLock = fd;
    return Claim::taken;
}

void NorvelIpc::releaseClaim() {
    if (claimedLock >= 0)
        ::close(std::exchange(claimedLock, -1));
}

QString NorvelIpc::alreadyRunningText(bool english) {
    return english ? QStringLiteral("Norvel is already running, but it does not answer (is the drive of its "
                                    "journals' folder hanging?). Nothing was opened; once it answers, open it "
                                    "from its tray icon.")
                   : QStringLiteral("诺维日记已在运行，但没有应答（日记本的文件夹所在的磁盘是否卡住了？）。"
                                    "没有打开任何窗口；它应答后，请从托盘图标打开。");
}

int NorvelIpc::claimOrForward(const QStringList& args) {
    QString payload = requestOf(args);
    if (payload.isEmpty())
        payload = kJournalRequest;
    const QDeadlineTimer deadline(kHolderReachedWithinMs);
    for (;;) {
        if (claim() != Claim::heldByAnother)
            return -1;
        if (send(payload.toUtf8()) == 0)
            return 0;
        if (deadline.hasExpired())
            break;
        QThread::msleep(kHolderTriedEveryMs);
    }
    // Read from the settings file, outside the data folder: nothing here waits for its drive.
    const bool english = AppSettings::normalizeLanguage(
                             QSettings(AppSettings::organizationName, AppSettings::applicationName)
                                 .value(AppSettings::languageKey)
                                 .toString()) == QStringLiteral("en");
    const QByteArray said = "norvel: " + alreadyRunningText(english).toLocal8Bit() + "\n";
    std::fwrite(said.constData(), 1, size_t(said.size()), stderr);
    std::fflush(stderr);
    return 1;
}

void NorvelIpc::listen() {
    const QString path = socketPath();
    server = new QLocalServer(this);

    const PlacedSocket placed = placeListeningSocket(path);
    QString error = placed.error;
    if (placed.fd >= 0) {
        placedSocket = true;
        socketDevice = placed.device;
        socketInode = placed.inode;
        if (!server->listen(placed.fd)) {
            error = server->errorString();
            ::close(placed.fd);
            if (stillOwnsSocketPath())
                QLocalServer::removeServer(path);
            placedSocket = false;
        }
    }
    if (!placedSocket) {
        qWarning("norvel: cannot listen on %s (%s)", path.toLocal8Bit().constData(),
                 error.toLocal8Bit().constData());
        return;
    }

    connect(server, &QLocalServer::newConnection, this, &NorvelIpc::acceptConnections);
    writeCurrentExecutable();
}

void NorvelIpc::dataFolderFound() {
    if (placedSocket)
        writeCurrentExecutable();
}

bool NorvelIpc::stillOwnsSocketPath() const {
    if (!placedSocket)
        return false;
    struct stat info {};
    if (::lstat(QFile::encodeName(socketPath()).constData(), &info) != 0)
        return false;
    return S_ISSOCK(info.st_mode) && info.st_dev == socketDevice && info.st_ino == socketInode;
}

void NorvelIpc::acceptConnections() {
    while (QLocalSocket* socket = server->nextPendingConnection()) {
        // Owned by the socket's handlers, so it lives exactly as long as the socket's connections.
        auto state = std::make_shared<ConnectionState>();

        auto append = [socket, state] {
            if (state->handled)
                return;
            state->bytes += socket->readAll();
            if (state->bytes.size() > kMaxPayloadBytes) {
                state->handled = true;
                state->bytes.clear();
                socket->abort();
                socket->deleteLater();
            }
        };
        auto finish = [this, socket, state, append] {
            if (state->handled)
                return;
            append();
            if (state->handled)
                return;
            state->handled = true;
            const QByteArray payload = std::exchange(state->bytes, {});
            socket->deleteLater();
            handlePayload(payload);
        };

        connect(socket, &QLocalSocket::readyRead, socket, append);
        connect(socket, &QLocalSocket::disconnected, socket, finish);
        append();
        if (socket->state() == QLocalSocket::UnconnectedState)
            finish();
    }
}

void NorvelIpc::handlePayload(const QByteArray& payload) {
    const QString text = QString::fromUtf8(payload).trimmed();
    if (text.isEmpty())
        return;
    if (text == kJournalRequest)
        emit openJournalRequested();
    else if (text == kSettingsRequest)
        emit openSettingsRequested();
    else if (text == kQuitRequest)
        emit quitRequested();
    else if (text.startsWith(kCallbackRequest))
        emit dropboxCallback(QUrl(text.mid(kCallbackRequest.size()).trimmed()));
    else if (text.startsWith(signInPrefix()))
        emit dropboxCallback(QUrl(text));
}

void NorvelIpc::writeCurrentExecutable() {
    // Best effort, and nobody waits for it: a thread of its own, which a drive that never answers
    // keeps for ever, holding nothing of the program's.
    std::thread([dataFolder = DataFolder(DataFolder::defaultFolder()),
                 bytes = QCoreApplication::applicationFilePath().toUtf8() + "\n"] {
        dataFolder.writeFile(QStringLiteral("current-executable"), bytes);
    }).detach();
}
