/*
 * Reads a tree of windows and the properties of a single window, either from an X11 server or from
 * the Qt widgets of this process. makeWindowSource picks the source, and both sources hand back
 * the same WindowNode and row types, so the caller need not know which one it has. A handle links
 * the two steps: tree() puts it in a node, nodeText writes it as text, handleOfNodeText reads it
 * back, and properties() takes it. The widget source can resolve only handles from its latest
 * tree() call, while the X11 source asks the server afresh. Windows may vanish between the steps,
 * which shows as empty results.
 */
#include "tools/vantaro/window_list.h"

#include <QtGui/qguiapplication_platform.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <QApplication>
#include <QGuiApplication>
#include <QHash>
#include <QPointer>
#include <QVariant>
#include <QWidget>
#include <cstdlib>
#include <cstring>

#include "tools/sysinfo/inventory.h"

namespace px::vantaro {

namespace {

// Pads to eight upper-case digits, so 0x40012A becomes "0040012A". handleOfNodeText relies on this
// width.
QString hex8(quint32 v) { return QStringLiteral("%1").arg(v, 8, 16, QLatin1Char('0')).toUpper(); }

// The rows every source fills, in the order of the properties page.
struct Props {
  // A source sets just the fields it knows. One left empty means the fact is unknown, and rows()
  // puts the standard wording in its place.
  QString className, text, handle, thread, process, icon, windowProc, instance, id, parent, userData;
  QString windowRect, clientRect, styles, extendedStyles;
  QString atom, classExtra, windowExtra, classProc, classInstance, background, cursor, classIcon, classStyles;

  // Text is passed on as it is, because an empty title is a real value and not a missing one. The
  // two byte counts get their " B" only when there is a number to put it after.
  WindowProperties rows() const {
    auto na = [](const QString& s) { return s.isEmpty() ? sysinfo::notAvailable() : s; };
    return {{QStringLiteral("Class"), na(className)},
            {QStringLiteral("Text"), text},
            {QStringLiteral("Handle"), na(handle)},
            {QStringLiteral("Thread"), na(thread)},
            {QStringLiteral("Process"), na(process)},
            {QStringLiteral("Icon"), na(icon)},
            {QStringLiteral("Window Procedure"), na(windowProc)},
            {QStringLiteral("Instance"), na(instance)},
            {QStringLiteral("ID"), na(id)},
            {QStringLiteral("Parent"), na(parent)},
            {QStringLiteral("User Data"), na(userData)},
            {QStringLiteral("Window Rect"), na(windowRect)},
            {QStringLiteral("Client Rect"), na(clientRect)},
            {QStringLiteral(" Styles: "), na(styles)},
            {QStringLiteral(" Extended Styles: "), na(extendedStyles)},
            {QStringLiteral("Class Name"), na(className)},
            {QStringLiteral("Atom"), na(atom)},
            {QStringLiteral("Class Extra Bytes"),
             classExtra.isEmpty() ? sysinfo::notAvailable() : classExtra + QStringLiteral(" B")},
            {QStringLiteral("Window Extra Bytes"),
             windowExtra.isEmpty() ? sysinfo::notAvailable() : windowExtra + QStringLiteral(" B")},
            {QStringLiteral("Class Window Procedure"), na(classProc)},
            {QStringLiteral("Class Instance"), na(classInstance)},
            {QStringLiteral("Background Brush"), na(background)},
            {QStringLiteral("Cursor"), na(cursor)},
            {QStringLiteral("Class Icon"), na(classIcon)},
            {QStringLiteral("Class Styles: "), na(classStyles)}};
  }
};

// ---------------------------------------------------------------------------
// X11

class X11Source : public WindowSource {
 public:
  // The connection is borrowed and is not closed here. Atoms stay fixed for the life of the
  // server, so the three names are looked up once, with a round trip each, instead of for each
  // window. Without a screen root_ stays 0.
  explicit X11Source(xcb_connection_t* c) : c_(c) {
    const xcb_setup_t* setup = xcb_get_setup(c_);
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(setup);
    root_ = it.rem > 0 ? it.data->root : 0;
    netWmName_ = atom("_NET_WM_NAME");
    utf8_ = atom("UTF8_STRING");
    netWmPid_ = atom("_NET_WM_PID");
  }

