#pragma once

#include <QString>
#include <QUrl>

#include <chrono>
#include <functional>

// The browser side of the Dropbox sign-in: the program registers itself as the handler of its
// redirect scheme, sends the user to Dropbox's authorize page and waits for the redirect, which a
// second launch of the program forwards over the single-instance socket. No state between calls.
namespace DropboxAuthSession {

struct Options {
    // Opens the authorize page; the desktop's default browser unless a test captures the URL.
    std::function<bool(const QUrl&)> openBrowser;
    std::chrono::milliseconds callbackWait{300000};
    std::chrono::milliseconds commandWait{3000};
    // The program the desktop entry starts; empty means this program.
    QString programPath;
};

// The scheme of the program's built-in Dropbox app.
QString defaultScheme();

// Whether the text can stand in the desktop entry and the xdg-mime call as a URL scheme.
bool isValidScheme(const QString& scheme);

// The text of "norvel.desktop" for a program path and a redirect scheme.
QString desktopEntry(const QString& programPath, const QString& scheme);

// Writes the desktop entry and makes it the handler of the scheme; reports no failure.
void ensureMimeDefault(const QString& scheme = defaultScheme(), const Options& options = {});

// Registers the scheme, opens the authorize page and returns the first redirect URL delivered to
// this process's single-instance server. Must run on that server's thread; processes all events
// while it waits. Throws norvel::SyncBackendError.
QUrl run(const QUrl& authorizeUrl, const QString& scheme, const Options& options = {});

} // namespace DropboxAuthSession
