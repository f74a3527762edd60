// The input scanner over arbitrary client input: one pass and byte by byte
// agree, and the state stays in range.
#include <cstdint>
#include <cstdlib>

#include "keeper/input_scanner.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vostra;
  InputScanner whole;
  bool anyWhole = scanClientInput(whole, {data, size});
  InputScanner pieces;
  bool anyPiece = false;
  for (std::size_t i = 0; i < size; ++i) anyPiece |= scanClientInput(pieces, {data + i, 1});
  if (anyWhole != anyPiece) std::abort();
  if (whole.state != pieces.state || whole.first_param != pieces.first_param) std::abort();
  if (static_cast<int>(whole.state) > static_cast<int>(InputScanState::string_escape)) std::abort();
  if (whole.string_bytes > kMaxScannedStringBytes) std::abort();
  return 0;
}
