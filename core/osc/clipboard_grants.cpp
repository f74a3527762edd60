/*
 * Keeps remembered clipboard passwords in a list ordered oldest first, each entry owning an
 * allocator copy of its bytes; record sets a flag on a matching entry or appends a new one, and
 * clear releases everything.
 */
#include "core/osc/clipboard_grants.h"

#include <cstring>

namespace vostra {

std::optional<std::size_t> ClipboardGrants::find(std::string_view password) const {
  for (std::size_t i = 0; i < list.len; ++i) {
    if (list[i].passwordText() == password) return i;
  }
  return std::nullopt;
}

Status ClipboardGrants::record(const Allocator& allocator, std::string_view password, bool is_write) {
  // Rejected lengths return success, so callers see no error for a password that is not kept.
  if (password.empty() || password.size() > kMaxPassword) return {};
  if (auto found = find(password)) {
    (is_write ? list[*found].write : list[*found].read) = true;
    return {};
  }
  if (auto status = list.ensureCapacity(allocator, list.len + 1); !status) return status;
  auto* copy = static_cast<std::uint8_t*>(allocator.alloc(password.size(), 1));
  if (copy == nullptr) return fail(Error::OutOfMemory);
  std::memcpy(copy, password.data(), password.size());
  // At the limit the oldest entry, index 0, is freed and removed, so the list never holds more
  // than 32 entries.
  if (list.len >= kMaxGrants) {
    allocator.free(list[0].password, list[0].password_len);
    list.orderedRemove(0);
  }
  ClipboardGrant grant;
  grant.password = copy;
  grant.password_len = password.size();
  (is_write ? grant.write : grant.read) = true;
  return list.append(allocator, grant);
}

void ClipboardGrants::clear(const Allocator& allocator) {
  for (const ClipboardGrant& grant : list.view()) allocator.free(grant.password, grant.password_len);
  list.deinit(allocator);
}

}  // namespace vostra
