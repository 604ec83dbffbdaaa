#pragma once

#include <QPoint>
#include <QString>
#include <QtGlobal>

struct xcb_connection_t;

// Keys and clicks delivered to another process's window, as a person at the keyboard would send them
// (as synthetic events, so no input extension is needed).
class X11Input {
  public:
    X11Input();
    ~X11Input();
    X11Input(const X11Input&) = delete;
    X11Input& operator=(const X11Input&) = delete;

    bool isOpen() const { return connection != nullptr; }
    // Printable ASCII (a shifted character sent with Shift held, as the keyboard map has it).
    bool type(quint32 window, const QString& text) const;
    // One key by its keysym (XK_Return is 0xff0d), with modifier bits of the core protocol
    // (4 is Control).
    bool key(quint32 window, quint32 keysym, quint16 state = 0) const;
    // A click at a point of the window, the left button's unless another is named (3: the right).
    void click(quint32 window, QPoint at, quint8 button = 1) const;

  private:
    // The key bearing `keysym`; when `shifted` is given, a key bearing it shifted too (and whether).
    quint8 keycodeOf(quint32 keysym, bool* shifted = nullptr) const;
    void focus(quint32 window) const;
    void send(quint32 window, quint8 type, quint8 detail, quint16 state, QPoint at) const;

    quint32 root = 0; // before the connection, which fills it
    xcb_connection_t* connection = nullptr;
};
