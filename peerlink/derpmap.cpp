/*
 * Fetches the relay map with libcurl, caches it per URL, and resolves a ConnInfo's relay region.
 * fetchDERPMap returns a fresh cache entry without any request; otherwise it sends a conditional
 * GET carrying the stored ETag and falls back to a stale copy on any failure. httpGet links three
 * libcurl callbacks through one Exchange, which caps the body size and aborts when the context
 * ends. Expand applies its options and normalizes region IDs. It then keeps inline regions, looks
 * up an explicit ID, or, for ID -1, measures latency and picks a region.
 */
#include "peerlink/derpmap.h"

#include <curl/curl.h>
#include <sodium.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>

#include "peerlink/overlay/latency.h"

#ifndef MURKEL_DEFAULT_DERP_MAP_URL
// A build can override this; at run time MURKEL_DERP_MAP_URL takes precedence (see
// defaultDERPMapURL).
#define MURKEL_DEFAULT_DERP_MAP_URL "https://relay-map.murkel.example/derpmap.json"
#endif

namespace murkel {

namespace {

// Cached maps younger than this are returned with no request.
constexpr Duration freshFor = std::chrono::hours(1);
// Each fetch gets at most 10 s, nested inside Expand's own 10 s budget.
constexpr Duration fetchTimeout = std::chrono::seconds(10);
constexpr Duration expandTimeout = std::chrono::seconds(10);
// 8 << 20 is 8,388,608 bytes (8 MiB), the most of a body that is kept.
constexpr std::size_t maxDocumentBytes = 8 << 20;

void initCurl() {
  // A function-local static makes curl_global_init run once, even across threads. Its result is
  // not checked here.
  static const bool ready = [] { return curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK; }();
  (void)ready;
}

// Reason phrases for servers that send none (HTTP/2 and later).
std::string reasonPhrase(long code) {
  // Used only when the status line has no reason phrase. An unlisted code gives an empty phrase,
  // so a 418 becomes "418 ".
  switch (code) {
    case 200: return "OK";
    case 304: return "Not Modified";
    case 400: return "Bad Request";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    default: return "";
  }
}

// One Exchange is shared by the body, header and progress callbacks through their user pointer.
// cut marks a truncated body, so the resulting write error is not treated as a failure.
struct Exchange {
  const Context* ctx;
  std::vector<std::uint8_t> body;
  bool cut = false;
  std::string statusText;
  std::string etag;
};

// Stores as much of each chunk as fits. Returning less than the chunk's size makes libcurl stop
// with CURLE_WRITE_ERROR. Example: with 8,388,000 bytes stored and a 1,000-byte chunk, room is
// 608, so 608 bytes are kept and 0 is returned.
std::size_t onBody(char* data, std::size_t size, std::size_t count, void* user) {
  auto* exchange = static_cast<Exchange*>(user);
  const std::size_t length = size * count;
  const std::size_t room = maxDocumentBytes - exchange->body.size();
  exchange->body.insert(exchange->body.end(), data, data + std::min(room, length));
  if (length > room) {
    exchange->cut = true;
    return 0;  // the rest is never read
  }
  return length;
}

std::size_t onHeader(char* data, std::size_t size, std::size_t count, void* user) {
  auto* exchange = static_cast<Exchange*>(user);
  std::string line(data, size * count);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  if (line.starts_with("HTTP/")) {
    // A new response (after a redirect or an interim one) starts afresh.
    exchange->etag.clear();
    // The status text is everything after the first space: "HTTP/1.1 404 Not Found" gives "404 Not
    // Found", and "HTTP/2 200" gives "200".
    const std::size_t space = line.find(' ');
    exchange->statusText = space == std::string::npos ? "" : line.substr(space + 1);
    return size * count;
  }
  const std::size_t colon = line.find(':');
  if (colon != std::string::npos) {
    std::string name = line.substr(0, colon);
    // Header names are case-insensitive, so they are lowercased before comparing.
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (name == "etag") {
      std::string value = line.substr(colon + 1);
      const std::size_t first = value.find_first_not_of(" \t");
      // Only leading blanks are trimmed. Any quotes stay, because the value is sent back unchanged
      // in If-None-Match.
      exchange->etag = first == std::string::npos ? "" : value.substr(first);
    }
  }
  return size * count;
}

// Called periodically because NOPROGRESS is off. A nonzero return aborts the transfer, which
// httpGet then reports as the context's error.
int onProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<Exchange*>(user)->ctx->done() ? 1 : 0;
}

struct Response {
  long code = 0;
  std::string statusText;
  std::string etag;
  std::vector<std::uint8_t> body;
};

// One GET; a failure before any response is the transport error.
Result<Response> httpGet(const Context& ctx, const std::string& url, const std::vector<std::string>& headers) {
  initCurl();
  CURL* curl = curl_easy_init();
  if (curl == nullptr) return failWith(Error::make("cannot create an HTTP client"));
  Exchange exchange{&ctx};
  curl_slist* list = nullptr;
  for (const std::string& header : headers) list = curl_slist_append(list, header.c_str());
  char message[CURL_ERROR_SIZE] = "";
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, list);
  // Follows up to 10 redirects, and only to http or https.
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  // Keeps libcurl from using signals for timeouts in this multi-threaded process.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, message);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, onBody);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &exchange);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, onHeader);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &exchange);
  curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, onProgress);
  curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &exchange);
  if (auto deadline = ctx.deadline()) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - Clock::now()).count();
    // The deadline becomes a total timeout of at least 1 ms, because 0 would mean no timeout to
    // libcurl.
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(std::max<long>(left, 1)));
  }
  const CURLcode rc = curl_easy_perform(curl);
  Response response;
  // Read before cleanup; it stays 0 if no response arrived.
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &response.code);
  curl_slist_free_all(list);
  curl_easy_cleanup(curl);
  // An oversized body is not a transport error: the first 8 MiB carry on to the status check.
  const bool cutShort = rc == CURLE_WRITE_ERROR && exchange.cut;
  if (rc != CURLE_OK && !cutShort) {
    // Both a progress abort and a libcurl timeout are reported as the context's error, or as
    // deadline exceeded.
    if (ctx.done() || rc == CURLE_OPERATION_TIMEDOUT) {
      const Error why = ctx.done() ? ctx.err() : errDeadlineExceeded();
      return failWith(errorf("Get %q: %w", url, why));
    }
    return failWith(errorf("Get %q: %s", url, *message != '\0' ? message : curl_easy_strerror(rc)));
  }
  response.statusText = exchange.statusText;
  // A status with no reason phrase is rebuilt from the code, so "200" becomes "200 OK".
  if (response.statusText.find(' ') == std::string::npos) {
    response.statusText = std::to_string(response.code) + " " + reasonPhrase(response.code);
  }
  response.etag = std::move(exchange.etag);
  response.body = std::move(exchange.body);
  return response;
}

