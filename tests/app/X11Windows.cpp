/*
 * Opens the X display and looks at other processes' top-level windows through it. windowsOf walks
 * the children of the root and keeps those whose process id matches, findShown picks from that
 * list by title, and the id found there serves requestClose and grab. Each query waits for its
 * reply before the next one starts. Without a connection the public methods return an empty result
 * or do nothing.
 */
#include "X11Windows.h"

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

// xcb hands over replies allocated with malloc, so they are released with free. A failed request
// gives a null reply, which the callers test for.
template <typename Reply> using ReplyPtr = std::unique_ptr<Reply, decltype(&std::free)>;

template <typename Reply> ReplyPtr<Reply> owned(Reply* reply) {
    return ReplyPtr<Reply>(reply, &std::free);
}

} // namespace

xcb_connection_t* connectToDisplay(quint32& root) {
    if (qEnvironmentVariableIsEmpty("DISPLAY"))
        return nullptr;
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    // xcb_connect returns an object even when it fails, so the error has to be asked for, and the
    // failed connection still has to be released. The caller's root stays as it was.
    if (xcb_connection_has_error(c)) {
        xcb_disconnect(c);
        return nullptr;
    }
    root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    return c;
}

X11Windows::X11Windows() : connection(connectToDisplay(root)) {}

X11Windows::~X11Windows() {
    if (connection)
        xcb_disconnect(connection);
}

QSize X11Windows::screenSize() const {
    if (!connection)
        return {};
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
    return {screen->width_in_pixels, screen->height_in_pixels};
}

// The 0 lets the server create an atom that does not exist yet. The name is sent by its length,
// without the terminating null.
quint32 X11Windows::atom(const char* name) const {
    auto reply = owned(xcb_intern_atom_reply(
        connection, xcb_intern_atom(connection, 0, uint16_t(std::strlen(name)), name), nullptr));
    return reply ? reply->atom : quint32(XCB_ATOM_NONE);
}

std::vector<X11Windows::Window> X11Windows::windowsOf(qint64 pid) const {
    std::vector<Window> found;
    if (!connection)
        return found;
    const xcb_atom_t pidAtom = atom("_NET_WM_PID");
    const xcb_atom_t nameAtom = atom("_NET_WM_NAME");
    const xcb_atom_t utf8 = atom("UTF8_STRING");
    // The server lists children from the bottom of the stack to the top, so of several matches
    // findShown returns the lowest.
    auto tree = owned(xcb_query_tree_reply(connection, xcb_query_tree(connection, root), nullptr));
    if (!tree)
        return found;
    const xcb_window_t* children = xcb_query_tree_children(tree.get());
    for (int i = 0; i < xcb_query_tree_children_length(tree.get()); ++i) {
        const xcb_window_t window = children[i];
        auto pidReply = owned(xcb_get_property_reply(
            connection, xcb_get_property(connection, 0, window, pidAtom, XCB_ATOM_CARDINAL, 0, 1), nullptr));
        // The requested length of 1 counts 32-bit units, hence 4 bytes. A window without the
        // property has an empty value, and one closed since the tree was read has no reply; both
        // are skipped.
        if (!pidReply || xcb_get_property_value_length(pidReply.get()) != 4 ||
            *static_cast<const quint32*>(xcb_get_property_value(pidReply.get())) != quint32(pid))
            continue;
        Window info;
        info.id = window;
        // The length of 1024 also counts 32-bit units, so up to 4096 bytes of title are read. The
        // value has no terminating null, so its length goes to fromUtf8.
        auto nameReply = owned(xcb_get_property_reply(
            connection, xcb_get_property(connection, 0, window, nameAtom, utf8, 0, 1024), nullptr));
        if (nameReply)
            info.title = QString::fromUtf8(static_cast<const char*>(xcb_get_property_value(nameReply.get())),
                                           xcb_get_property_value_length(nameReply.get()));
        auto attributes = owned(xcb_get_window_attributes_reply(
            connection, xcb_get_window_attributes(connection, window), nullptr));
        info.viewable = attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE;
        // Without a window manager the windows sit directly on the root, so these are screen coordinates.
        auto geometry =
            owned(xcb_get_geometry_reply(connection, xcb_get_geometry(connection, window), nullptr));
        if (geometry)
            info.geometry = QRect(geometry->x, geometry->y, geometry->width, geometry->height);
        found.push_back(info);
    }
    return found;
}

std::optional<X11Windows::Window> X11Windows::findShown(qint64 pid, const QString& title) const {
    for (const Window& window : windowsOf(pid)) {
        if (window.viewable && window.title == title)
            return window;
    }
    return std::nullopt;
}

void X11Windows::requestClose(quint32 window) const {
    if (!connection)
        return;
    xcb_client_message_event_t event{};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = window;
    event.type = atom("WM_PROTOCOLS");
    event.data.data32[0] = atom("WM_DELETE_WINDOW");
    event.data.data32[1] = XCB_CURRENT_TIME;
    // With an empty event mask the server delivers the message to the client that created the
    // window.
    xcb_send_event(connection, 0, window, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&event));
    xcb_flush(connection);
}

QImage X11Windows::grab(quint32 window, const QRect& area) const {
    if (!connection)
        return {};
    auto reply = owned(xcb_get_image_reply(
        connection,
        xcb_get_image(connection, XCB_IMAGE_FORMAT_Z_PIXMAP, window, qint16(area.x()), qint16(area.y()),
                      quint16(area.width()), quint16(area.height()), ~0u),
        nullptr));
    // Only four bytes per pixel fit the image format below: an area of 10 by 5 must bring 200
    // bytes. X refuses the request, giving a null reply, when the window is not viewable or the
    // area reaches outside it.
    if (!reply || (reply->depth != 24 && reply->depth != 32) ||
        xcb_get_image_data_length(reply.get()) != area.width() * area.height() * 4)
        return {};
    // This QImage constructor only refers to the reply's bytes. The copy gives the image its own
    // before the reply is freed on return.
    return QImage(xcb_get_image_data(reply.get()), area.width(), area.height(), QImage::Format_RGB32).copy();
}
