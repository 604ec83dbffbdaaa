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

    // Norvel's own config folder: XDG_CONFIG_HOME/norvel when that is absolute, else ~/.config/norvel.
    // The lock and the file naming where the running program listens lie there, so that every launch
    // of this user finds them whatever its session holds.
    static QString ownFolder();
    // Norvel's own state folder: XDG_STATE_HOME/norvel when that is absolute, else
    // ~/.local/state/norvel. It takes the lock and the name as well, for when the config folder takes
    // no file.
    static QString stateFolder();
    // The runtime folder when it is this user's own (a folder, not a link, the user's, 0700):
    // XDG_RUNTIME_DIR when set to an absolute path; else where the desktop's session keeps it for this
    // user, /run/user/<uid>. Empty when neither is.
    static QString runtimeFolder();
    // The same with the root of the session's folders given.
    static QString runtimeFolderIn(const QString& sessionFoldersRoot);
    // "listening-at" in the config folder: the socket path the running program listens on, written by
    // it once it listens (in the state folder when the config folder takes no file).
    static QString listeningAtPath();
    // The socket path that file names (else the one in the state folder); empty when none is named.
    static QString socketPath();
    // Where a launch looks for the running program, in order: the names in the config and the state
    // folders, then the runtime folder's norvel.sock.
    static QStringList socketPaths();
    // 0 when a same-user primary took the connection at one of those, -1 when none could be reached.
    static int send(const QByteArray& payload);
    // The one request the launch's arguments carry, as the channel sends it; empty when they carry none.
    static QString requestOf(const QStringList& args);
    // An exit status (0 or 1) when this launch is done, or -1 to start as the primary.
    static int maybeForwardAndExit(const QStringList& args);

    // One program per journal set: the primary holds a lock in its own folders for its whole run, taken
    // before anything touches the data folder, so that a launch meeting a primary that cannot take
    // its request (its listening not begun, or given up at its quit) never starts a second one.
    // norvel.lock in the config folder, and the same in the state folder.
    static QString lockPath();
    enum class Claim { taken, heldByAnother, unavailable };
    // Takes every lock that can be had for the rest of the process's life, unless another process
    // holds one. Unavailable when none can be had (then claimRefusal says why of the config folder's).
    static Claim claim();
    static QString claimRefusal(bool english);
    // Gives the locks up (a test's process that goes on).
    static void releaseClaim();
    // Run after maybeForwardAndExit: -1 when this launch is the primary (the lock taken), else an exit
    // status. A launch that finds the lock held hands its request (a plain launch: "journal") to that
    // program, trying for a moment as it may be about to listen or to end; if it cannot, or if the lock
    // cannot be had at all, it says why on standard error, in the trader's language, and opens nothing.
    static int claimOrForward(const QStringList& args);
    // What such a launch says.
    static QString alreadyRunningText(bool english);
    static QString lockRefusedText(bool english);

    // Puts a socket in place and starts accepting, then names its path in listeningAtPath: in the
    // runtime folder when there is one; else in a private folder in its config (or state) folder; else
    // in a folder made for this run in the temporary directory under a name nobody could take first.
    // Each only where the path fits a socket's address. A socket of an earlier run is taken over.
    void listen();
    // The socket path this primary listens on; empty when it does not.
    QString listeningPath() const { return placedSocket ? placedPath : QString(); }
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
    static int sendTo(const QString& path, const QByteArray& payload);
    void acceptConnections();
    // On a thread of its own, the data folder's drive may hang; never on a bare mount point.
    void writeCurrentExecutable();
    bool stillOwnsSocketPath() const;

    QLocalServer* server = nullptr;
    // Identity of the socket file this instance put in place, so that shut-down removes it only
    // while no later primary has replaced it.
    bool placedSocket = false;
    QString placedPath;
    // The name file this primary wrote; empty when none took it.
    QString namedIn;
    // The folder made for this run in the temporary directory, removed at shut-down; empty when none.
    QString madeFolder;
    dev_t socketDevice = 0;
    ino_t socketInode = 0;
};
