#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <sys/types.h>

class QLocalServer;

// The single-instance channel: a later launch hands its one request to the running primary over a
// local socket; the primary turns each request into a signal.
class NorvelIpc : public QObject {
    Q_OBJECT

  public:
    // The Dropbox app key; its redirect scheme "db-<key>" marks a sign-in callback.
    // The Dropbox app the program signs in to: a setting, with the program's own app as default.
    // Its key also names the sign-in URL scheme.
    static inline const QString dropboxAppKeySetting = QStringLiteral("norvel.sync.dropboxAppKey");
    static constexpr const char* defaultDropboxAppKey = "t4vqk7mzr2xw8bn";
    static QString dropboxAppKey();
    static QString signInPrefix();

    // The primary's channel object, if one exists; the sign-in session waits on its callback signal.
    static NorvelIpc* s_instance;

    explicit NorvelIpc(QObject* parent = nullptr);
    ~NorvelIpc() override;

    // Where the socket and the lock lie, so that every launch of this user meets the one program
    // whatever its session holds: XDG_RUNTIME_DIR when set; else the folder the desktop's session
    // keeps for this user, /run/user/<uid>, when it is this user's alone; else a folder of this user's
    // alone in /tmp, made when missing. Empty when none of them is.
    static QString runtimeFolder();
    // The same with the roots of those two folders given.
    static QString runtimeFolderIn(const QString& sessionFoldersRoot, const QString& temporaryRoot);
    // norvel.sock in the runtime folder; with none, the same name in the temporary directory.
    static QString socketPath();
    // 0 when a same-user primary took the connection, -1 when none could be reached.
    static int send(const QByteArray& payload);
    // The one request the launch's arguments carry, as the channel sends it; empty when they carry none.
    static QString requestOf(const QStringList& args);
    // An exit status (0 or 1) when this launch is done, or -1 to start as the primary.
    static int maybeForwardAndExit(const QStringList& args);

    // One program per journal set: the primary holds a lock beside the socket for its whole run, taken
    // before anything touches the data folder, so that a launch meeting a primary that cannot take
    // its request (its listening not begun, or given up at its quit) never starts a second one.
    // norvel.lock in the runtime folder; with none, norvel-<uid>.lock in the temporary directory.
    static QString lockPath();
    enum class Claim { taken, heldByAnother, unavailable };
    // Takes the lock for the rest of the process's life, unless another process holds it. Unavailable
    // when no lock can be had there at all: then the start goes on as it did before there was one.
    static Claim claim();
    // Gives the lock up (a test's process that goes on).
    static void releaseClaim();
    // Run after maybeForwardAndExit: -1 when this launch is the primary (the lock taken), else an exit
    // status. A launch that finds the lock held hands its request (a plain launch: "journal") to that
    // program, trying for a moment as it may be about to listen or to end; if it cannot, it says so on
    // standard error, in the trader's language, and opens nothing.
    static int claimOrForward(const QStringList& args);
    // What such a launch says.
    static QString alreadyRunningText(bool english);

    // Takes the socket path over (from a stale file or an earlier primary) and starts accepting.
    void listen();
    void handlePayload(const QByteArray& payload);

    // The journals have been found in the data folder (their drive is back): the current-executable
    // file is written, if it could not be before.
    void dataFolderFound();

  signals:
    void openJournalRequested();
    void openSettingsRequested();
    void quitRequested();
    void dropboxCallback(const QUrl& url);

  private:
    void acceptConnections();
    // On a thread of its own, the data folder's drive may hang; never on a bare mount point.
    void writeCurrentExecutable();
    bool stillOwnsSocketPath() const;

    QLocalServer* server = nullptr;
    // Identity of the socket file this instance put in place, so that shut-down removes it only
    // while no later primary has replaced it.
    bool placedSocket = false;
    dev_t socketDevice = 0;
    ino_t socketInode = 0;
};