// A malformed URL is refused before anything is sent.
Error checkURL(const std::string& url) {
  initCurl();
  CURLU* parsed = curl_url();
  const CURLUcode rc = curl_url_set(parsed, CURLUPART_URL, url.c_str(), 0);
  curl_url_cleanup(parsed);
  if (rc != CURLUE_OK) return errorf("parse %q: %s", url, curl_url_strerror(rc));
  return {};
}

}  // namespace

std::optional<DERPMapCache::Entry> memDERPMapCache::Get(const std::string& url) {
  std::lock_guard lock(mu_);
  auto it = entries_.find(url);
  if (it == entries_.end()) return std::nullopt;
  return it->second;
}

Error memDERPMapCache::Put(const std::string& url, std::vector<std::uint8_t> data, std::string etag) {
  std::lock_guard lock(mu_);
  // Replaces any earlier entry for the URL and stamps it with the current time.
  entries_[url] = Entry{std::move(data), std::move(etag), Clock::now()};
  return {};
}

void memDERPMapCache::age(const std::string& url, Duration by) {
  std::lock_guard lock(mu_);
  // Moving storedAt back makes fetchDERPMap treat the entry as stale. For example, age(url, 2h)
  // takes it past the 1 h freshness limit.
  if (auto it = entries_.find(url); it != entries_.end()) it->second.storedAt -= by;
}

