#include "settings/switches.h"

#include "settings/ini.h"
#include "settings/settingsfile.h"

namespace vh {

Switches ReadSwitches(std::string_view settingsText) {
  const auto on = [settingsText](std::string_view section, std::string_view key) {
    return ini::GetValue(settingsText, section, key) != "0";
  };
  Switches s;
  s.router = on(kNetworkSection, kRouterKey);
  s.discovery = on(kNetworkSection, kDiscoveryKey);
  s.tunnel = on(kNetworkSection, kTunnelKey);
  s.alert = on(kWindowSection, kAlertKey);
  s.log = on(kDiagnosticsSection, kLogKey);
  s.receiveMaps = on(kGameSection, kReceiveMapsKey);
  return s;
}

}  // namespace vh
