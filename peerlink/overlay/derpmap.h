// The relay map: relay regions and their relay nodes, read from and written
// as JSON in the layout the relay-map service publishes.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace murkel::overlay {

struct DERPNode {
  std::string Name;
  std::int64_t RegionID = 0;
  std::string HostName;
  std::string CertName;
  std::string IPv4;
  std::string IPv6;
  std::int64_t STUNPort = 0;
  bool STUNOnly = false;
  std::int64_t DERPPort = 0;
  bool InsecureForTests = false;
};

struct DERPRegion {
  std::int64_t RegionID = 0;
  std::string RegionCode;
  std::string RegionName;
  std::vector<DERPNode> Nodes;
};

struct DERPMap {
  std::map<std::int64_t, DERPRegion> Regions;
};

// Empty input or any JSON error gives nothing.
std::optional<DERPMap> parseDERPMapJSON(std::span<const std::uint8_t> document);
std::string regionJSON(const DERPRegion& region);
std::string derpMapJSON(const DERPMap& map);

}  // namespace murkel::overlay
