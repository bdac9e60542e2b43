// Stands in for the game in the end-to-end run of the Windows program: records how it was started
// (see gamerecord.h), then keeps a window titled as the game's until it is asked to close, as the
// game does when the lobby's "Voltar ao chat" posts it WM_CLOSE. Beside the record it leaves
// duke3d_w32.closed once that request has come.
#include <windows.h>

#include <string>

#include "support/gamerecord.h"
#include "support/tempfolder.h"

namespace {

LRESULT CALLBACK Procedure(HWND window, UINT message, WPARAM w, LPARAM l) {
  switch (message) {
    case WM_CLOSE: {
      const std::string closed = vh::test::ProgramFolder() + "\\duke3d_w32.closed";
      vh::test::WriteBytes(closed, "closed\r\n");
      DestroyWindow(window);
      return 0;
    }
    case WM_DESTROY:
      PostQuitMessage(0);
      return 0;
    default:
      return DefWindowProcA(window, message, w, l);
  }
}

}  // namespace

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int) {
  if (!vh::test::RecordThisStart()) return 1;
  WNDCLASSA wc{};
  wc.lpfnWndProc = &Procedure;
  wc.hInstance = instance;
  wc.hbrBackground = reinterpret_cast<HBRUSH>(GetStockObject(BLACK_BRUSH));
  wc.lpszClassName = "VeskHolvaneStandInGame";
  if (!RegisterClassA(&wc)) return 1;
  // Small, in the corner: the lobby's window stays in view for the pictures.
  HWND window = CreateWindowA(wc.lpszClassName, "Duke Nukem 3D", WS_OVERLAPPEDWINDOW, 0, 0, 180,
                              120, nullptr, nullptr, instance, nullptr);
  if (!window) return 1;
  ShowWindow(window, SW_SHOWNOACTIVATE);
  MSG message;
  while (GetMessageA(&message, nullptr, 0, 0) > 0) {
    TranslateMessage(&message);
    DispatchMessageA(&message);
  }
  return 0;
}
