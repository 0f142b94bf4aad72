#pragma once
// The X display as the end-to-end tests look at it: its top-level windows with their
// titles and frames, their pixels, and the clicks and close requests a user sends.
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

// Qt's headers refuse to follow Xlib's (its Status macro); the one the tests use comes first.
#include <QImage>

// Last: Xlib's macros (None, Bool, Status) would otherwise rename parts of the includes
// after it; include this header after every other one.
#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

namespace tarnwick::app::testing {

struct TopWindow {
  Window id;
  std::string title;
  bool viewable;
};

// The top-level windows of the display with their titles.
class Display {
 public:
  // The display of $DISPLAY, or the one named (":711").
  explicit Display(const char* name = nullptr) : display_(XOpenDisplay(name)) {
    // A window can go between the listing and a question about it (the viewer closes its
    // windows as the tests watch): the question then fails and the window is skipped,
    // instead of Xlib's default handler ending the test.
    XSetErrorHandler([](::Display*, XErrorEvent*) { return 0; });
  }
  ~Display() {
    if (display_) XCloseDisplay(display_);
  }
  explicit operator bool() const { return display_ != nullptr; }

  std::vector<TopWindow> windows() {
    std::vector<TopWindow> out;
    Window root = DefaultRootWindow(display_), parent = 0, *children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(display_, root, &root, &parent, &children, &count)) return out;
    for (unsigned i = 0; i < count; ++i) {
      XWindowAttributes attributes{};
      if (!XGetWindowAttributes(display_, children[i], &attributes)) continue;
      const std::string title = titleOf(children[i]);
      if (title.empty()) continue;
      out.push_back({children[i], title, attributes.map_state == IsViewable});
    }
    if (children) XFree(children);
    return out;
  }

  std::optional<TopWindow> shown(const std::string& title) {
    for (const auto& w : windows())
      if (w.title == title && w.viewable) return w;
    return std::nullopt;
  }

  // Brings the window above the others, as a click on it would (no window manager runs).
  void raise(Window window) {
    XRaiseWindow(display_, window);
    XFlush(display_);
  }

  // Moves the screen's own pointer (not a sent event) to a point of the screen, where it rests:
  // a window mapped later under it gets the pointer as it would under a user's hand.
  void warpPointer(int x, int y) {
    XWarpPointer(display_, 0, DefaultRootWindow(display_), 0, 0, 0, 0, x, y);
    XFlush(display_);
  }

  // What the window manager sends when the user clicks the window's close button.
  void requestClose(Window window) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display_, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(display_, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(display_, window, False, NoEventMask, &event);
    XFlush(display_);
  }

