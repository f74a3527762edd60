// OSC 133 semantic prompts: the marks a shell puts around its prompt, the
// user's input and the command's output, and the event the host may receive.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "core/base/error.h"
#include "core/osc/osc_command.h"
#include "core/screen/terminal.h"

namespace vostra {

// The k option: "k=i" 0, "k=r" 1, "k=c" 2, "k=s" 3.
enum class PromptKind : std::uint8_t { initial = 0, right = 1, continuation = 2, secondary = 3 };

// Handed to the semantic_prompt host callback; its text is valid only
// during the call.
struct SemanticPromptEvent {
  enum class Kind : std::uint8_t { prompt_start = 1, input_start = 2, output_start = 3, command_end = 4 };
  Kind kind = Kind::prompt_start;
  std::uint8_t prompt_kind = 0;           // prompt_start: the k value, 0 without one
  std::string_view command_line;          // output_start
  std::optional<std::int32_t> exit_code;  // command_end
  std::string_view err;                   // command_end: empty when absent
};

// The value of the first item "key=..." of the ';'-separated options.
std::optional<std::string_view> findSemanticPromptOption(std::string_view options, std::string_view key);
std::optional<PromptKind> findPromptKindOption(std::string_view options);

// Applies the mark to the Terminal and its active Screen; the error is that
// of the line feed a fresh line performs.
Status applySemanticPrompt(Terminal& terminal, const SemanticPromptCommand& command);

// The exit code of D: the first item as a signed 32-bit decimal number.
std::optional<std::int32_t> parseExitCode(std::string_view options);

// Decodes the command line of C into `out` (at least options.size() bytes):
// the "cmdline" value unquoted with its backslash escapes, else the
// percent-decoded "cmdline_url" value; empty when neither decodes.
std::size_t decodeCommandLine(std::string_view options, char* out);

}  // namespace vostra
