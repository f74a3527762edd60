// SGR applied to the cursor's pen.
#include "core/screen/screen_log.h"
#include "core/screen/terminal.h"

namespace vostra {

void logSetAttributeRestoreFailed(Error error) {
  logWithError(LogLevel::warning, "screen", "setAttribute error restoring old style after failure err=", error);
}

// Applies the attribute to the cursor's pen, then runs updateCursorStyle. On failure the old pen
// is restored, and the first error is returned; a failed restore is only logged.
Status Terminal::setAttribute(const SgrAttribute& attribute) {
  Screen& screen = *active;
  const Style old = screen.cursor.style;
  attribute.apply(screen.cursor.style);
  auto s = screen.updateCursorStyle();
  if (s) return s;
  if (auto again = screen.restoreCursorStyle(old); !again) logSetAttributeRestoreFailed(again.error());
  return s;
}

}  // namespace vostra
