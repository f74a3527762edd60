/*
 * Tests fetching of the relay (DERP) map and ConnInfo::Expand against a Python relay-map server on
 * loopback, and against loopback TCP ports that either accept or refuse connections. regionJSON
 * and mapJSON build the documents the server returns. The server records each request, so tests
 * can count fetches and check headers. memDERPMapCache entries are aged by hand to push them past
 * freshness. The cases cover caching and revalidation, falling back to stale copies, exact error
 * texts, looking up regions by id, and automatically choosing a live relay region.
 */
#include "peerlink/derpmap.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "helpers.h"
#include "peerlink/support/sockets.h"

namespace murkel {
namespace {

// A TCP port on 127.0.0.1 that accepts connections (the kernel completes
// them from the backlog), or one that refuses them once closed.
class LoopbackPort {
 public:
  // Binding with a zeroed port lets the kernel pick a free one, which getsockname reads back. With
  // listening false the socket is then closed, so the port number is kept but connection attempts
  // are expected to be refused.
  explicit LoopbackPort(bool listening) {
    fd_ = openSocket(AF_INET, SOCK_STREAM);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    if (listening) {
      ::listen(fd_, 16);
    } else {
      ::close(fd_);
      fd_ = -1;
    }
  }
  ~LoopbackPort() {
    if (fd_ >= 0) ::close(fd_);
  }
  int port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

std::string regionJSON(int id, int port, bool stunOnly = false) {
  return "\"" + std::to_string(id) + "\":{\"RegionID\":" + std::to_string(id) + ",\"RegionCode\":\"r" +
         std::to_string(id) + "\",\"RegionName\":\"Region " + std::to_string(id) +
         "\",\"Nodes\":[{\"Name\":\"" + std::to_string(id) + "a\",\"RegionID\":" + std::to_string(id) +
         ",\"HostName\":\"localhost\",\"IPv4\":\"127.0.0.1\",\"DERPPort\":" + std::to_string(port) +
         (stunOnly ? ",\"STUNOnly\":true" : "") + "}]}";
}

std::string mapJSON(const std::vector<std::string>& regions) {
  std::string out = "{\"Regions\":{";
  for (std::size_t i = 0; i < regions.size(); ++i) out += (i ? "," : "") + regions[i];
  return out + "}}";
}

// Matches only the "name": "value" form that the recorded request lines use, so any quotes inside
// a value must be passed backslash-escaped.
bool sawHeader(const std::string& request, const std::string& name, const std::string& value) {
  return request.find("\"" + name + "\": \"" + value + "\"") != std::string::npos;
}

TEST(RelayMap, CachesForAnHourThenRevalidates) {
  testing::MapServer server(mapJSON({regionJSON(1, 443), regionJSON(2, 443)}));
  auto cache = std::make_shared<memDERPMapCache>();
  const Context ctx = Context::background();

  for (int i = 0; i < 2; ++i) {
    Result<DERPMap> map = fetchDERPMap(ctx, server.url(), "server", cache);
    ASSERT_TRUE(map) << map.error().text();
    EXPECT_EQ(map->Regions.size(), 2u);
  }
  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_TRUE(sawHeader(requests[0], "Murkel-Mode", "server")) << requests[0];
  EXPECT_EQ(requests[0].find("If-None-Match"), std::string::npos);

  // Two hours later the copy is revalidated; a 304 keeps it and renews it.
  cache->age(server.url(), std::chrono::hours(2));
  Result<DERPMap> revalidated = fetchDERPMap(ctx, server.url(), "client", cache);
  ASSERT_TRUE(revalidated) << revalidated.error().text();
  EXPECT_EQ(revalidated->Regions.count(2), 1u);
  requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  // The revalidation must send the stored tag "v1" with its quotes, which are escaped here as
  // sawHeader needs.
  EXPECT_TRUE(sawHeader(requests[1], "If-None-Match", "\\\"v1\\\"")) << requests[1];
  EXPECT_TRUE(sawHeader(requests[1], "Murkel-Mode", "client"));
  // The 304 renewed the entry, so this fetch is served from cache and the count stays at two.
  ASSERT_TRUE(fetchDERPMap(ctx, server.url(), "client", cache));
  EXPECT_EQ(server.requests().size(), 2u);
}

TEST(RelayMap, FailuresFallBackToAStaleCopy) {
  testing::MapServer server(mapJSON({regionJSON(1, 443)}));
  const Context ctx = Context::background();
  struct Case {
    const char* mode;
    std::string error;
  };
  // Each mode makes the server fail differently. With a fresh cache the exact error text surfaces,
  // while a cache whose entry was aged two hours serves that entry instead.
  const Case cases[] = {
      {"500", "fetching " + server.url() + ": 500 Internal Server Error"},
      {"big", "invalid DERP map JSON from " + server.url()},
  };
  for (const Case& c : cases) {
    server.setMode(c.mode);
    Result<DERPMap> none = fetchDERPMap(ctx, server.url(), "client", std::make_shared<memDERPMapCache>());
    ASSERT_FALSE(none) << c.mode;
    EXPECT_EQ(none.error().text(), c.error);

    server.setMode("ok");
    auto cache = std::make_shared<memDERPMapCache>();
    ASSERT_TRUE(fetchDERPMap(ctx, server.url(), "client", cache));
    cache->age(server.url(), std::chrono::hours(2));
    server.setMode(c.mode);
    Result<DERPMap> stale = fetchDERPMap(ctx, server.url(), "client", cache);
    ASSERT_TRUE(stale) << c.mode << ": " << stale.error().text();
    EXPECT_EQ(stale->Regions.count(1), 1u);
  }
}

TEST(RelayMap, TransportAndURLErrors) {
  LoopbackPort closed(false);
  const std::string url = "http://127.0.0.1:" + std::to_string(closed.port()) + "/derpmap.json";
  auto cache = std::make_shared<memDERPMapCache>();
  // The port was closed right after binding, so the failure is at the transport and is prefixed
  // with Get and the quoted URL.
  Result<DERPMap> refused = fetchDERPMap(Context::background(), url, "client", cache);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().text().starts_with("Get \"" + url + "\": ")) << refused.error().text();

