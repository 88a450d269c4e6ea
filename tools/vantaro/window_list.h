#pragma once
// The windows the window-enumeration window shows: on an X11 session the
// display's whole window tree (through xcb), elsewhere the program's own
// windows and their widgets. Window facts Linux does not have read "Not
// Available".
#include <QList>
#include <QPair>
#include <QString>
#include <memory>

struct xcb_connection_t;

namespace px::vantaro {

struct WindowNode {
  quint32 handle = 0;
  QString text;
  QString className;
  bool visible = false;
  QList<WindowNode> children;  // top of the stacking order first
};

// The rows of the properties page, in the order they are shown.
using WindowProperties = QList<QPair<QString, QString>>;

class WindowSource {
 public:
  virtual ~WindowSource() = default;
  // The desktop window with every window below it.
  virtual WindowNode tree() = 0;
  // The properties of one window; empty when it is gone.
  virtual WindowProperties properties(quint32 handle) = 0;
};

// X11 when the application runs on it, else the program's own windows.
std::unique_ptr<WindowSource> makeWindowSource();
// The window tree of the first screen of an X11 connection (not taken over).
std::unique_ptr<WindowSource> x11WindowSource(xcb_connection_t* connection);
// The application's own top-level windows below a pseudo desktop window.
std::unique_ptr<WindowSource> ownWindowSource();

// "Window 0040012A \"text\" :class".
QString nodeText(const WindowNode& node);
// The handle of a node text (its characters 8 to 15, hexadecimal); false
// when they are no handle.
bool handleOfNodeText(const QString& text, quint32& handle);
// "(x1,y1)-(x2,y2), wxh".
QString rectText(int x, int y, int width, int height);
// How many nodes the tree has, itself included.
int countNodes(const WindowNode& node);

}  // namespace px::vantaro
