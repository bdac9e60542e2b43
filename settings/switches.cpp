#include "settings/switches.h"

#include "settings/ini.h"
#include "settings/settingsfile.h"

namespace vh {

Switches ReadSwitches(std::string_view settingsText) {
  const auto on = [settingsText](std::string_view section, std::string_view key) {
    return ini::GetValue(settingsText, section, key) != "0";
  };
  const SettingsKeys& keys = kSettingsKeys;
  Switches s;
  s.router = on(keys.network.name, keys.network.router);
  s.discovery = on(keys.network.name, keys.network.discovery);
  s.tunnel = on(keys.network.name, keys.network.tunnel);
  s.alert = on(keys.window.name, keys.window.alert);
  s.log = on(keys.diagnostics.name, keys.diagnostics.log);
  s.receiveMaps = on(keys.game.name, keys.game.receiveMaps);
  return s;
}

}  // namespace vh
