// X11: the game runs under Wine, whose windows are X top-level windows. A reparenting window
// manager puts each inside a frame of its own, so the frames' children are searched too.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <optional>

#include "base/text.h"
#include "platform/gamewindows.h"

namespace vh {
namespace {

struct DisplayCloser {
  void operator()(Display* d) const { XCloseDisplay(d); }
};
using DisplayPtr = std::unique_ptr<Display, DisplayCloser>;

struct XFreer {
  // Takes void* so that one deleter serves each type of block that Xlib allocates.
  void operator()(void* p) const {
    if (p) XFree(p);
  }
};
template <typename T>
using XPtr = std::unique_ptr<T, XFreer>;

// A window may vanish between the listing and the next call about it; that is no error here.
int IgnoreXError(Display*, XErrorEvent*) {
  // Xlib ignores the result. Its default handler would end the process instead, for instance on a
  // BadWindow error.
  return 0;
}

// The handler belongs to the whole process, not to one display, so the previous one is kept and
// put back on destruction.
class ErrorHandlerScope {
 public:
  ErrorHandlerScope() : previous_(XSetErrorHandler(IgnoreXError)) {}
  ~ErrorHandlerScope() { XSetErrorHandler(previous_); }
  ErrorHandlerScope(const ErrorHandlerScope&) = delete;
  ErrorHandlerScope& operator=(const ErrorHandlerScope&) = delete;

 private:
  XErrorHandler previous_;
};

// Stands in when no display can be opened, so callers need no null check.
class NoGameWindows final : public GameWindows {
 public:
  std::vector<Id> Find(std::string_view) override { return {}; }
  void RequestClose(Id) override {}
};

class X11GameWindows final : public GameWindows {
 public:
  explicit X11GameWindows(DisplayPtr display) : display_(std::move(display)) {
    Display* d = display_.get();
    // False creates an atom that does not exist yet, so a missing name is not reported as None.
    netWmName_ = XInternAtom(d, "_NET_WM_NAME", False);
    utf8String_ = XInternAtom(d, "UTF8_STRING", False);
    wmState_ = XInternAtom(d, "WM_STATE", False);
    wmProtocols_ = XInternAtom(d, "WM_PROTOCOLS", False);
    wmDeleteWindow_ = XInternAtom(d, "WM_DELETE_WINDOW", False);
  }
  // Waits until the server has handled the requests already sent, so that their errors arrive
  // while the ignoring handler is still installed.
  ~X11GameWindows() override { XSync(display_.get(), False); }

  // Searches two levels: the root's children and the children of those. The wanted title is
  // converted once to UTF-8, the form Title() returns, so the comparison is byte for byte.
  std::vector<Id> Find(std::string_view title) override {
    const std::string wanted = Utf8FromCp1252(title);
    std::vector<Id> found;
    const auto consider = [&](Window w) {
      if (Shown(w) && Title(w) == wanted) found.push_back(w);
    };
    for (Window top : Children(DefaultRootWindow(display_.get()))) {
      consider(top);
      for (Window inner : Children(top)) consider(inner);
    }
    return found;
  }

  void RequestClose(Id window) override {
    // The ICCCM close request: a WM_PROTOCOLS message whose first long names WM_DELETE_WINDOW. The
    // client closes itself, rather than being disconnected as XKillClient would do.
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = static_cast<Window>(window);
    event.xclient.message_type = wmProtocols_;
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(wmDeleteWindow_);
    event.xclient.data.l[1] = CurrentTime;
    // With an empty event mask the server delivers the event to the client that created the
    // window.
    XSendEvent(display_.get(), static_cast<Window>(window), False, NoEventMask, &event);
    // XSendEvent only queues the request in Xlib's buffer; without the flush it could sit there
    // until a later call.
    XFlush(display_.get());
  }

 private:
  std::vector<Window> Children(Window parent) const {
    Window root = 0, up = 0;
    Window* raw = nullptr;
    unsigned int count = 0;
    // A window that has vanished counts as having no children. For a childless one raw is null and
    // count 0, which gives an empty vector.
    if (!XQueryTree(display_.get(), parent, &root, &up, &raw, &count)) return {};
    const XPtr<Window> children(raw);
    return std::vector<Window>(raw, raw + count);
  }

  // Mapped, or iconified (a minimised game window is unmapped, yet still the game's).
  bool Shown(Window w) const {
    XWindowAttributes attributes{};
    if (!XGetWindowAttributes(display_.get(), w, &attributes)) return false;
    if (attributes.map_state != IsUnmapped) return true;
    const auto state = Property(w, wmState_);
    // Xlib hands out format 32 items as longs, even where a long has 64 bits; the first item of
    // WM_STATE is the state.
    return state && state->format == 32 && state->items >= 1 &&
           reinterpret_cast<const long*>(state->data.get())[0] == IconicState;
  }

  struct PropertyValue {
    Atom type = None;
    int format = 0;
    unsigned long items = 0;
    XPtr<unsigned char> data;
  };

  std::optional<PropertyValue> Property(Window w, Atom name) const {
    PropertyValue value;
    unsigned long after = 0;
    unsigned char* raw = nullptr;
    // The length counts 32-bit units, so at most 16,384 bytes are read. AnyPropertyType leaves it
    // to the caller to check type and format.
    if (XGetWindowProperty(display_.get(), w, name, 0, 4096, False, AnyPropertyType, &value.type,
                           &value.format, &value.items, &after, &raw) != Success) {
      return std::nullopt;
    }
    // Owned before the checks, so the block is freed on the early return too. A type of None means
    // the window lacks the property.
    value.data.reset(raw);
    if (value.type == None || !raw) return std::nullopt;
    return value;
  }

  // _NET_WM_NAME when the window has one, else WM_NAME; as UTF-8.
  std::string Title(Window w) const {
    if (auto net = Property(w, netWmName_); net && net->type == utf8String_ && net->format == 8) {
      return std::string(reinterpret_cast<const char*>(net->data.get()), net->items);
    }
    // WM_NAME may be Latin-1 (STRING), COMPOUND_TEXT or UTF-8; Xlib converts each.
    XTextProperty text{};
    if (!XGetWMName(display_.get(), w, &text)) return {};
    const XPtr<unsigned char> owned(text.value);
    char** list = nullptr;
    int count = 0;
    // Negative results are errors; a positive one counts characters that could not be converted,
    // and that text is still used.
    if (Xutf8TextPropertyToTextList(display_.get(), &text, &list, &count) < Success || !list) {
      return {};
    }
    // Only the first string of the list is the title; it is copied before the list is freed.
    std::string out = count > 0 && list[0] ? list[0] : "";
    XFreeStringList(list);
    return out;
  }

  ErrorHandlerScope errors_;  // declared first: outlives the display's last round trip
  DisplayPtr display_;
  Atom netWmName_, utf8String_, wmState_, wmProtocols_, wmDeleteWindow_;
};

}  // namespace

std::unique_ptr<GameWindows> OpenGameWindows() {
  // A null name makes Xlib use the DISPLAY environment variable.
  DisplayPtr display(XOpenDisplay(nullptr));
  if (!display) return std::make_unique<NoGameWindows>();
  return std::make_unique<X11GameWindows>(std::move(display));
}

std::vector<std::string> ExecutableWindowTitles(std::string_view exePath) {
  // "/home/ana/game.exe" gives "Z:\home\ana\game.exe".
  std::string windowsForm = "Z:" + std::string(exePath);
  std::replace(windowsForm.begin(), windowsForm.end(), '/', '\\');
  return {std::string(exePath), windowsForm};
}

}  // namespace vh
