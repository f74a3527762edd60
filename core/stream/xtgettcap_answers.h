// The XTGETTCAP answer table: for each capability name the emulator knows,
// its name as upper-case hex text and the complete reply, ready to write.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

namespace vostra {

struct XtgettcapAnswer {
  std::string_view key;
  std::string_view reply;
};

inline constexpr std::size_t kXtgettcapAnswerCount = 273;

extern const XtgettcapAnswer xtgettcapAnswers[kXtgettcapAnswerCount];

// The reply for an exact (upper-case hex) key, if the table has one.
std::optional<std::string_view> xtgettcapLookup(std::string_view key);

}  // namespace vostra
