// The relay map: fetched from the relay-map service, cached per URL, and
// the choice of the one relay region a node is reachable through.
#pragma once

#include <concepts>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <type_traits>
#include <typeinfo>
#include <variant>
#include <vector>

#include "peerlink/address.h"
#include "peerlink/overlay/derpmap.h"
#include "peerlink/support/context.h"
#include "peerlink/support/format.h"

namespace murkel {

using overlay::DERPMap;
using overlay::DERPNode;
using overlay::DERPRegion;

class DERPMapCache {
 public:
  struct Entry {
    std::vector<std::uint8_t> data;
    std::string etag;
    Clock::time_point storedAt;
  };
  virtual ~DERPMapCache() = default;
  virtual std::optional<Entry> Get(const std::string& url) = 0;
  virtual Error Put(const std::string& url, std::vector<std::uint8_t> data, std::string etag) = 0;
};

// Entries are never removed; a later Put for a URL replaces its entry.
class memDERPMapCache : public DERPMapCache {
 public:
  std::optional<Entry> Get(const std::string& url) override;
  Error Put(const std::string& url, std::vector<std::uint8_t> data, std::string etag) override;
  // For tests: makes an entry look older than it is.
  void age(const std::string& url, Duration by);

 private:
  std::mutex mu_;
  std::map<std::string, Entry> entries_;
};

// The cache of every fetch that is given none.
const std::shared_ptr<DERPMapCache>& defaultDERPMapCache();

// The relay-map URL: MURKEL_DERP_MAP_URL from the environment, else the
// built-in default.
std::string defaultDERPMapURL();

// Expand options.
struct DERPMapURL {
  std::string url;
};
struct expandForServer {};

class ExpandOption {
 public:
  ExpandOption() = default;  // the empty option
  ExpandOption(DERPMap* map) : value_(map) {}
  ExpandOption(DERPMapURL url) : value_(std::move(url)) {}
  ExpandOption(expandForServer marker) : value_(marker) {}
  template <std::derived_from<DERPMapCache> Cache>
  ExpandOption(std::shared_ptr<Cache> cache) : value_(std::shared_ptr<DERPMapCache>(std::move(cache))) {}
  // Any other value is refused by Expand, naming its type.
  template <class T>
    requires(!std::is_convertible_v<const T&, std::shared_ptr<const DERPMapCache>> &&
             !std::is_convertible_v<const T&, DERPMap*> && !std::is_same_v<T, DERPMapURL> &&
             !std::is_same_v<T, expandForServer> && !std::is_same_v<T, ExpandOption>)
  ExpandOption(const T&) : value_(Other{demangledTypeName(typeid(T).name())}) {}

 private:
  friend struct ConnInfo;
  struct Other {
    std::string typeName;
  };
  std::variant<std::monostate, DERPMap*, DERPMapURL, expandForServer, std::shared_ptr<DERPMapCache>, Other> value_;
};

Result<DERPMap> fetchDERPMap(const Context& ctx, const std::string& url, const std::string& mode,
                             const std::shared_ptr<DERPMapCache>& cache);
std::optional<DERPMap> decodeDERPMap(std::span<const std::uint8_t> document);
// The region with the lowest measured latency, or 0 when none was measured.
Result<std::int64_t> PickBestRegion(const Context& ctx, const DERPMap& map);

}  // namespace murkel
