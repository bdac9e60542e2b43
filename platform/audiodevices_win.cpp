#include <initguid.h>
#include <mmdeviceapi.h>
#include <objbase.h>

#include <cstdio>

#include "platform/audiodevices.h"

namespace vh {
namespace {

// COM on the calling thread for as long as it lives. A thread where COM already runs in the
// other threading model (RPC_E_CHANGED_MODE) can still create objects and is left as it was.
class ComOnThisThread {
 public:
  ComOnThisThread() : result_(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)) {}
  ~ComOnThisThread() {
    if (SUCCEEDED(result_)) CoUninitialize();
  }
  ComOnThisThread(const ComOnThisThread&) = delete;
  ComOnThisThread& operator=(const ComOnThisThread&) = delete;

 private:
  HRESULT result_;
};

// One reference to a COM object, released with it.
template <typename T>
class ComRef {
 public:
  ComRef() = default;
  ~ComRef() {
    if (p_) p_->Release();
  }
  ComRef(const ComRef&) = delete;
  ComRef& operator=(const ComRef&) = delete;
  void** out() { return reinterpret_cast<void**>(&p_); }

 private:
  T* p_ = nullptr;
};

}  // namespace

std::optional<std::string> AudioDeviceListUnavailable() {
  ComOnThisThread com;
  ComRef<IMMDeviceEnumerator> enumerator;
  const HRESULT hr = CoCreateInstance(__uuidof(MMDeviceEnumerator), nullptr, CLSCTX_INPROC_SERVER,
                                      __uuidof(IMMDeviceEnumerator), enumerator.out());
  if (SUCCEEDED(hr)) return std::nullopt;
  char why[96];
  std::snprintf(why, sizeof why, "CoCreateInstance(MMDeviceEnumerator): 0x%08lX",
                static_cast<unsigned long>(hr));
  return std::string(why);
}

}  // namespace vh
