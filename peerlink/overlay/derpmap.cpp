/*
 * Converts relay maps between JSON text and the DERPMap, DERPRegion and DERPNode structs. Parsing
 * first checks that the trimmed bytes are braced. It then parses without exceptions and reads
 * members through readMember inside one try block, so a type mismatch or a bad region key gives an
 * empty optional. Writing goes the other way through nodeToJSON and regionToJSON, with region IDs
 * turned into decimal object keys that the parser reads back.
 */
#include "peerlink/overlay/derpmap.h"

#include <nlohmann/json.hpp>

namespace murkel::overlay {

namespace {

using nlohmann::json;

// Reads an optional member; a member of the wrong type throws, which the
// caller turns into "not a relay map".
template <class T>
void readMember(const json& object, const char* name, T& out) {
  // An absent or null member leaves out untouched, so the struct's initialisers stand for every
  // omitted field.
  if (auto it = object.find(name); it != object.end() && !it->is_null()) out = it->get<T>();
}

// Name, RegionID and HostName are written every time, the rest only when non-empty, non-zero or
// true; the parser reads each omitted field back as the same default.
json nodeToJSON(const DERPNode& node) {
  json out = json::object();
  out["Name"] = node.Name;
  out["RegionID"] = node.RegionID;
  out["HostName"] = node.HostName;
  if (!node.CertName.empty()) out["CertName"] = node.CertName;
  if (!node.IPv4.empty()) out["IPv4"] = node.IPv4;
  if (!node.IPv6.empty()) out["IPv6"] = node.IPv6;
  if (node.STUNPort != 0) out["STUNPort"] = node.STUNPort;
  if (node.STUNOnly) out["STUNOnly"] = true;
  if (node.DERPPort != 0) out["DERPPort"] = node.DERPPort;
  if (node.InsecureForTests) out["InsecureForTests"] = true;
  return out;
}

json regionToJSON(const DERPRegion& region) {
  json nodes = json::array();
  for (const DERPNode& node : region.Nodes) nodes.push_back(nodeToJSON(node));
  return json{{"RegionID", region.RegionID},
              {"RegionCode", region.RegionCode},
              {"RegionName", region.RegionName},
              {"Nodes", nodes}};
}

}  // namespace

std::optional<DERPMap> parseDERPMapJSON(std::span<const std::uint8_t> document) {
  // A relay map is an object: anything else fails without a full parse,
  // which matters for a body cut at the size limit.
  const auto isSpace = [](std::uint8_t c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
  std::size_t first = 0, last = document.size();
  while (first < last && isSpace(document[first])) ++first;
  while (last > first && isSpace(document[last - 1])) --last;
  // After trimming, "  {}\n" leaves the two bytes {} and passes, while a body cut short, ending
  // mid-string or after a comma, fails here without a parse.
  if (last - first < 2 || document[first] != '{' || document[last - 1] != '}') return std::nullopt;
  // With exceptions off, malformed JSON yields a discarded value instead of throwing.
  const json root = json::parse(document.begin(), document.end(), nullptr, false);
  if (root.is_discarded() || !root.is_object()) return std::nullopt;
  try {
    DERPMap map;
    if (auto regions = root.find("Regions"); regions != root.end() && !regions->is_null()) {
      for (const auto& [key, value] : regions->items()) {
        std::size_t used = 0;
        // Region keys must be whole integers: "7" gives 7, "7x" stops after one character and
        // fails the length check, and "x" makes stoll throw, which the catch below turns into
        // nullopt.
        const std::int64_t id = std::stoll(key, &used);
        if (used != key.size()) return std::nullopt;
        DERPRegion region;
        // The RegionID member is read on its own and not compared with the key; only the key
        // decides where the region is stored.
        readMember(value, "RegionID", region.RegionID);
        readMember(value, "RegionCode", region.RegionCode);
        readMember(value, "RegionName", region.RegionName);
        if (auto nodes = value.find("Nodes"); nodes != value.end() && !nodes->is_null()) {
          for (const json& item : *nodes) {
            DERPNode node;
            readMember(item, "Name", node.Name);
            readMember(item, "RegionID", node.RegionID);
            readMember(item, "HostName", node.HostName);
            readMember(item, "CertName", node.CertName);
            readMember(item, "IPv4", node.IPv4);
            readMember(item, "IPv6", node.IPv6);
            readMember(item, "STUNPort", node.STUNPort);
            readMember(item, "STUNOnly", node.STUNOnly);
            readMember(item, "DERPPort", node.DERPPort);
            readMember(item, "InsecureForTests", node.InsecureForTests);
            region.Nodes.push_back(std::move(node));
          }
        }
        // Two keys naming one number, such as "7" and "07", land on one entry, and whichever the
        // iteration reaches later replaces the other.
        map.Regions[id] = std::move(region);
      }
    }
    return map;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

std::string regionJSON(const DERPRegion& region) { return regionToJSON(region).dump(); }

std::string derpMapJSON(const DERPMap& map) {
  json regions = json::object();
  // IDs become decimal strings, the form stoll reads back when parsing.
  for (const auto& [id, region] : map.Regions) regions[std::to_string(id)] = regionToJSON(region);
  return json{{"Regions", regions}}.dump();
}

}  // namespace murkel::overlay