const std::shared_ptr<DERPMapCache>& defaultDERPMapCache() {
  // A single instance, created once, is shared by every caller.
  static const std::shared_ptr<DERPMapCache> cache = std::make_shared<memDERPMapCache>();
  return cache;
}

std::string defaultDERPMapURL() {
  const char* fromEnvironment = std::getenv("MURKEL_DERP_MAP_URL");
  // An empty variable counts as unset.
  if (fromEnvironment != nullptr && *fromEnvironment != '\0') return fromEnvironment;
  return MURKEL_DEFAULT_DERP_MAP_URL;
}

std::optional<DERPMap> decodeDERPMap(std::span<const std::uint8_t> document) {
  return overlay::parseDERPMapJSON(document);
}

Result<DERPMap> fetchDERPMap(const Context& ctx, const std::string& url, const std::string& mode,
                             const std::shared_ptr<DERPMapCache>& cache) {
  std::optional<DERPMap> stale;
  std::vector<std::uint8_t> staleBytes;
  std::string staleTag;
  // An entry that no longer decodes is ignored entirely: it is neither a fallback nor a source of
  // If-None-Match.
  if (auto entry = cache->Get(url)) {
    if (auto map = decodeDERPMap(entry->data)) {
      if (Clock::now() - entry->storedAt < freshFor) return *map;
      stale = std::move(map);
      staleBytes = std::move(entry->data);
      staleTag = std::move(entry->etag);
    }
  }
  auto [fetchCtx, cancel] = withTimeout(ctx, fetchTimeout);
  ScopedCancel cancelOnReturn(cancel);
  // A malformed URL returns here, before the stale fallback below, so a stale copy is not returned
  // in this case.
  if (Error err = checkURL(url)) return failWith(err);

  // Murkel-Mode carries "client" or "server", as chosen by Expand.
  std::vector<std::string> headers = {"Murkel-Mode: " + mode};
  if (!staleTag.empty()) headers.push_back("If-None-Match: " + staleTag);
  Error failure;
  Result<Response> response = httpGet(fetchCtx, url, headers);
  if (!response) {
    failure = response.error();
  } else if (response->code == 304 && stale) {
    (void)cache->Put(url, staleBytes, staleTag);
    return *stale;
  } else if (response->code == 200) {
    // A 200 whose body does not decode is a failure and leaves the cache unchanged.
    if (auto map = decodeDERPMap(response->body)) {
      (void)cache->Put(url, std::move(response->body), response->etag);
      return *map;
    }
    failure = errorf("invalid DERP map JSON from %v", url);
  } else {
    failure = errorf("fetching %v: %v", url, response->statusText);
  }
  // Every failure path ends here and prefers a stale copy to an error.
  if (stale) return *stale;
  return failWith(failure);
}

Result<std::int64_t> PickBestRegion(const Context& ctx, const DERPMap& map) {
  // The stand-in engine's sockets always follow the system's routing, so
  // there is no interface binding to switch off here.
  overlay::LatencyChecker checker(Logf::discard());
  if (Error err = checker.startStandalone(":0")) return failWith(errorf("starting latency checker: %w", err));
  Result<overlay::LatencyReport> report = checker.getReport(ctx, map);
  if (!report) return failWith(errorf("latency report failed: %w", report.error()));
  std::int64_t best = 0;
  // Starting at one hour means a region measured at an hour or more is never chosen. Ties keep the
  // earlier region, since the comparison is strict. Example: {1: 40 ms, 2: 25 ms} picks 2.
  Duration bestLatency = std::chrono::hours(1);
  for (const auto& [id, latency] : report->RegionLatency) {
    // A region without a relay node can carry no traffic.
    auto region = map.Regions.find(id);
    if (region == map.Regions.end()) continue;
    if (std::none_of(region->second.Nodes.begin(), region->second.Nodes.end(),
                     [](const DERPNode& node) { return !node.STUNOnly; })) {
      continue;
    }
    if (latency < bestLatency) {
      best = id;
      bestLatency = latency;
    }
  }
  return best;
}

