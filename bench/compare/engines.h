// The engines the comparison feeds: our Stream and Terminal through the
// session's live feed (what vostra runs) or the bulk feed, and libvterm's
// state and screen layers with a host that keeps its pushed-out lines.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "bench/compare/snapshot.h"

namespace vostra::bench {

enum class EngineKind : std::uint8_t { ours_live, ours_bulk, vterm };
inline constexpr int kEngineCount = 3;

struct EngineSetup {
  std::uint16_t cols = 80;
  std::uint16_t rows = 24;
  // Our scrollback limit in bytes of page memory; libvterm's host keeps as
  // many bytes of pushed-out cells.
  std::uint64_t scrollback_bytes = 1048576;
};

class Engine {
 public:
  virtual ~Engine() = default;
  virtual void feed(const std::uint8_t* bytes, std::size_t length) = 0;
  virtual Snapshot snapshot() = 0;
};

std::unique_ptr<Engine> makeEngine(EngineKind kind, const EngineSetup& setup);

}  // namespace vostra::bench
