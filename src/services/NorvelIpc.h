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

    // XDG_RUNTIME_DIR/norvel.sock, else the same name in the temporary directory.
    static QString socketPath();
    // 0 when a same-user primary took the connection, -1 when none could be reached.
    static int send(const QByteArray& payload);
    // An exit status (0 or 1) when this launch is done, or -1 to start as the primary.
    static int maybeForwardAndExit(const QStringList& args);

    // Takes the socket path over (from a stale file or an earlier primary) and starts accepting.
    void listen();
    void handlePayload(const QByteArray& payload);

    // Whether the data folder is the one the journals are in: while their drive is away it may be a
    // bare mount point, and the current-executable file waits for the drive rather than land there.
    void setDataFolderReady(bool ready);

  signals:
    void openJournalRequested();
    void openSettingsRequested();
    void quitRequested();
    void dropboxCallback(const QUrl& url);

  private:
    void acceptConnections();
    void writeCurrentExecutable();
    bool dataFolderReady = true;
    bool stillOwnsSocketPath() const;

    QLocalServer* server = nullptr;
    // Identity of the socket file this instance put in place, so that shut-down removes it only
    // while no later primary has replaced it.
    bool placedSocket = false;
    dev_t socketDevice = 0;
    ino_t socketInode = 0;
};
