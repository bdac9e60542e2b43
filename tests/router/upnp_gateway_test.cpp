// The UPnP gateway, with libminiupnpc itself, against a stand-in router on loopback that answers
// well, badly or not at all.
#include <gtest/gtest.h>

#include "sockets.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/netsession.h"
#include "router/address.h"
#include "router/upnp.h"

namespace vh::router {
namespace {

using test::CloseSocket;
using test::kNoSocket;
using test::Readable;
using test::Socket;

using namespace std::chrono_literals;

// Runs UpnpGateway over real TCP connections to a small HTTP server. StandInRouter listens on a
// port the system picks, and its thread reads a request, stores it under the mutex and sends what
// the test's Answer returns, or holds the connection open when that is nullopt. Router() supplies
// the answers of a working router, and a twist can replace some of them. Tests pass url() to
// UpnpGateway::AtUrl, call Find first so that the gateway reads this description, then use the
// other calls and count the recorded SOAP actions.
const char* const kDescription =
    "<?xml version=\"1.0\"?><root xmlns=\"urn:schemas-upnp-org:device-1-0\"><device>"
    "<deviceType>urn:schemas-upnp-org:device:InternetGatewayDevice:1</deviceType><deviceList>"
    "<device><deviceType>urn:schemas-upnp-org:device:WANDevice:1</deviceType><deviceList><device>"
    "<deviceType>urn:schemas-upnp-org:device:WANConnectionDevice:1</deviceType><serviceList>"
    "<service><serviceType>urn:schemas-upnp-org:service:WANIPConnection:1</serviceType>"
    "<controlURL>/ctl/IPConn</controlURL><eventSubURL>/evt/IPConn</eventSubURL>"
    "<SCPDURL>/WANIPCn.xml</SCPDURL></service></serviceList></device></deviceList></device>"
    "</deviceList></device></root>";

// Wraps the body as it is, without escaping, so a test can place markup or line breaks inside a
// field. An empty body gives a bare success answer, as for AddPortMapping.
std::string Soap(const std::string& action, const std::string& body) {
  return "<?xml version=\"1.0\"?><s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\">"
         "<s:Body><u:" +
         action + "Response xmlns:u=\"urn:schemas-upnp-org:service:WANIPConnection:1\">" + body +
         "</u:" + action + "Response></s:Body></s:Envelope>";
}

// The UPnP error number sits in the fault's detail element.
std::string Fault(int code) {
  return "<?xml version=\"1.0\"?><s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\">"
         "<s:Body><s:Fault><faultcode>s:Client</faultcode><faultstring>UPnPError</faultstring>"
         "<detail><UPnPError xmlns=\"urn:schemas-upnp-org:control-1-0\"><errorCode>" +
         std::to_string(code) + "</errorCode></UPnPError></detail></s:Fault></s:Body></s:Envelope>";
}

// What the stand-in answers to a request, by its path and SOAP action; nullopt: say nothing,
// holding the connection open until the test ends.
using Answer = std::function<std::optional<std::string>(const std::string& request)>;

// Content-Length is taken from the real body, so even the megabyte answers are framed correctly.
// "Connection: close" matches Serve, which handles one request per connection.
std::string Http(const std::string& body, int status = 200) {
  return "HTTP/1.1 " + std::to_string(status) +
         " OK\r\nContent-Type: text/xml\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\nConnection: close\r\n\r\n" + body;
}

// An HTTP server on 127.0.0.1 that answers one connection after another on a thread of its own.
class StandInRouter {
 public:
  // The port is left at 0, so the system picks a free one and getsockname reads it back for url().
  // Listening starts before the constructor returns, so a client that connects before the thread
  // reaches accept waits in the queue.
  explicit StandInRouter(Answer answer) : answer_(std::move(answer)) {
    listener_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    listen(listener_, 8);
    socklen_t length = sizeof address;
    getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { Serve(); });
  }
  // Joining first means that Serve is done with the sockets and with held_, which can then be
  // walked without a lock.
  ~StandInRouter() {
    stop_ = true;
    thread_.join();
    CloseSocket(listener_);
    for (Socket s : held_) CloseSocket(s);
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/rootDesc.xml"; }
  std::vector<std::string> requests() {
    const std::lock_guard lock(mutex_);
    return requests_;
  }

 private:
  void Serve() {
    while (!stop_) {
      // accept would block with nobody connecting, so the loop waits 50 ms at a time and checks
      // stop_ in between.
      if (!Readable(listener_, 50)) continue;
      const Socket client = accept(listener_, nullptr, nullptr);
      if (client == kNoSocket) continue;
      std::string request;
      char buffer[4096];
      // Headers, then as much body as Content-Length says.
      while (!stop_ && Readable(client, 1000)) {
        const int n = recv(client, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        request.append(buffer, static_cast<std::size_t>(n));
        const auto end = request.find("\r\n\r\n");
        if (end == std::string::npos) continue;
        const auto at = request.find("Content-Length:");
        // 15 is the length of "Content-Length:". stoul skips the space after it and stops at the
        // line's end. A GET has no such header and counts as having no body.
        const std::size_t body = at == std::string::npos ? 0 : std::stoul(request.substr(at + 15));
        // The 4 covers the blank line that ends the headers: with that at offset 200 and a body of
        // 300 bytes, the request is complete at 504.
        if (request.size() >= end + 4 + body) break;
      }
      {
        const std::lock_guard lock(mutex_);
        requests_.push_back(request);
      }
      const auto reply = answer_(request);
      if (!reply) {
        // Closing here would tell the client that the answer is over. Kept open until the
        // destructor, the connection just stays silent.
        held_.push_back(client);
        continue;
      }
      send(client, reply->data(), static_cast<int>(reply->size()), 0);
      CloseSocket(client);
    }
  }

  // Declared first, so it is built before the listener is opened and destroyed after the sockets
  // are closed.
  vh::NetworkSession net_;
  Answer answer_;
  Socket listener_ = kNoSocket;
  int port_ = 0;
  std::atomic<bool> stop_ = false;
  std::thread thread_;
  std::mutex mutex_;
  std::vector<std::string> requests_;
  std::vector<Socket> held_;
};

// The SOAPAction header puts the action after a '#'. Searching with it avoids a match on an
// element name in the body, and AddPortMapping is not found in a GetSpecificPortMappingEntry
// request.
bool Asks(const std::string& request, const char* action) {
  return request.find(std::string("#") + action) != std::string::npos;
}

// A router that works, unless `twist` answers first.
Answer Router(std::function<std::optional<std::string>(const std::string&)> twist = nullptr) {
  return [twist](const std::string& request) -> std::optional<std::string> {
    if (twist) {
      // From a twist, nullopt means "use the normal answer", not silence. A test that wants
      // silence has to give StandInRouter an Answer of its own.
      if (auto reply = twist(request)) return reply;
    }
    // rfind with position 0 tests only the start of the request.
    if (request.rfind("GET /rootDesc.xml", 0) == 0) return Http(kDescription);
    if (Asks(request, "GetExternalIPAddress")) {
      return Http(
          Soap("GetExternalIPAddress", "<NewExternalIPAddress>203.0.113.7</NewExternalIPAddress>"));
    }
    if (Asks(request, "AddPortMapping")) return Http(Soap("AddPortMapping", ""));
    if (Asks(request, "GetSpecificPortMappingEntry")) {
      return Http(Soap("GetSpecificPortMappingEntry",
                       "<NewInternalPort>8500</NewInternalPort><NewInternalClient>127.0.0.1"
                       "</NewInternalClient><NewEnabled>1</NewEnabled><NewPortMappingDescription>"
                       "Vesk Holvane</NewPortMappingDescription><NewLeaseDuration>3000"
                       "</NewLeaseDuration>"));
    }
    if (Asks(request, "DeletePortMapping")) return Http(Soap("DeletePortMapping", ""));
    // Anything else, such as the service description /WANIPCn.xml, is not found.
    return Http("", 404);
  };
}

std::size_t Count(const std::vector<std::string>& requests, const char* action) {
  std::size_t n = 0;
  for (const auto& r : requests) n += Asks(r, action) ? 1 : 0;
  return n;
}

TEST(UpnpGateway, MapsReadsTheAddressAndTakesBackItsOwnForward) {
  StandInRouter router(Router());
  auto gateway = UpnpGateway::AtUrl(router.url());
  ASSERT_TRUE(gateway->Find());
  // The gateway's own address on the connection to the router. It must be right, since it goes
  // into the forward as NewInternalClient.
  EXPECT_EQ(gateway->localAddress(), "127.0.0.1");
  EXPECT_EQ(gateway->ExternalAddress(), "203.0.113.7");
  const Granted granted = gateway->Add({Protocol::Udp, 8500}, 3600);
  EXPECT_TRUE(granted.ok);
  gateway->Remove({Protocol::Udp, 8500});
  const auto requests = router.requests();
  ASSERT_EQ(Count(requests, "AddPortMapping"), 1u);
  for (const auto& r : requests) {
    if (!Asks(r, "AddPortMapping")) continue;
    EXPECT_NE(r.find("<NewInternalClient>127.0.0.1</NewInternalClient>"), std::string::npos) << r;
    EXPECT_NE(r.find("<NewLeaseDuration>3600</NewLeaseDuration>"), std::string::npos) << r;
    EXPECT_NE(r.find("<NewProtocol>UDP</NewProtocol>"), std::string::npos) << r;
  }
  // Remove deletes here because the router's entry names this machine; the next test gives the
  // opposite case.
  EXPECT_EQ(Count(requests, "DeletePortMapping"), 1u);
}

TEST(UpnpGateway, AForwardToAnotherMachineIsNotTakenBack) {
  StandInRouter router(Router([](const std::string& request) -> std::optional<std::string> {
    // Requests other than the lookup pass through to the working router, so a DeletePortMapping
    // would be answered and counted if it came.
    if (!Asks(request, "GetSpecificPortMappingEntry")) return std::nullopt;
    return Http(Soap("GetSpecificPortMappingEntry",
                     "<NewInternalPort>8500</NewInternalPort><NewInternalClient>192.168.1.77"
                     "</NewInternalClient><NewEnabled>1</NewEnabled>"));
  }));
  auto gateway = UpnpGateway::AtUrl(router.url());
  ASSERT_TRUE(gateway->Find());
  gateway->Remove({Protocol::Tcp, 8500});
  EXPECT_EQ(Count(router.requests(), "DeletePortMapping"), 0u);
}

struct RefusalCase {
  const char* name;
  int code;
};

class Refusals : public ::testing::TestWithParam<RefusalCase> {};

// 718: the port is another machine's; 725: only forwards without an end; 606: not allowed.
TEST_P(Refusals, AreNoForward) {
  const int code = GetParam().code;
  StandInRouter router(Router([code](const std::string& request) -> std::optional<std::string> {
    if (!Asks(request, "AddPortMapping")) return std::nullopt;
    // A SOAP fault travels with HTTP status 500. Find is untouched by this twist, so the refusal
    // is met in Add.
    return Http(Fault(code), 500);
  }));
  auto gateway = UpnpGateway::AtUrl(router.url());
  ASSERT_TRUE(gateway->Find());
  EXPECT_FALSE(gateway->Add({Protocol::Tcp, 8501}, 3600).ok);
}

INSTANTIATE_TEST_SUITE_P(ByCode, Refusals,
                         ::testing::Values(RefusalCase{"Conflict", 718},
                                           RefusalCase{"OnlyPermanentLeases", 725},
                                           RefusalCase{"NotAuthorized", 606}),
                         [](const auto& info) { return std::string(info.param.name); });

struct HostileCase {
  const char* name;
  std::string description;  // served as the device description
  // Sent as the whole HTTP body, so a row can leave out the SOAP envelope as well as spoil the
  // address in it.
  std::string external;     // the body of GetExternalIPAddress's answer
};

class HostileAnswers : public ::testing::TestWithParam<HostileCase> {};

// Whatever comes back, the gateway neither crashes nor hangs, and nothing but a plain address is
// ever taken for one.
TEST_P(HostileAnswers, AreSurvivedAndNeverTakenForAnAddress) {
  // A copy, because the lambda runs on the router's thread and keeps its own.
  const HostileCase c = GetParam();
  StandInRouter router([c](const std::string& request) -> std::optional<std::string> {
    if (request.rfind("GET /rootDesc.xml", 0) == 0) return Http(c.description);
    if (Asks(request, "GetExternalIPAddress")) return Http(c.external);
    return Router()(request);
  });
  auto gateway = UpnpGateway::AtUrl(router.url());
  if (!gateway->Find()) return;  // garbage for a description: no router, which is right
  const std::string address = gateway->ExternalAddress();
  EXPECT_NE(ClassifyExternal(address), AddressKind::Public) << address;
}

// 1,048,576 characters, used both as a description and as an address.
const std::string kLong(1 << 20, 'A');

INSTANTIATE_TEST_SUITE_P(
    FromRouters, HostileAnswers,
    ::testing::Values(
        HostileCase{"GarbageDescription", "<<<<>>>>\x01\x02\xff<root", ""},
        HostileCase{"EmptyDescription", "", ""},
        HostileCase{"HugeDescription", "<root>" + kLong + "</root>", ""},
        HostileCase{"DescriptionWithoutControlUrl",
                    "<root><device><deviceType>urn:schemas-upnp-org:device:InternetGatewayDevice:1"
                    "</deviceType></device></root>",
                    ""},
        HostileCase{"AddressWithMarkup", kDescription,
                    Soap("GetExternalIPAddress",
                         "<NewExternalIPAddress>1.2.3.4<script>x</script></NewExternalIPAddress>")},
        HostileCase{"AddressTooLong", kDescription,
                    Soap("GetExternalIPAddress",
                         "<NewExternalIPAddress>" + kLong + "</NewExternalIPAddress>")},
        HostileCase{
            "AddressOutOfRange", kDescription,
            Soap("GetExternalIPAddress", "<NewExternalIPAddress>300.1.2.3</NewExternalIPAddress>")},
        HostileCase{
            "AddressZero", kDescription,
            Soap("GetExternalIPAddress", "<NewExternalIPAddress>0.0.0.0</NewExternalIPAddress>")},
        HostileCase{"AddressWithLineBreak", kDescription,
                    Soap("GetExternalIPAddress",
                         "<NewExternalIPAddress>8.8.8.8\r\n/kick Ana</NewExternalIPAddress>")},
        HostileCase{"GarbageAnswer", kDescription, "\xff\xfe<s:Envelope><<<"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(UpnpGateway, ARouterThatAcceptsAndNeverAnswersIsGivenUp) {
  // Even the request for the description gets no answer, so Find is the call that has to give up.
  StandInRouter router([](const std::string&) { return std::nullopt; });
  auto gateway = UpnpGateway::AtUrl(router.url());
  const auto started = std::chrono::steady_clock::now();
  EXPECT_FALSE(gateway->Find());
  // The library's own wait for a silent peer (5 s): off the window's thread, and the mapper's
  // end does not wait for it.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 30s);
}

TEST(UpnpGateway, NobodyListeningIsNoRouter) {
  int port = 0;
  {
    // Lives only for this block. Its destructor closes the listener, which leaves a port number
    // that was free a moment ago and has nobody behind it.
    StandInRouter gone(Router());
    port = std::stoi(gone.url().substr(17));
  }
  auto gateway = UpnpGateway::AtUrl("http://127.0.0.1:" + std::to_string(port) + "/rootDesc.xml");
  EXPECT_FALSE(gateway->Find());
  // After a failed Find the other calls must still return quietly: an empty address, a forward
  // that is not ok, and a Remove with nothing to do.
  EXPECT_EQ(gateway->ExternalAddress(), "");
  EXPECT_FALSE(gateway->Add({Protocol::Tcp, 8501}, 3600).ok);
  gateway->Remove({Protocol::Tcp, 8501});
}

}  // namespace
}  // namespace vh::router
