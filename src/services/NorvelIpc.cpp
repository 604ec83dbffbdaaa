#include "services/NorvelIpc.h"

#include "services/AppSettings.h"
#include "services/DataFolder.h"

#include "core/JournalPaths.h"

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
#include <cstdlib>
#include <cstring>
#include <memory>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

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

// The locks the primary holds; released only by the process's end.
std::vector<int> claimedLocks;
// Why the config folder's lock could not be had: an errno, or 0 when the file in its place is not
// this user's own.
int claimFailure = 0;

const QString kJournalRequest = QStringLiteral("journal");
const QString kSettingsRequest = QStringLiteral("settings");
const QString kQuitRequest = QStringLiteral("quit");
const QString kCallbackRequest = QStringLiteral("callback ");

struct ConnectionState {
    QByteArray bytes;
    bool handled = false;
};

// Only a primary run by this user may receive our requests, wherever the path named leads.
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

// A socket's path fits its address, with room for the terminating zero.
bool fitsAnAddress(const QString& path) {
    return QFile::encodeName(path).size() < qsizetype(sizeof(sockaddr_un::sun_path));
}

const QString kSocketName = QStringLiteral("/norvel.sock");
const QString kLockName = QStringLiteral("/norvel.lock");
const QString kNameFile = QStringLiteral("/listening-at");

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

// The socket path a name file holds; empty when it holds none.
QString socketNamedIn(const QString& file) {
    const int fd = ::open(QFile::encodeName(file).constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0)
        return {};
    char bytes[1024];
    ssize_t got;
    do
        got = ::read(fd, bytes, sizeof bytes);
    while (got < 0 && errno == EINTR);
    ::close(fd);
    // One absolute path and a line feed, written whole.
    if (got < 2 || size_t(got) == sizeof bytes || bytes[0] != '/' || bytes[got - 1] != '\n')
        return {};
    return QFile::decodeName(QByteArray(bytes, got - 1));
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
        if (ours) {
            QLocalServer::removeServer(placedPath);
            // Named no more, unless a later primary named its own meanwhile.
            if (!namedIn.isEmpty() && socketNamedIn(namedIn) == placedPath)
                ::unlink(QFile::encodeName(namedIn).constData());
        }
        if (!madeFolder.isEmpty())
            ::rmdir(QFile::encodeName(madeFolder).constData());
    }
    if (s_instance == this)
        s_instance = nullptr;
}

QString NorvelIpc::ownFolder() {
    return QFile::decodeName(
        (norvel::xdgBaseFolder("XDG_CONFIG_HOME", ".config") / "norvel").string().c_str());
}

QString NorvelIpc::stateFolder() {
    return QFile::decodeName(
        (norvel::xdgBaseFolder("XDG_STATE_HOME", std::filesystem::path(".local") / "state") / "norvel").string().c_str());
}

QString NorvelIpc::runtimeFolder() {
    return runtimeFolderIn(QStringLiteral("/run/user"));
}

QString NorvelIpc::runtimeFolderIn(const QString& sessionFoldersRoot) {
    const QString fromSession = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (fromSession.startsWith(QLatin1Char('/')) && isOwnPrivateFolder(fromSession))
        return fromSession;
    // Launched from su, a remote shell or a job: where the desktop's session keeps the same folder.
    const QString sessionFolder = sessionFoldersRoot + QLatin1Char('/') + QString::number(::geteuid());
    return isOwnPrivateFolder(sessionFolder) ? sessionFolder : QString();
}

QString NorvelIpc::listeningAtPath() {
    return ownFolder() + kNameFile;
}


QString NorvelIpc::socketPath() {
    QString named = socketNamedIn(listeningAtPath());
    return named.isEmpty() ? socketNamedIn(stateFolder() + kNameFile) : named;
}

QStringList NorvelIpc::socketPaths() {
    QStringList paths;
    for (const QString& path : {socketNamedIn(listeningAtPath()), socketNamedIn(stateFolder() + kNameFile),
                                runtimeFolder().isEmpty() ? QString() : runtimeFolder() + kSocketName})
        if (!path.isEmpty() && !paths.contains(path))
            paths.append(path);
    return paths;
}

int NorvelIpc::send(const QByteArray& payload) {
    for (const QString& path : socketPaths())
        if (sendTo(path, payload) == 0)
            return 0;
    return -1;
}

int NorvelIpc::sendTo(const QString& path, const QByteArray& payload) {
    QLocalSocket socket;
    socket.connectToServer(path, QIODevice::ReadWrite);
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

// Every sign-in prefix begins with "db-": a launch none of whose arguments does carries no sign-in,
// and its start reads no settings before it claims the journals.
QString signInPrefixFor(const QStringList& args) {
    const bool mayCarryOne = std::any_of(args.begin(), args.end(),
                                         [](const QString& arg) { return arg.startsWith(QLatin1String("db-")); });
    return mayCarryOne ? NorvelIpc::signInPrefix()
                       : QStringLiteral("db-%1:").arg(QLatin1String(NorvelIpc::defaultDropboxAppKey));
}

} // namespace

