/*
 * Sends key and button events to a window through xcb as a press followed by a release. A call
 * finds the keycode where it needs one, puts the focus on the window, then sends both events. The
 * connection and the root window are set once in the constructor and shared from then on. The
 * public senders check the connection first, because the private helpers use it unchecked.
 */
#include "X11Input.h"
#include "X11Windows.h"

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <memory>

X11Input::X11Input() : connection(connectToDisplay(root)) {}

X11Input::~X11Input() {
    if (connection)
        xcb_disconnect(connection);
}

// Fetches the keyboard map from the server on each call and searches it. The result 0 means that
// no key was found, which is unambiguous since X keycodes start at 8.
quint8 X11Input::keycodeOf(quint32 keysym, bool* shifted) const {
    const xcb_setup_t* setup = xcb_get_setup(connection);
    // Both ends are included: keycodes 8 to 255 make 248 keys, which still fits the quint8 of the
    // request.
    const int count = setup->max_keycode - setup->min_keycode + 1;
    std::unique_ptr<xcb_get_keyboard_mapping_reply_t, decltype(&std::free)> mapping(
        xcb_get_keyboard_mapping_reply(
            connection, xcb_get_keyboard_mapping(connection, setup->min_keycode, quint8(count)), nullptr),
        &std::free);
    if (!mapping)
        return 0;
    const xcb_keysym_t* keysyms = xcb_get_keyboard_mapping_keysyms(mapping.get());
    const int perKeycode = mapping->keysyms_per_keycode;
    // The unshifted symbol first; the shifted one only when asked whether a key is shifted.
    for (const int column : {0, 1}) {
        if (column >= perKeycode || (column == 1 && !shifted))
            break;
        // The map is one flat array with perKeycode symbols for each key: with 7 per key, the
        // shifted symbol of the third key (i = 2) is at 2 * 7 + 1 = 15.
        for (int i = 0; i < count; ++i)
            if (keysyms[i * perKeycode + column] == keysym) {
                if (shifted)
                    *shifted = column == 1;
                return quint8(setup->min_keycode + i);
            }
    }
    return 0;
}

void X11Input::send(quint32 window, quint8 type, quint8 detail, quint16 state, QPoint at) const {
    // Key and button events share one layout.
    xcb_key_press_event_t event;
    std::memset(&event, 0, sizeof event);
    event.response_type = type;
    event.detail = detail;
    event.time = XCB_CURRENT_TIME;
    event.root = root;
    event.event = window;
    event.child = XCB_NONE;
    event.event_x = qint16(at.x());
    event.event_y = qint16(at.y());
    event.root_x = qint16(at.x());
    event.root_y = qint16(at.y());
    event.state = state;
    event.same_screen = 1;
    // The server delivers the event to clients that selected this mask on the window. A type other
    // than the three named here is taken as a button release.
    const quint32 mask = type == XCB_KEY_PRESS     ? XCB_EVENT_MASK_KEY_PRESS
                         : type == XCB_KEY_RELEASE ? XCB_EVENT_MASK_KEY_RELEASE
                         : type == XCB_BUTTON_PRESS ? XCB_EVENT_MASK_BUTTON_PRESS
                                                    : XCB_EVENT_MASK_BUTTON_RELEASE;
    xcb_send_event(connection, 0, window, mask, reinterpret_cast<const char*>(&event));
    // No reply is awaited, so without the flush the event could stay in xcb's output buffer.
    xcb_flush(connection);
}

void X11Input::focus(quint32 window) const {
    // Tests running beside this one open windows on the same display and take the focus, and Qt
    // Quick hands keys only to the active window: each event first gives the focus back.
    xcb_set_input_focus(connection, XCB_INPUT_FOCUS_POINTER_ROOT, window, XCB_CURRENT_TIME);
}

bool X11Input::key(quint32 window, quint32 keysym, quint16 state) const {
    if (!connection)
        return false;
    // Only unshifted symbols are searched here, so a keysym found just in the shifted column
    // returns false.
    const quint8 keycode = keycodeOf(keysym);
    if (keycode == 0)
        return false;
    focus(window);
    send(window, XCB_KEY_PRESS, keycode, state, {});
    send(window, XCB_KEY_RELEASE, keycode, state, {});
    return true;
}

bool X11Input::type(quint32 window, const QString& text) const {
    if (!connection)
        return false;
    for (const QChar c : text) {
        bool shifted = false;
        // For printable ASCII the keysym equals the character code: 'a' is 0x61 in both.
        const quint8 keycode = keycodeOf(c.unicode(), &shifted);
        // Characters before the one without a key have already been sent by now.
        if (keycode == 0)
            return false;
        const quint16 state = shifted ? XCB_MOD_MASK_SHIFT : 0;
        focus(window);
        send(window, XCB_KEY_PRESS, keycode, state, {});
        send(window, XCB_KEY_RELEASE, keycode, state, {});
    }
    return true;
}

void X11Input::click(quint32 window, QPoint at, quint8 button) const {
    if (!connection)
        return;
    focus(window);
    send(window, XCB_BUTTON_PRESS, button, 0, at);
    // The state tells which buttons were down just before the event, so the release carries its
    // own button: button 3 gives 256 << 2 = 1024. The shift needs a button of at least 1.
    send(window, XCB_BUTTON_RELEASE, button, quint16(XCB_BUTTON_MASK_1 << (button - 1)), at);
}