  // The root's children from the bottom of the stack to its top.
  std::vector<Window> stacking() {
    std::vector<Window> out;
    Window root = DefaultRootWindow(display_), parent = 0, *children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(display_, root, &root, &parent, &children, &count)) return out;
    out.assign(children, children + count);
    if (children) XFree(children);
    return out;
  }

  // Resizes the window as a window manager would when the user drags its edge.
  void resize(Window window, int width, int height) {
    XResizeWindow(display_, window, static_cast<unsigned>(width), static_cast<unsigned>(height));
    XFlush(display_);
  }

  // The smallest size the window asks the window manager for; 0 by 0 when it asks none.
  std::pair<int, int> minimumSize(Window window) {
    XSizeHints hints{};
    long supplied = 0;
    if (!XGetWMNormalHints(display_, window, &hints, &supplied) || !(hints.flags & PMinSize)) return {0, 0};
    return {hints.min_width, hints.min_height};
  }

  // The window's frame on the screen (no window manager runs: the parent is the root).
  bool geometry(Window window, int& x, int& y, int& width, int& height) {
    XWindowAttributes attributes{};
    if (!XGetWindowAttributes(display_, window, &attributes)) return false;
    x = attributes.x, y = attributes.y, width = attributes.width, height = attributes.height;
    return true;
  }

  // The centre of the pixels of `rgb` (within `tolerance` per channel) in the window's
  // rows from `fromRow` on; none when there are fewer than `least` of them.
  std::optional<std::pair<int, int>> findColour(Window window, unsigned rgb, int fromRow, int tolerance = 8, int least = 200) {
    int x = 0, y = 0, width = 0, height = 0;
    if (!geometry(window, x, y, width, height) || fromRow >= height) return std::nullopt;
    XImage* image = XGetImage(display_, window, 0, fromRow, width, height - fromRow, AllPlanes, ZPixmap);
    if (!image) return std::nullopt;
    long sumX = 0, sumY = 0, count = 0;
    auto near = [tolerance](unsigned a, unsigned b) { return std::abs(int(a) - int(b)) <= tolerance; };
    for (int row = 0; row < height - fromRow; ++row)
      for (int column = 0; column < width; ++column) {
        const unsigned long pixel = XGetPixel(image, column, row);
        if (near((pixel >> 16) & 0xFF, (rgb >> 16) & 0xFF) && near((pixel >> 8) & 0xFF, (rgb >> 8) & 0xFF) &&
            near(pixel & 0xFF, rgb & 0xFF))
          sumX += column, sumY += row, ++count;
      }
    XDestroyImage(image);
    if (count < least) return std::nullopt;
    return std::make_pair(int(sumX / count), int(sumY / count) + fromRow);
  }

  // The window's pixels as 0xRRGGBB, row by row; empty when it cannot be read.
  std::vector<unsigned> pixels(Window window, int& width, int& height) {
    int x = 0, y = 0;
    std::vector<unsigned> out;
    if (!geometry(window, x, y, width, height)) return out;
    XImage* image = XGetImage(display_, window, 0, 0, width, height, AllPlanes, ZPixmap);
    if (!image) return out;
    out.reserve(static_cast<size_t>(width) * height);
    // The usual 24-bit screen keeps each pixel in four bytes of host order: read them whole, a
    // pixel at a time through Xlib being many times slower on a large window.
    if (image->bits_per_pixel == 32 && image->byte_order == LSBFirst && image->red_mask == 0xFF0000) {
      for (int row = 0; row < height; ++row) {
        const auto* line = reinterpret_cast<const uint32_t*>(image->data + static_cast<size_t>(row) * image->bytes_per_line);
        for (int column = 0; column < width; ++column) out.push_back(line[column] & 0xFFFFFF);
      }
    } else {
      for (int row = 0; row < height; ++row)
        for (int column = 0; column < width; ++column) out.push_back(XGetPixel(image, column, row) & 0xFFFFFF);
    }
    XDestroyImage(image);
    return out;
  }

  // Presses and releases the key of `symbol` (with Shift when the symbol is the key's
  // shifted one) with the modifier masks given; false when the keyboard has no such key.
  bool key(Window window, KeySym symbol, unsigned modifiers = 0) {
    const KeyCode code = XKeysymToKeycode(display_, symbol);
    if (code == 0) return false;
    const bool shift = XkbKeycodeToKeysym(display_, code, 0, 0) != symbol;
    for (int type : {KeyPress, KeyRelease}) {
      XEvent event{};
      event.xkey.type = type;
      event.xkey.window = window;
      event.xkey.root = DefaultRootWindow(display_);
      event.xkey.subwindow = 0;
      event.xkey.time = CurrentTime;
      event.xkey.state = modifiers | (shift ? ShiftMask : 0);
      event.xkey.keycode = code;
      event.xkey.same_screen = True;
      XSendEvent(display_, window, True, NoEventMask, &event);
    }
    XFlush(display_);
    return true;
  }

  // Types printable ASCII text; a line feed is the Return key.
  bool type(Window window, const std::string& text) {
    for (char c : text)
      if (!key(window, c == '\n' ? XK_Return : static_cast<KeySym>(static_cast<unsigned char>(c)))) return false;
    return true;
  }

  // The pointer moved to a point of the window, as the X server reports a real move.
  void move(Window window, int x, int y) {
    XEvent event = motionTo(window, x, y);
    XSendEvent(display_, window, True, NoEventMask, &event);
    XFlush(display_);
  }

  // A left click at a point of the window, as the X server delivers a real one.
  void click(Window window, int x, int y) { clickWith(window, x, y, Button1); }
  void rightClick(Window window, int x, int y) { clickWith(window, x, y, Button3); }

  // A click of `button` at a point of the window.
  void clickWith(Window window, int x, int y, unsigned button) {
    int left = 0, top = 0, width = 0, height = 0;
    geometry(window, left, top, width, height);
    for (int type : {MotionNotify, ButtonPress, ButtonRelease}) {
      XEvent event{};
      if (type == MotionNotify) {
        event = motionTo(window, x, y);
      } else {
        event.xbutton.type = type;
        event.xbutton.window = window;
        event.xbutton.root = DefaultRootWindow(display_);
        event.xbutton.x = x, event.xbutton.y = y;
        event.xbutton.x_root = left + x, event.xbutton.y_root = top + y;
        event.xbutton.button = button;
        event.xbutton.state = type == ButtonRelease ? (button == Button1 ? Button1Mask : Button3Mask) : 0;
        event.xbutton.same_screen = True;
        event.xbutton.time = CurrentTime;
      }
      XSendEvent(display_, window, True, NoEventMask, &event);
      XFlush(display_);
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }

  // The width and height of the first picture of the window's icon; 0 by 0 without one.
  std::pair<unsigned long, unsigned long> iconSize(Window window) {
    Atom type = 0;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    std::pair<unsigned long, unsigned long> size{0, 0};
    const Atom icon = XInternAtom(display_, "_NET_WM_ICON", False);
    if (XGetWindowProperty(display_, window, icon, 0, 2, False, XA_CARDINAL, &type, &format, &items, &after, &data) == Success &&
        data) {
      if (format == 32 && items == 2) {
        const auto* values = reinterpret_cast<const unsigned long*>(data);  // Xlib hands 32-bit items as longs
        size = {values[0], values[1]};
      }
      XFree(data);
    }
    return size;
  }

 private:
  // A pointer move to a point of the window, as the X server reports one.
  XEvent motionTo(Window window, int x, int y) {
    int left = 0, top = 0, width = 0, height = 0;
    geometry(window, left, top, width, height);
    XEvent event{};
    event.xmotion.type = MotionNotify;
    event.xmotion.window = window;
    event.xmotion.root = DefaultRootWindow(display_);
    event.xmotion.x = x, event.xmotion.y = y;
    event.xmotion.x_root = left + x, event.xmotion.y_root = top + y;
    event.xmotion.same_screen = True;
    event.xmotion.time = CurrentTime;
    return event;
  }
  std::string titleOf(Window window) {
    Atom type = 0;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    const Atom name = XInternAtom(display_, "_NET_WM_NAME", False), utf8 = XInternAtom(display_, "UTF8_STRING", False);
    std::string title;
    if (XGetWindowProperty(display_, window, name, 0, 1024, False, utf8, &type, &format, &items, &after, &data) == Success && data) {
      title.assign(reinterpret_cast<char*>(data), items);
      XFree(data);
    }
    return title;
  }

  ::Display* display_;
};

inline std::string describe(const std::vector<TopWindow>& windows) {
  std::string out;
  for (const auto& w : windows) out += "\"" + w.title + "\"" + (w.viewable ? " shown" : " hidden") + "\n";
  return out;
}

// The accent colour of the default theme, as the windows paint their buttons.
constexpr unsigned kAccent = 0x0071FF;

// Saves what `window` shows as a PNG at `path` (nothing when its pixels cannot be read).
inline void saveScreenshot(Display& display, Window window, const std::string& path) {
  int width = 0, height = 0;
  const auto pixels = display.pixels(window, width, height);
  if (pixels.empty()) return;
  QImage image(width, height, QImage::Format_RGB32);
  for (int row = 0; row < height; ++row)
    for (int column = 0; column < width; ++column)
      image.setPixel(column, row, pixels[static_cast<size_t>(row) * width + column]);
  image.save(QString::fromStdString(path));
}

template <class F>
bool eventually(F condition, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return condition();
}

}  // namespace tarnwick::app::testing