QString NorvelIpc::requestOf(const QStringList& args) {
    return requestIn(args, signInPrefixFor(args));
}

int NorvelIpc::maybeForwardAndExit(const QStringList& args) {
    const QString prefix = signInPrefixFor(args);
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
    return ownFolder() + kLockName;
}

namespace {

enum class LockTaken { taken, held, unavailable };

// Takes the lock in one folder of Norvel's own, made when missing; `failure` says why it is
// unavailable. One that went read-only is still locked through the file an earlier start made.
LockTaken takeLock(const QString& folder, int& fd, int& failure) {
    std::error_code ignored;
    std::filesystem::create_directories(QFile::encodeName(folder).constData(), ignored);
    const QByteArray path = QFile::encodeName(folder + kLockName);
    fd = ::open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        failure = errno;
        fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
        if (fd < 0)
            return LockTaken::unavailable;
    }
    // Another user's file would let that user hold our programs back.
    struct stat info {};
    if (::fstat(fd, &info) != 0 || info.st_uid != ::geteuid() || !S_ISREG(info.st_mode)) {
        ::close(std::exchange(fd, -1));
        failure = 0;
        return LockTaken::unavailable;
    }
    int locked;
    do
        locked = ::flock(fd, LOCK_EX | LOCK_NB);
    while (locked != 0 && errno == EINTR);
    if (locked != 0) {
        failure = errno;
        ::close(std::exchange(fd, -1));
        return failure == EWOULDBLOCK ? LockTaken::held : LockTaken::unavailable;
    }
    return LockTaken::taken;
}

} // namespace

NorvelIpc::Claim NorvelIpc::claim() {
    if (!claimedLocks.empty())
        return Claim::taken;
    // Each lock that can be had is taken, and one held elsewhere defers to its holder: a config folder
    // that goes read-only or takes writes again between two starts never makes two programs.
    std::vector<int> taken;
    const QString folders[] = {ownFolder(), stateFolder()};
    for (const QString& folder : folders) {
        int fd = -1;
        int failure = 0;
        const LockTaken outcome = takeLock(folder, fd, failure);
        if (folder == folders[0])
            claimFailure = failure;
        if (outcome == LockTaken::held) {
            for (const int other : taken)
                ::close(other);
            return Claim::heldByAnother;
        }
        if (outcome == LockTaken::taken)
            taken.push_back(fd);
    }
    if (taken.empty())
        return Claim::unavailable;
    claimedLocks = std::move(taken);
    return Claim::taken;
}

QString NorvelIpc::claimRefusal(bool english) {
    if (claimFailure != 0)
        return QString::fromLocal8Bit(std::strerror(claimFailure));
    return english ? QStringLiteral("it is not a file of this user's own")
                   : QStringLiteral("它不是本用户自己的文件");
}

void NorvelIpc::releaseClaim() {
    for (const int fd : std::exchange(claimedLocks, {}))
        ::close(fd);
}

QString NorvelIpc::alreadyRunningText(bool english) {
    return english ? QStringLiteral("Norvel is already running, but it does not answer (is the drive of its "
                                    "journals' folder hanging?). Nothing was opened; once it answers, open it "
                                    "from its tray icon.")
                   : QStringLiteral("诺维日记已在运行，但没有应答（日记本的文件夹所在的磁盘是否卡住了？）。"
                                    "没有打开任何窗口；它应答后，请从托盘图标打开。");
}

QString NorvelIpc::lockRefusedText(bool english) {
    return english ? QStringLiteral("Norvel cannot take its lock %1 (%2), so it cannot be sure that no other "
                                    "Norvel writes the same journals. Nothing was opened.")
                         .arg(lockPath(), claimRefusal(true))
                   : QStringLiteral("诺维日记无法取得它的锁 %1（%2），无法确定没有另一个诺维日记在写同一套日记本。"
                                    "没有打开任何窗口。")
                         .arg(lockPath(), claimRefusal(false));
}

