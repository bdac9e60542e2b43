#include "router/upnp.h"

#include <miniupnpc/miniupnpc.h>
#include <miniupnpc/upnpcommands.h>

#include <array>
#include <cstring>

#include "platform/netsession.h"
#include "router/address.h"

namespace vh::router {
namespace {

constexpr const char* kDescription = "Vesk Holvane";

const char* ProtocolName(Protocol p) {
  return p == Protocol::Tcp ? "TCP" : "UDP";
}

// A fixed-size text the library fills; its end is always a terminator, whatever the router sent.
template <std::size_t N>
struct Field {
  std::array<char, N> bytes{};
  char* data() { return bytes.data(); }
  std::string text() const { return std::string(bytes.data(), strnlen(bytes.data(), N - 1)); }
};

}  // namespace

struct UpnpGateway::Device {
  NetworkSession net;
  UPNPUrls urls{};
  IGDdatas data{};
  bool found = false;
  ~Device() {
    if (found) FreeUPNPUrls(&urls);
  }
};

UpnpGateway::UpnpGateway(int discoveryMs) : discoveryMs_(discoveryMs) {}

std::unique_ptr<UpnpGateway> UpnpGateway::AtUrl(std::string descriptionUrl) {
  auto gateway = std::make_unique<UpnpGateway>(0);
  gateway->descriptionUrl_ = std::move(descriptionUrl);
  return gateway;
}

UpnpGateway::~UpnpGateway() = default;

bool UpnpGateway::Find() {
  device_ = std::make_unique<Device>();
  Field<64> lan;
  int result = 0;
  if (descriptionUrl_.empty()) {
    // The kinds of device an IGD answers to, asked all at once: one after the other, a network
    // without UPnP would cost the whole wait four times over.
    static const char* const kKinds[] = {"urn:schemas-upnp-org:device:InternetGatewayDevice:1",
                                         "urn:schemas-upnp-org:service:WANIPConnection:1",
                                         "urn:schemas-upnp-org:service:WANPPPConnection:1",
                                         "upnp:rootdevice", nullptr};
    int error = 0;
    UPNPDev* devices = upnpDiscoverDevices(kKinds, discoveryMs_, nullptr, nullptr,
                                           UPNP_LOCAL_PORT_ANY, 0, 2, &error, 1);
    if (!devices) return false;
    result = UPNP_GetValidIGD(devices, &device_->urls, &device_->data, lan.data(), 63);
    freeUPNPDevlist(devices);
  } else {
    result =
        UPNP_GetIGDFromUrl(descriptionUrl_.c_str(), &device_->urls, &device_->data, lan.data(), 63);
  }
  // Anything but 0 has filled the URLs, which must be freed.
  device_->found = result != 0;
  // 1: an IGD that says it is connected and has an outside address of its own. 2: one that says
  // it is not connected, or whose outside address the library finds private or empty, as a
  // router behind another router (or behind carrier-grade NAT) gives it: still the router that
  // answers, whose refusals and address tell the player why nothing opens. 3: a UPnP device
  // that is no IGD, no router to ask.
  if ((result != 1 && result != 2) || !device_->urls.controlURL || !*device_->urls.controlURL) {
    return false;
  }
  if (!ParsePlainIPv4(lan.text())) return false;
  lanAddress_ = lan.text();
  return true;
}

std::string UpnpGateway::ExternalAddress() {
  if (!device_ || lanAddress_.empty()) return {};
  Field<64> address;
  if (UPNP_GetExternalIPAddress(device_->urls.controlURL, device_->data.first.servicetype,
                                address.data()) != UPNPCOMMAND_SUCCESS) {
    return {};
  }
  return address.text();
}

Granted UpnpGateway::Add(Port port, std::uint32_t leaseSeconds) {
  if (!device_ || lanAddress_.empty()) return {};
  const std::string number = std::to_string(port.number);
  const std::string lease = std::to_string(leaseSeconds);
  // A router that only keeps forwards for ever (error 725) is refused here: after a crash such a
  // forward would stay open with nobody to take it back.
  const int result = UPNP_AddPortMapping(
      device_->urls.controlURL, device_->data.first.servicetype, number.c_str(), number.c_str(),
      lanAddress_.c_str(), kDescription, ProtocolName(port.protocol), nullptr, lease.c_str());
  if (result != UPNPCOMMAND_SUCCESS) return {};
  return {true, leaseSeconds};
}

void UpnpGateway::Remove(Port port) {
  if (!device_ || lanAddress_.empty()) return;
  const std::string number = std::to_string(port.number);
  Field<40> client;
  Field<8> internalPort;
  Field<256> description;
  Field<8> enabled;
  Field<16> duration;
  // Only a forward to this machine and port is ours; another machine's stays as it is.
  if (UPNP_GetSpecificPortMappingEntry(device_->urls.controlURL, device_->data.first.servicetype,
                                       number.c_str(), ProtocolName(port.protocol), nullptr,
                                       client.data(), internalPort.data(), description.data(),
                                       enabled.data(), duration.data()) != UPNPCOMMAND_SUCCESS) {
    return;
  }
  if (client.text() != lanAddress_ || internalPort.text() != number) return;
  UPNP_DeletePortMapping(device_->urls.controlURL, device_->data.first.servicetype, number.c_str(),
                         ProtocolName(port.protocol), nullptr);
}

}  // namespace vh::router