Error ConnInfo::Expand(const Context& ctx, const std::vector<ExpandOption>& options) {
  DERPMap* givenMap = nullptr;
  std::string url = defaultDERPMapURL();
  std::string mode = "client";
  std::shared_ptr<DERPMapCache> cache = defaultDERPMapCache();
  for (const ExpandOption& option : options) {
    const auto& value = option.value_;
    // A null map pointer or a null cache fails every test and reaches the last branch, as does the
    // empty option; all three are reported as "<nil>".
    if (auto* map = std::get_if<DERPMap*>(&value); map != nullptr && *map != nullptr) {
      givenMap = *map;
    } else if (auto* given = std::get_if<DERPMapURL>(&value)) {
      url = given->url;
    } else if (std::holds_alternative<expandForServer>(value)) {
      mode = "server";
    } else if (auto* custom = std::get_if<std::shared_ptr<DERPMapCache>>(&value); custom != nullptr && *custom) {
      cache = *custom;
    } else {
      const auto* other = std::get_if<ExpandOption::Other>(&value);
      return errorf("unknown Expand option type %T", Arg::ofType(other != nullptr ? other->typeName : "<nil>"));
    }
  }

  // IDs are normalized before the early return, so inline regions get them too: region ID 0
  // becomes 1, and nodes with ID 0 take their region's ID.
  for (DERPRegion& region : Region) {
    if (region.RegionID == 0) region.RegionID = 1;
    for (DERPNode& node : region.Nodes) {
      if (node.RegionID == 0) node.RegionID = region.RegionID;
    }
  }
  // Inline regions, or region ID 0, need no relay map.
  if (!Region.empty() || RegionID == 0) return {};

  auto [expandCtx, cancel] = withTimeout(ctx, expandTimeout);
  ScopedCancel cancelOnReturn(cancel);
  DERPMap fetched;
  DERPMap* map = givenMap;
  std::string mapName = "provided DERP map";
  // A given map skips both the fetch and the cache.
  if (map == nullptr) {
    Result<DERPMap> result = fetchDERPMap(expandCtx, url, mode, cache);
    if (!result) return errorf("fetching DERPMap for region %v: %w", RegionID, result.error());
    fetched = std::move(*result);
    map = &fetched;
    mapName = url;
  }

  // Region ID -1 means choose automatically. Each region's nodes are shuffled (Fisher–Yates) using
  // libsodium randomness. When a map was given, the caller's map is shuffled in place.
  if (RegionID == -1) {
    overlay::initCrypto();
    for (auto& [id, region] : map->Regions) {
      auto& nodes = region.Nodes;
      for (std::size_t i = nodes.size(); i > 1; --i) {
        std::swap(nodes[i - 1], nodes[randombytes_uniform(static_cast<std::uint32_t>(i))]);
      }
    }
    Result<std::int64_t> best = PickBestRegion(expandCtx, *map);
    if (!best) return best.error();
    // A chosen region clears RegionID, so Region holds exactly one region.
    if (*best != 0) {
      RegionID = 0;
      Region = {map->Regions.at(*best)};
      return {};
    }
    // Nothing measured: any region with a relay node will do.
    std::vector<std::int64_t> ids;
    // Only regions with at least one node that is not STUN-only qualify; one is picked uniformly
    // at random.
    for (const auto& [id, region] : map->Regions) {
      if (std::any_of(region.Nodes.begin(), region.Nodes.end(), [](const DERPNode& node) { return !node.STUNOnly; })) {
        ids.push_back(id);
      }
    }
    if (ids.empty()) return Error::make("failed to auto-detect any regions");
    RegionID = 0;
    Region.push_back(map->Regions.at(ids[randombytes_uniform(static_cast<std::uint32_t>(ids.size()))]));
    return {};
  }

  // An explicit ID must exist in the map; otherwise the error names the map's source.
  auto region = map->Regions.find(RegionID);
  if (region == map->Regions.end()) {
    return errorf("murkel address specified DERP RegionID %v but no such region exists in %v", RegionID, mapName);
  }
  Region.push_back(region->second);
  return {};
}

}  // namespace murkel