int NorvelIpc::claimOrForward(const QStringList& args) {
    QString payload = requestOf(args);
    if (payload.isEmpty())
        payload = kJournalRequest;
    const QDeadlineTimer deadline(kHolderReachedWithinMs);
    Claim claimed;
    for (;;) {
        claimed = claim();
        if (claimed != Claim::heldByAnother)
            break;
        if (send(payload.toUtf8()) == 0)
            return 0;
        if (deadline.hasExpired())
            break;
        QThread::msleep(kHolderTriedEveryMs);
    }
    if (claimed == Claim::taken)
        return -1;
    // Read from the settings file, outside the data folder: nothing here waits for its drive.
    const bool english = AppSettings::normalizeLanguage(
                             QSettings(AppSettings::organizationName, AppSettings::applicationName)
                                 .value(AppSettings::languageKey)
                                 .toString()) == QStringLiteral("en");
    const QString text = claimed == Claim::heldByAnother ? alreadyRunningText(english) : lockRefusedText(english);
    const QByteArray said = "norvel: " + text.toLocal8Bit() + "\n";
    std::fwrite(said.constData(), 1, size_t(said.size()), stderr);
    std::fflush(stderr);
    return 1;
}

namespace {

// Names the socket path in the file, whole: written beside it under a name of its own, then renamed
// over it. A launch reads either the old name or the new one. Empty when written, else why not.
QString nameSocket(const QString& file, const QString& socketPath) {
    QByteArray staged = QFile::encodeName(file) + ".XXXXXX";
    const int fd = ::mkostemp(staged.data(), O_CLOEXEC);
    if (fd < 0)
        return QString::fromLocal8Bit(std::strerror(errno));
    const QByteArray line = QFile::encodeName(socketPath) + '\n';
    const bool written = ::write(fd, line.constData(), size_t(line.size())) == line.size();
    const int saved = errno;
    if (::close(fd) == 0 && written && ::rename(staged.constData(), QFile::encodeName(file).constData()) == 0)
        return {};
    const QString error = QString::fromLocal8Bit(std::strerror(written ? errno : saved));
    ::unlink(staged.constData());
    return error;
}

} // namespace

void NorvelIpc::listen() {
    server = new QLocalServer(this);
    std::error_code ignored;

    QString path;
    QString error = QStringLiteral("no folder of this user's own takes it");
    if (const QString runtime = runtimeFolder(); !runtime.isEmpty() && fitsAnAddress(runtime + kSocketName))
        path = runtime + kSocketName;
    for (const QString& folder : {ownFolder(), stateFolder()}) {
        const QString own = folder + QStringLiteral("/sockets");
        if (!path.isEmpty() || !fitsAnAddress(own + kSocketName))
            continue;
        std::filesystem::create_directories(QFile::encodeName(folder).constData(), ignored);
        ::mkdir(QFile::encodeName(own).constData(), 0700);
        if (isOwnPrivateFolder(own))
            path = own + kSocketName;
    }
    // A home folder whose path is too long for an address: a folder of this run's own, which
    // mkdtemp makes under a name nobody could hold beforehand.
    for (const QString& temporary : {QDir::tempPath(), QStringLiteral("/tmp")}) {
        QByteArray folder = QFile::encodeName(temporary + QStringLiteral("/norvel-XXXXXX"));
        if (!path.isEmpty() || !fitsAnAddress(QFile::decodeName(folder) + kSocketName))
            continue;
        if (::mkdtemp(folder.data())) {
            madeFolder = QFile::decodeName(folder);
            path = madeFolder + kSocketName;
        } else {
            error = QString::fromLocal8Bit(std::strerror(errno));
        }
    }

    if (!path.isEmpty()) {
        const PlacedSocket placed = placeListeningSocket(path);
        error = placed.error;
        if (placed.fd >= 0) {
            placedSocket = true;
            placedPath = path;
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
    }
    if (!placedSocket) {
        qWarning("norvel: cannot listen on %s (%s)", path.toLocal8Bit().constData(),
                 error.toLocal8Bit().constData());
        return;
    }
    // In the config folder; where that takes no file, in the state folder, which launches read next.
    QString unnamed;
    for (const QString& folder : {ownFolder(), stateFolder()}) {
        if (!namedIn.isEmpty())
            break;
        std::filesystem::create_directories(QFile::encodeName(folder).constData(), ignored);
        const QString failure = nameSocket(folder + kNameFile, path);
        if (failure.isEmpty())
            namedIn = folder + kNameFile;
        else if (unnamed.isEmpty())
            unnamed = failure;
    }
    if (namedIn.isEmpty())
        qWarning("norvel: cannot name where it listens in %s (%s)", listeningAtPath().toLocal8Bit().constData(),
                 unnamed.toLocal8Bit().constData());

    connect(server, &QLocalServer::newConnection, this, &NorvelIpc::acceptConnections);
    // Once the event loop runs: its thread would only vie with the start's own work for the processor.
    QMetaObject::invokeMethod(this, &NorvelIpc::writeCurrentExecutable, Qt::QueuedConnection);
}

void NorvelIpc::dataFolderFound() {
    if (placedSocket)
        writeCurrentExecutable();
}

bool NorvelIpc::stillOwnsSocketPath() const {
    if (!placedSocket)
        return false;
    struct stat info {};
    if (::lstat(QFile::encodeName(placedPath).constData(), &info) != 0)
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
