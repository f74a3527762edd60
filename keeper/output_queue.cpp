/*
 * Implements reference-counted frame chunks and the per-client ring of (chunk, offset) entries
 * that sends them. makeFrameChunk places the header struct and the frame bytes in one allocation.
 * Each push takes its own reference and each dequeue releases one, so a chunk shared by several
 * queues is freed when the last one lets go. sendTo gathers the front entries into writev, then
 * advances offsets or pops entries by what was actually sent, keeping bytes_ equal to the unsent
 * total.
 */
#include "keeper/output_queue.h"

#include <sys/uio.h>

#include <cerrno>
#include <cstring>
#include <new>

#include "keeper/wire_protocol.h"

namespace vostra {

namespace {

// Pieces gathered into one send.
constexpr std::size_t kSendPieces = 64;
constexpr std::size_t kFirstEntries = 16;

std::size_t chunkAllocation(std::size_t size) { return sizeof(OutputChunk) + size; }

}  // namespace

OutputChunk* makeFrameChunk(Allocator allocator, std::uint8_t type, std::span<const std::uint8_t> payload) {
  const std::size_t size = kFrameHeaderBytes + payload.size();
  void* memory = allocator.alloc(chunkAllocation(size), alignof(OutputChunk));
  if (memory == nullptr) return nullptr;
  OutputChunk* chunk = new (memory) OutputChunk;
  chunk->size = static_cast<std::uint32_t>(size);
  writeFrameHeader(chunk->bytes(), type, static_cast<std::uint32_t>(payload.size()));
  if (!payload.empty()) std::memcpy(chunk->bytes() + kFrameHeaderBytes, payload.data(), payload.size());
  return chunk;
}

void retainChunk(OutputChunk* chunk) { ++chunk->references; }

void releaseChunk(Allocator allocator, OutputChunk* chunk) {
  if (chunk == nullptr || --chunk->references != 0) return;
  allocator.free(chunk, chunkAllocation(chunk->size));
}

OutputQueue::~OutputQueue() {
  clear();
  allocator_.freeArray(entries_, capacity_);
}

bool OutputQueue::grow() {
  const std::size_t capacity = capacity_ == 0 ? kFirstEntries : capacity_ * 2;
  Entry* entries = allocator_.allocArray<Entry>(capacity);
  if (entries == nullptr) return false;
  // Unrolls the ring into the new array from index 0: with capacity 4, head 3 and four entries,
  // old slots 3, 0, 1, 2 become 0 to 3.
  for (std::size_t i = 0; i < count_; ++i) entries[i] = entries_[(head_ + i) % capacity_];
  allocator_.freeArray(entries_, capacity_);
  entries_ = entries;
  capacity_ = capacity;
  head_ = 0;
  return true;
}

bool OutputQueue::push(OutputChunk* chunk, std::size_t offset) {
  // Nothing is left to send from this offset, so this succeeds without queuing anything or taking
  // a reference.
  if (offset >= chunk->size) return true;
  if (count_ == capacity_ && !grow()) return false;
  retainChunk(chunk);
  entries_[(head_ + count_) % capacity_] = {chunk, static_cast<std::uint32_t>(offset)};
  ++count_;
  bytes_ += chunk->size - offset;
  return true;
}

void OutputQueue::popFront() {
  Entry& front = entries_[head_];
  bytes_ -= front.chunk->size - front.offset;
  releaseChunk(allocator_, front.chunk);
  head_ = (head_ + 1) % capacity_;
  --count_;
}

SendOutcome OutputQueue::sendTo(int fd) {
  while (count_ != 0) {
    struct iovec pieces[kSendPieces];
    int used = 0;
    for (std::size_t i = 0; i < count_ && i < kSendPieces; ++i, ++used) {
      const Entry& entry = entries_[(head_ + i) % capacity_];
      pieces[i].iov_base = entry.chunk->bytes() + entry.offset;
      pieces[i].iov_len = entry.chunk->size - entry.offset;
    }
    ssize_t sent = writev(fd, pieces, used);
    if (sent < 0 && errno == EINTR) continue;
    if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return SendOutcome::would_block;
    if (sent <= 0) return SendOutcome::failed;
    std::size_t left = static_cast<std::size_t>(sent);
    // Walks the front by what writev accepted: with 100 bytes sent, a front entry of 60 is popped
    // and the next entry's offset grows by 40.
    while (left != 0) {
      Entry& front = entries_[head_];
      const std::size_t rest = front.chunk->size - front.offset;
      if (left < rest) {
        front.offset += static_cast<std::uint32_t>(left);
        bytes_ -= left;
        break;
      }
      left -= rest;
      popFront();
    }
  }
  return SendOutcome::drained;
}

void OutputQueue::keepOnlyFrameInProgress() {
  // A front entry with a nonzero offset has been partly sent, so it alone survives; entries are
  // dropped from the back, leaving head_ where it was.
  const bool begun = count_ != 0 && entries_[head_].offset != 0;
  while (count_ > (begun ? 1u : 0u)) {
    // Pop from the back.
    Entry& back = entries_[(head_ + count_ - 1) % capacity_];
    bytes_ -= back.chunk->size - back.offset;
    releaseChunk(allocator_, back.chunk);
    --count_;
  }
}

void OutputQueue::clear() {
  while (count_ != 0) popFront();
  head_ = 0;
}

}  // namespace vostra