  // The root window is read like the others and then given the fixed name "Desktop" in place of
  // its own text and class; its handle and visibility stay real.
  WindowNode tree() override {
    WindowNode root = node(root_);
    root.text.clear();
    root.className = QStringLiteral("Desktop");
    fill(root, 0);
    return root;
  }

  // The geometry request doubles as the test for existence: no reply means the window is gone, and
  // the list is empty. The window can still vanish during the later requests, so each reply is
  // checked by itself and a failed one leaves its fields unset.
  WindowProperties properties(quint32 handle) override {
    xcb_get_geometry_reply_t* g = xcb_get_geometry_reply(c_, xcb_get_geometry(c_, handle), nullptr);
    if (g == nullptr) return {};
    Props p;
    p.handle = hex8(handle);
    p.text = name(handle);
    const QStringList cls = wmClass(handle);
    // WM_CLASS holds the instance name first and the class name second; value() gives an empty
    // string for a part that is absent.
    p.instance = cls.value(0);
    p.className = cls.value(1);
    const quint32 pid = cardinal(handle, netWmPid_);
    if (pid != 0) p.process = QString::number(pid);
    if (xcb_query_tree_reply_t* t = xcb_query_tree_reply(c_, xcb_query_tree(c_, handle), nullptr)) {
      // The root window has parent 0, which leaves the row as not available.
      if (t->parent != 0) p.parent = hex8(t->parent);
      std::free(t);
    }
    // The geometry position is relative to the parent window. Translating the window's own (0,0)
    // into root coordinates gives the place on the screen; if that fails, the relative position is
    // kept.
    int x = g->x, y = g->y;
    if (xcb_translate_coordinates_reply_t* tr =
            xcb_translate_coordinates_reply(c_, xcb_translate_coordinates(c_, handle, root_, 0, 0), nullptr)) {
      x = tr->dst_x;
      y = tr->dst_y;
      std::free(tr);
    }
    p.windowRect = rectText(x, y, g->width, g->height);
    p.clientRect = rectText(0, 0, g->width, g->height);
    std::free(g);
    if (xcb_get_window_attributes_reply_t* a =
            xcb_get_window_attributes_reply(c_, xcb_get_window_attributes(c_, handle), nullptr)) {
      QStringList words;
      words << (a->_class == XCB_WINDOW_CLASS_INPUT_ONLY ? QStringLiteral("InputOnly") : QStringLiteral("InputOutput"));
      words << (a->map_state == XCB_MAP_STATE_VIEWABLE     ? QStringLiteral("Viewable")
                : a->map_state == XCB_MAP_STATE_UNVIEWABLE ? QStringLiteral("Unviewable")
                                                           : QStringLiteral("Unmapped"));
      if (a->override_redirect) words << QStringLiteral("OverrideRedirect");
      // The number is put together here: the map state in the low bits and 0x100 for
      // override-redirect. A viewable window (state 2) with that flag reads "00000102 InputOutput
      // Viewable OverrideRedirect".
      p.styles = hex8(a->map_state | (a->override_redirect ? 0x100u : 0u)) + u' ' + words.join(u' ');
      std::free(a);
    }
    return p.rows();
  }

 private:
  // The 0 for only_if_exists lets the server create an unknown name, so XCB_ATOM_NONE comes back
  // when the request itself fails.
  xcb_atom_t atom(const char* name) {
    xcb_intern_atom_reply_t* r =
        xcb_intern_atom_reply(c_, xcb_intern_atom(c_, 0, static_cast<uint16_t>(std::strlen(name)), name), nullptr);
    if (r == nullptr) return XCB_ATOM_NONE;
    const xcb_atom_t a = r->atom;
    std::free(r);
    return a;
  }

  // The length is counted in units of four bytes, so at most 4096 bytes are read and a longer
  // value is cut. A missing property or one of another type gives an empty array, the same as a
  // failed request. The bytes are copied out before the reply is freed.
  QByteArray property(quint32 w, xcb_atom_t prop, xcb_atom_t type) {
    xcb_get_property_reply_t* r = xcb_get_property_reply(c_, xcb_get_property(c_, 0, w, prop, type, 0, 1024), nullptr);
    if (r == nullptr) return {};
    QByteArray out(static_cast<const char*>(xcb_get_property_value(r)), xcb_get_property_value_length(r));
    std::free(r);
    return out;
  }

