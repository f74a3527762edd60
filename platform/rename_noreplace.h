// Renames a file only when nothing exists at the destination (renameat2 with
// RENAME_NOREPLACE on Linux, renamex_np with RENAME_EXCL on macOS).
#pragma once

namespace vostra {

// 0 on success; -1 with errno (EEXIST when the destination exists).
int platformRenameNoReplace(const char* from, const char* to);

}  // namespace vostra
