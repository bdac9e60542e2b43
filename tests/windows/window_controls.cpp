// Lists the controls inside a top-level window, for the tests that look at another program's
// page (the installer's) from outside: one line per control, depth first,
//
//   CLASS STYLE VISIBLE HSCROLL VSCROLL WIDTHxHEIGHT TEXT
//
// with the style in hexadecimal and the scroll bars as the window's own style bits say (Windows
// sets WS_HSCROLL and WS_VSCROLL while a control shows that scroll bar).
//
//   vh_window_controls.exe "WINDOW TITLE"
//
// Exits 1 when no visible top-level window has that title.
#include <windows.h>

#include <cstdio>
#include <string>

namespace {

std::string Utf8(const wchar_t* text) {
  const int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  std::string out(size > 0 ? size - 1 : 0, '\0');
  if (size > 1) WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), size, nullptr, nullptr);
  return out;
}

BOOL CALLBACK PrintControl(HWND control, LPARAM) {
  wchar_t name[256] = L"";
  GetClassNameW(control, name, 256);
  wchar_t text[512] = L"";
  // WM_GETTEXT crosses processes, as GetWindowText does not for another program's controls.
  SendMessageTimeoutW(control, WM_GETTEXT, 512, reinterpret_cast<LPARAM>(text), SMTO_ABORTIFHUNG,
                      2000, nullptr);
  const LONG style = GetWindowLongW(control, GWL_STYLE);
  RECT r{};
  GetClientRect(control, &r);
  std::printf("%s %08lx %d %d %d %ldx%ld %s\n", Utf8(name).c_str(),
              static_cast<unsigned long>(style), (style & WS_VISIBLE) != 0,
              (style & WS_HSCROLL) != 0, (style & WS_VSCROLL) != 0, r.right - r.left,
              r.bottom - r.top, Utf8(text).c_str());
  return TRUE;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: vh_window_controls \"WINDOW TITLE\"\n");
    return 2;
  }
  const HWND window = FindWindowW(nullptr, argv[1]);
  if (!window || !IsWindowVisible(window)) {
    std::fprintf(stderr, "no visible window titled %s\n", Utf8(argv[1]).c_str());
    return 1;
  }
  EnumChildWindows(window, PrintControl, 0);
  std::fflush(stdout);
  return 0;
}
