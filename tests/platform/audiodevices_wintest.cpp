// Whether the audio device list can be had. Under Wine with its PulseAudio driver and no sound
// server the system's device enumerator cannot be created, and Qt Multimedia would read through
// the null one it keeps: the sound output asks this first.
#include <windows.h>

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "platform/audiodevices.h"

namespace vh::test {
namespace {

bool UnderWine() {
  const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll && GetProcAddress(ntdll, "wine_get_version");
}

// One value under HKCU, set for as long as this lives and then put back as it was.
class RegistryValue {
 public:
  RegistryValue(const wchar_t* key, const wchar_t* name, const std::wstring& data) : name_(name) {
    if (RegCreateKeyExW(HKEY_CURRENT_USER, key, 0, nullptr, 0, KEY_QUERY_VALUE | KEY_SET_VALUE,
                        nullptr, &key_, nullptr) != ERROR_SUCCESS) {
      key_ = nullptr;
      return;
    }
    wchar_t old[256];
    DWORD size = sizeof old, type = 0;
    if (RegQueryValueExW(key_, name, nullptr, &type, reinterpret_cast<BYTE*>(old), &size) ==
            ERROR_SUCCESS &&
        type == REG_SZ) {
      previous_ = std::wstring(old, size / sizeof(wchar_t)).c_str();
    }
    set_ = Write(data);
  }
  ~RegistryValue() {
    if (!key_) return;
    if (previous_) {
      Write(*previous_);
    } else {
      RegDeleteValueW(key_, name_);
    }
    RegCloseKey(key_);
  }
  RegistryValue(const RegistryValue&) = delete;
  RegistryValue& operator=(const RegistryValue&) = delete;
  bool set() const { return set_; }

 private:
  bool Write(const std::wstring& data) {
    return RegSetValueExW(key_, name_, 0, REG_SZ, reinterpret_cast<const BYTE*>(data.c_str()),
                          static_cast<DWORD>((data.size() + 1) * sizeof(wchar_t))) == ERROR_SUCCESS;
  }
  HKEY key_ = nullptr;
  const wchar_t* name_;
  std::optional<std::wstring> previous_;
  bool set_ = false;
};

// Runs this test program with a filter and returns its exit code, or -1.
int RunChild(const std::wstring& filter) {
  wchar_t self[MAX_PATH];
  GetModuleFileNameW(nullptr, self, MAX_PATH);
  std::wstring command =
      L"\"" + std::wstring(self) + L"\" --gtest_also_run_disabled_tests --gtest_filter=" + filter;
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info{};
  if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                      &startup, &info)) {
    return -1;
  }
  CloseHandle(info.hThread);
  DWORD code = static_cast<DWORD>(-1);
  if (WaitForSingleObject(info.hProcess, 60000) == WAIT_OBJECT_0) {
    GetExitCodeProcess(info.hProcess, &code);
  } else {
    TerminateProcess(info.hProcess, 1);
    WaitForSingleObject(info.hProcess, 10000);
  }
  CloseHandle(info.hProcess);
  return static_cast<int>(code);
}

// Runs in a child process only: Wine picks its audio driver once per process.
TEST(AudioDevices, DISABLED_ChildWithoutAServer) {
  const std::optional<std::string> why = AudioDeviceListUnavailable();
  ASSERT_TRUE(why);
  EXPECT_NE(why->find("MMDeviceEnumerator"), std::string::npos) << *why;
  EXPECT_NE(why->find("0x80004005"), std::string::npos) << *why;
}

TEST(AudioDevices, WinesPulseAudioDriverWithoutAServerGivesNoList) {
  if (!UnderWine()) {
    GTEST_SKIP() << "Wine's audio driver choice; Windows always has its enumerator";
  }
  // The driver as the player's Wine may have it, and a server address where nothing listens.
  // Under Wine the child's Unix environment is the one Wine was started with, not this one:
  // tools/test-windows.sh starts the suite with no server too.
  RegistryValue driver(L"Software\\Wine\\Drivers", L"Audio", L"pulse");
  ASSERT_TRUE(driver.set());
  char previous[512];
  const DWORD had = GetEnvironmentVariableA("PULSE_SERVER", previous, sizeof previous);
  const std::string nowhere =
      "unix:/nonexistent/vh-no-pulse-" + std::to_string(GetCurrentProcessId());
  ASSERT_TRUE(SetEnvironmentVariableA("PULSE_SERVER", nowhere.c_str()));
  EXPECT_EQ(RunChild(L"AudioDevices.DISABLED_ChildWithoutAServer"), 0);
  SetEnvironmentVariableA("PULSE_SERVER", had > 0 && had < sizeof previous ? previous : nullptr);
}

}  // namespace
}  // namespace vh::test