  // The UTF-8 name wins. The older WM_NAME is accepted in whatever type it has and decoded as
  // Latin-1.
  QString name(quint32 w) {
    const QByteArray utf8 = property(w, netWmName_, utf8_);
    if (!utf8.isEmpty()) return QString::fromUtf8(utf8);
    return QString::fromLatin1(property(w, XCB_ATOM_WM_NAME, XCB_ATOM_ANY));
  }

  // The value is a run of zero-terminated strings: "xterm\0XTerm\0" splits into "xterm", "XTerm"
  // and an empty rest, which is dropped.
  QStringList wmClass(quint32 w) {
    const QByteArray v = property(w, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING);
    QStringList parts;
    for (const QByteArray& p : v.split('\0'))
      if (!p.isEmpty()) parts << QString::fromLatin1(p);
    return parts;
  }

  // Returns 0 both for a missing property and for a stored zero; the caller takes 0 as unknown.
  quint32 cardinal(quint32 w, xcb_atom_t prop) {
    const QByteArray v = property(w, prop, XCB_ATOM_CARDINAL);
    if (v.size() < 4) return 0;
    quint32 n = 0;
    std::memcpy(&n, v.constData(), 4);
    return n;
  }

  WindowNode node(quint32 w) {
    WindowNode n;
    n.handle = w;
    n.text = name(w);
    const QStringList cls = wmClass(w);
    // Falls back to the first part when WM_CLASS holds only one.
    n.className = cls.value(1, cls.value(0));
    if (xcb_get_window_attributes_reply_t* a =
            xcb_get_window_attributes_reply(c_, xcb_get_window_attributes(c_, w), nullptr)) {
      // Viewable means that the window and its ancestors are mapped; a mapped window inside an
      // unmapped one counts as hidden.
      n.visible = a->map_state == XCB_MAP_STATE_VIEWABLE;
      std::free(a);
    }
    return n;
  }

  // Works depth first. The call at depth d adds the windows of level d + 1, so the limit ends the
  // tree 65 levels below the root and bounds the recursion.
  void fill(WindowNode& parent, int depth) {
    if (depth > 64) return;
    xcb_query_tree_reply_t* t = xcb_query_tree_reply(c_, xcb_query_tree(c_, parent.handle), nullptr);
    if (t == nullptr) return;
    const xcb_window_t* kids = xcb_query_tree_children(t);
    const int count = xcb_query_tree_children_length(t);
    // The server lists children from the bottom of the stack up.
    for (int i = count - 1; i >= 0; --i) {
      // append stores a copy, so the child's own subtree has to be complete before it is added.
      WindowNode child = node(kids[i]);
      fill(child, depth + 1);
      parent.children.append(child);
    }
    std::free(t);
  }

  xcb_connection_t* c_;
  xcb_window_t root_ = 0;
  xcb_atom_t netWmName_ = XCB_ATOM_NONE, utf8_ = XCB_ATOM_NONE, netWmPid_ = XCB_ATOM_NONE;
};

// ---------------------------------------------------------------------------
// The program's own windows

QString widgetText(const QWidget* w) {
  // A top-level window has a title; other widgets are asked for a "text" property, which labels
  // and buttons have. A widget without one gives an invalid variant and so an empty text.
  if (w->isWindow()) return w->windowTitle();
  const QVariant text = w->property("text");
  return text.canConvert<QString>() ? text.toString() : QString();
}

// internalWinId() does not force a native window into being, as winId() would. A widget without
// one gets a number from its address: 0x5581A0C3D2F0 shifted by 4 and cut to 32 bits is 1A0C3D2F.
quint32 widgetHandle(const QWidget* w) {
  const WId id = w->internalWinId();
  if (id != 0) return static_cast<quint32>(id);
  return static_cast<quint32>(reinterpret_cast<quintptr>(w) >> 4);
}

// tree() rebuilds widgets_, the map from handle to widget, and properties() looks handles up in
// it, so tree() has to run first. The QPointer values turn null when their widget is deleted,
// which makes a vanished widget look like an unknown handle.
class OwnSource : public WindowSource {
 public:
  WindowNode tree() override {
    widgets_.clear();
    WindowNode root;
    root.className = QStringLiteral("Desktop");
    root.visible = true;
    for (QWidget* w : QApplication::topLevelWidgets()) {
      if (w->windowType() == Qt::Desktop) continue;
      root.children.append(node(w));
    }
    return root;
  }