  // A stale copy covers a transport error, but never a malformed URL.
  const std::string document = mapJSON({regionJSON(3, 443)});
  // Put reports success with a falsy result. Both entries are then aged, so they can only be
  // served as a fallback after a failed fetch.
  ASSERT_FALSE(cache->Put(url, {document.begin(), document.end()}, ""));
  cache->Put("http://[::1", {document.begin(), document.end()}, "");
  static_cast<memDERPMapCache&>(*cache).age(url, std::chrono::hours(2));
  static_cast<memDERPMapCache&>(*cache).age("http://[::1", std::chrono::hours(2));
  EXPECT_TRUE(fetchDERPMap(Context::background(), url, "client", cache));
  Result<DERPMap> malformed = fetchDERPMap(Context::background(), "http://[::1", "client", cache);
  ASSERT_FALSE(malformed);
  EXPECT_TRUE(malformed.error().text().starts_with("parse \"http://[::1\": ")) << malformed.error().text();

  // An entry that does not decode is ignored, not served.
  cache->Put(url, {'{'}, "");
  EXPECT_FALSE(fetchDERPMap(Context::background(), url, "client", cache));
}

TEST(RelayMap, ExpandByRegionId) {
  testing::MapServer server(mapJSON({regionJSON(7, 443)}));
  auto cache = std::make_shared<memDERPMapCache>();
  const std::vector<ExpandOption> options = {DERPMapURL{server.url()}, cache};

  ConnInfo named;
  named.RegionID = 7;
  // Expand's error is falsy on success. The named region is filled in from the fetched map while
  // RegionID is kept.
  ASSERT_FALSE(named.Expand(Context::background(), options));
  EXPECT_EQ(named.RegionID, 7);
  ASSERT_EQ(named.Region.size(), 1u);
  EXPECT_EQ(named.Region[0].RegionCode, "r7");

  ConnInfo missing;
  missing.RegionID = 8;
  EXPECT_EQ(missing.Expand(Context::background(), options).text(),
            "murkel address specified DERP RegionID 8 but no such region exists in " + server.url());

  // Inline regions or no region id: nothing to fetch.
  ConnInfo inlineRegion;
  inlineRegion.RegionID = 9;
  inlineRegion.Region.push_back(DERPRegion{.Nodes = {DERPNode{.Name = "x"}}});
  ConnInfo nothing;
  // Loopback port 1 is not expected to answer, so these calls can succeed only if they never need
  // the map.
  const std::vector<ExpandOption> unreachable = {DERPMapURL{"http://127.0.0.1:1/derpmap.json"}};
  EXPECT_FALSE(inlineRegion.Expand(Context::background(), unreachable));
  // The inline region and its node are both given RegionID 1, whatever ConnInfo.RegionID held.
  EXPECT_EQ(inlineRegion.Region[0].RegionID, 1);
  EXPECT_EQ(inlineRegion.Region[0].Nodes[0].RegionID, 1);
  EXPECT_FALSE(nothing.Expand(Context::background(), unreachable));
  EXPECT_TRUE(nothing.Region.empty());
  // One request in total: region 8 was looked up in the cached map, and the inline and empty cases
  // fetched nothing.
  EXPECT_EQ(server.requests().size(), 1u);

  ConnInfo provided;
  provided.RegionID = 5;
  DERPMap map;
  EXPECT_EQ(provided.Expand(Context::background(), {&map}).text(),
            "murkel address specified DERP RegionID 5 but no such region exists in provided DERP map");

  EXPECT_EQ(provided.Expand(Context::background(), {ExpandOption()}).text(), "unknown Expand option type <nil>");
  EXPECT_EQ(provided.Expand(Context::background(), {42}).text(), "unknown Expand option type int");

  ConnInfo failing;
  // RegionID -1 asks for automatic choice, which needs the map, so the transport error is wrapped
  // with the region id.
  failing.RegionID = -1;
  const Error fetchError = failing.Expand(Context::background(), unreachable);
  EXPECT_TRUE(fetchError.text().starts_with("fetching DERPMap for region -1: Get ")) << fetchError.text();
}

TEST(RelayMap, LowestLatencyRegionHasALiveRelay) {
  LoopbackPort live(true), alsoLiveButStunOnly(true), dead(false);
  // Region 1 points at the refusing port, region 2 at a listener, and region 3 at a listener but
  // STUN-only, so only region 2 qualifies.
  testing::MapServer server(mapJSON({regionJSON(1, dead.port()), regionJSON(2, live.port()),
                                     regionJSON(3, alsoLiveButStunOnly.port(), true)}));
  for (int round = 0; round < 3; ++round) {
    ConnInfo info;
    info.RegionID = -1;
    // Each round uses a fresh cache, so every round fetches, and expandForServer must put the
    // server mode on each request.
    ASSERT_FALSE(info.Expand(Context::background(), {DERPMapURL{server.url()}, expandForServer{},
                                                     std::make_shared<memDERPMapCache>()}));
    // After an automatic choice RegionID goes back to 0 and the chosen region is carried inline.
    EXPECT_EQ(info.RegionID, 0);
    ASSERT_EQ(info.Region.size(), 1u);
    EXPECT_EQ(info.Region[0].RegionID, 2);
  }
  for (const std::string& request : server.requests()) EXPECT_TRUE(sawHeader(request, "Murkel-Mode", "server"));

  // Nothing measured: a random region with a relay, never a STUN-only one.
  DERPMap unmeasured;
  // Region 4 relays only through the refusing port, so no latency is measured, and region 5 has
  // only a STUN node; all five rounds must still pick 4.
  unmeasured.Regions[4] = DERPRegion{.RegionID = 4, .Nodes = {DERPNode{.IPv4 = "127.0.0.1", .DERPPort = dead.port()}}};
  unmeasured.Regions[5] = DERPRegion{.RegionID = 5, .Nodes = {DERPNode{.STUNOnly = true}}};
  for (int round = 0; round < 5; ++round) {
    ConnInfo info;
    info.RegionID = -1;
    ASSERT_FALSE(info.Expand(Context::background(), {&unmeasured}));
    ASSERT_EQ(info.Region.size(), 1u);
    EXPECT_EQ(info.Region[0].RegionID, 4);
  }
  DERPMap empty;
  ConnInfo info;
  info.RegionID = -1;
  EXPECT_EQ(info.Expand(Context::background(), {&empty}).text(), "failed to auto-detect any regions");
}

}  // namespace
}  // namespace murkel
