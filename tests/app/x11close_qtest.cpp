// "Voltar ao chat" on X11: the test plays the game's windows with Xlib windows of its own, which
// destroy themselves when asked to close, as Wine's do.
#include <gtest/gtest.h>

#include <QLineEdit>
#include <algorithm>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "app/form1.h"
#include "app/form2.h"
#include "app/qtext.h"
#include "base/game.h"
#include "game/launch.h"
#include "platform/clock.h"
#include "support/fixture.h"

// Last: Xlib defines names (Bool, Status, None) that the headers above use.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace vh::test {
namespace {

using XWin = ::Window;  // Window alone is the test's main window

int IgnoreXError(Display*, XErrorEvent*) {
  return 0;
}

struct Title {
  std::string netWmName;  // UTF-8; empty: no _NET_WM_NAME
  std::string wmName;     // Latin-1 (STRING); empty: no WM_NAME
};

class TestWindows {
 public:
  TestWindows() : display_(XOpenDisplay(nullptr)), previous_(XSetErrorHandler(IgnoreXError)) {
    if (!display_) return;
    protocols_ = XInternAtom(display_, "WM_PROTOCOLS", False);
    delete_ = XInternAtom(display_, "WM_DELETE_WINDOW", False);
    netWmName_ = XInternAtom(display_, "_NET_WM_NAME", False);
    utf8_ = XInternAtom(display_, "UTF8_STRING", False);
  }
  ~TestWindows() {
    if (display_) {
      for (XWin w : made_) XDestroyWindow(display_, w);  // those already gone are ignored
      XSync(display_, False);
      XCloseDisplay(display_);
    }
    XSetErrorHandler(previous_);
  }
  bool open() const { return display_ != nullptr; }

  XWin Make(const Title& title, XWin parent = 0, bool map = true) {
    if (!parent) parent = DefaultRootWindow(display_);
    const XWin w = XCreateSimpleWindow(display_, parent, 0, 0, 64, 48, 0, 0, 0);
    made_.push_back(w);
    XSetWMProtocols(display_, w, &delete_, 1);
    if (!title.netWmName.empty()) {
      XChangeProperty(display_, w, netWmName_, utf8_, 8, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(title.netWmName.data()),
                      static_cast<int>(title.netWmName.size()));
    }
    if (!title.wmName.empty()) XStoreName(display_, w, title.wmName.c_str());
    if (map) XMapWindow(display_, w);
    XSync(display_, False);
    return w;
  }

  bool Viewable(XWin w) {
    XWindowAttributes a{};
    return XGetWindowAttributes(display_, w, &a) && a.map_state == IsViewable;
  }
  bool Exists(XWin w) {
    XWindowAttributes a{};
    return XGetWindowAttributes(display_, w, &a) != 0;
  }

  // Handles the close requests that have arrived, as the game would: the window goes.
  void Pump() {
    XSync(display_, False);
    while (XPending(display_)) {
      XEvent e;
      XNextEvent(display_, &e);
      if (e.type == ClientMessage && e.xclient.message_type == protocols_ &&
          static_cast<Atom>(e.xclient.data.l[0]) == delete_) {
        asked.insert(e.xclient.window);
        XDestroyWindow(display_, e.xclient.window);
      }
    }
    XSync(display_, False);
  }

  std::set<XWin> asked;

 private:
  Display* display_;
  XErrorHandler previous_;
  Atom protocols_ = 0, delete_ = 0, netWmName_ = 0, utf8_ = 0;
  std::vector<XWin> made_;
};

std::string Latin1(const QString& s) {
  const QByteArray b = s.toLatin1();
  return std::string(b.constData(), static_cast<std::size_t>(b.size()));
}

TEST(CloseGameWindows, AsksTheGameAndPathWindowsAndLeavesNearMissesAlone) {
  if (qEnvironmentVariableIsEmpty("DISPLAY")) GTEST_SKIP() << "no X display (test.sh starts one)";
  TestWindows x;
  ASSERT_TRUE(x.open());
  FakeDialogs dialogs;
  Window w("Ana", FreePort());
  const QString folder = QStringLiteral("/srv/jogo ção/duke3d");
  w.form2->Pasta->setText(folder);
  const QString exe = folder + "/" + Q(kGameExecutable);
  const QString wineExe = "Z:" + QString(exe).replace('/', '\\');

  const XWin game = x.Make({"", "Duke Nukem 3D"});
  const XWin byPath = x.Make({exe.toStdString(), ""});
  const XWin frame = x.Make({"", ""});  // a reparenting window manager's frame
  const XWin byWinePath = x.Make({"", Latin1(wineExe)}, frame);
  const std::vector<XWin> nearMisses = {
      x.Make({"", "Duke Nukem 3D "}),
      x.Make({"duke nukem 3d", ""}),
      x.Make({"Wine Desktop", "Duke Nukem 3D"}),  // _NET_WM_NAME is the title that counts
      x.Make({(folder + "/duke3d_w32").toStdString(), ""}),
      x.Make({"", "Duke Nukem 3D"}, 0, false),  // never mapped
  };
  for (XWin v : {game, byPath, frame, byWinePath}) {
    ASSERT_TRUE(WaitFor([&] { return x.Viewable(v); })) << v;
  }

  // The pauses between rounds are where the game gets to handle the requests.
  const SleepHook previous = SetSleepHook([&](int) { x.Pump(); });
  CloseGame(w->Pasta());
  SetSleepHook(previous);
  x.Pump();

  for (XWin v : {game, byPath, byWinePath}) {
    EXPECT_TRUE(x.asked.count(v)) << v;
    EXPECT_FALSE(x.Exists(v)) << v;
  }
  EXPECT_FALSE(x.asked.count(frame));
  for (XWin v : nearMisses) {
    EXPECT_FALSE(x.asked.count(v)) << v;
    EXPECT_TRUE(x.Exists(v)) << v;
  }
}

}  // namespace
}  // namespace vh::test
