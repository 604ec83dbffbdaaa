#pragma once

#include <QImage>
#include <QRect>
#include <QSize>
#include <QString>
#include <QtGlobal>

#include <optional>
#include <vector>

struct xcb_connection_t;

// A connection to the test's X display and its root window; null without a display.
xcb_connection_t* connectToDisplay(quint32& root);

// The top-level windows on the X display as the user sees them: title and whether they are shown.
// Lets a test look at another process's windows and close them as a window manager would.
class X11Windows {
  public:
    struct Window {
        quint32 id = 0;
        QString title;
        bool viewable = false;
        QRect geometry;
    };

    X11Windows();
    ~X11Windows();
    X11Windows(const X11Windows&) = delete;
    X11Windows& operator=(const X11Windows&) = delete;

    bool isOpen() const { return connection != nullptr; }
    QSize screenSize() const;
    // The top-level windows of one process (by the _NET_WM_PID Qt puts on each).
    std::vector<Window> windowsOf(qint64 pid) const;
    // The shown window of that title (the panel and the journal window share theirs).
    std::optional<Window> findShown(qint64 pid, const QString& title) const;
    bool isShown(qint64 pid, const QString& title) const { return findShown(pid, title).has_value(); }
    // What a window manager sends when the user clicks the close button.
    void requestClose(quint32 window) const;
    // What a part of a window shows now (null if it cannot be read): other windows over it show
    // too, so a test that reads it has a screen of its own.
    QImage grab(quint32 window, const QRect& area) const;

  private:
    quint32 atom(const char* name) const;

    quint32 root = 0; // before the connection, which fills it
    xcb_connection_t* connection = nullptr;
};