  WindowProperties properties(quint32 handle) override {
    QWidget* w = widgets_.value(handle);
    if (w == nullptr) return {};
    Props p;
    p.className = QString::fromLatin1(w->metaObject()->className());
    p.text = widgetText(w);
    p.handle = hex8(handle);
    p.process = QString::number(::getpid());
    p.instance = w->objectName();
    if (QWidget* parent = w->parentWidget()) p.parent = hex8(widgetHandle(parent));
    // A window's frame includes the decorations of the window manager, while a child's position
    // has to be mapped to the screen. The client rectangle below leaves the decorations out.
    const QRect frame = w->isWindow() ? w->frameGeometry() : QRect(w->mapToGlobal(QPoint(0, 0)), w->size());
    p.windowRect = rectText(frame.x(), frame.y(), frame.width(), frame.height());
    p.clientRect = rectText(0, 0, w->width(), w->height());
    p.styles = hex8(static_cast<quint32>(w->windowFlags())) +
               (w->isWindow() ? QStringLiteral(" Window") : QStringLiteral(" Child")) +
               (w->isVisible() ? QStringLiteral(" Visible") : QString()) +
               (w->isEnabled() ? QString() : QStringLiteral(" Disabled"));
    return p.rows();
  }

 private:
  WindowNode node(QWidget* w) {
    WindowNode n;
    n.handle = widgetHandle(w);
    n.text = widgetText(w);
    n.className = QString::fromLatin1(w->metaObject()->className());
    n.visible = w->isVisible();
    widgets_.insert(n.handle, w);
    // Qt paints later siblings over earlier ones, so walking backwards gives the topmost first.
    // Children that are windows themselves are passed over, because they already come from
    // topLevelWidgets() and would appear twice.
    const QObjectList kids = w->children();
    for (auto it = kids.rbegin(); it != kids.rend(); ++it) {
      auto* child = qobject_cast<QWidget*>(*it);
      if (child != nullptr && !child->isWindow()) n.children.append(node(child));
    }
    return n;
  }

  QHash<quint32, QPointer<QWidget>> widgets_;
};

}  // namespace

QString nodeText(const WindowNode& node) {
  return QStringLiteral("Window ") + hex8(node.handle) + QStringLiteral(" \"") + node.text + QStringLiteral("\" :") +
         node.className;
}

// "Window " takes 7 characters, so the digits start at index 7. The size check rejects a short
// text such as "Window 12", which would parse as 0x12. The handle is written in that case too, so
// callers must go by the result.
bool handleOfNodeText(const QString& text, quint32& handle) {
  bool ok = false;
  handle = text.mid(7, 8).toUInt(&ok, 16);
  return ok && text.size() >= 15;
}

// The second corner lies just outside the rectangle: (10, 20) with size 300 by 200 gives
// "(10,20)-(310,220), 300x200".
QString rectText(int x, int y, int width, int height) {
  return QStringLiteral("(%1,%2)-(%3,%4), %5x%6").arg(x).arg(y).arg(x + width).arg(y + height).arg(width).arg(height);
}

int countNodes(const WindowNode& node) {
  int n = 1;
  for (const WindowNode& c : node.children) n += countNodes(c);
  return n;
}

std::unique_ptr<WindowSource> x11WindowSource(xcb_connection_t* connection) {
  return std::make_unique<X11Source>(connection);
}

std::unique_ptr<WindowSource> ownWindowSource() { return std::make_unique<OwnSource>(); }

// Each test guards the next: a GUI application, the xcb platform, its native interface, an open
// connection. If one fails, the program's own widgets are shown. The connection belongs to Qt and
// must outlive the source.
std::unique_ptr<WindowSource> makeWindowSource() {
  if (auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
    if (QGuiApplication::platformName() == u"xcb") {
      if (auto* x11 = app->nativeInterface<QNativeInterface::QX11Application>()) {
        if (x11->connection() != nullptr) return x11WindowSource(x11->connection());
      }
    }
  }
  return ownWindowSource();
}

}  // namespace px::vantaro
