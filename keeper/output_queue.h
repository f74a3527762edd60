// A client's queue of framed output. Queued bytes never move: the queue
// holds references to chunks, each one whole frame, and is consumed from the
// front by an offset. One read of the command's output is framed once into
// a chunk that every client's queue shares.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "core/base/allocator.h"

namespace vostra {

// One frame (header and payload), counted by the queues that hold it.
struct OutputChunk {
  std::uint32_t references = 1;
  std::uint32_t size = 0;  // frame bytes

  std::uint8_t* bytes() { return reinterpret_cast<std::uint8_t*>(this + 1); }
  const std::uint8_t* bytes() const { return reinterpret_cast<const std::uint8_t*>(this + 1); }
};

// A chunk holding one frame, with one reference (the caller's); nullptr on
// memory exhaustion.
OutputChunk* makeFrameChunk(Allocator allocator, std::uint8_t type, std::span<const std::uint8_t> payload);
void retainChunk(OutputChunk* chunk);
// Drops one reference; the last one frees the chunk.
void releaseChunk(Allocator allocator, OutputChunk* chunk);

enum class SendOutcome { drained, would_block, failed };

class OutputQueue {
 public:
  explicit OutputQueue(Allocator allocator) : allocator_(allocator) {}
  OutputQueue(const OutputQueue&) = delete;
  OutputQueue& operator=(const OutputQueue&) = delete;
  ~OutputQueue();

  bool empty() const { return count_ == 0; }
  // Bytes not yet sent.
  std::size_t size() const { return bytes_; }
  // Queued pieces (each a reference to a chunk).
  std::size_t pieces() const { return count_; }

  // Queues `chunk` from `offset` on, taking a reference of its own. False
  // when the queue's bookkeeping cannot grow (nothing is queued then).
  bool push(OutputChunk* chunk, std::size_t offset = 0);

  // Sends from the front as far as the socket takes it: drained when the
  // queue is empty, would_block when the socket is full, failed on an error
  // or a send of nothing (the connection is gone).
  SendOutcome sendTo(int fd);

  // Forgets everything but the rest of a frame the peer has begun to
  // receive, so that the next frame it reads starts on a frame boundary.
  void keepOnlyFrameInProgress();
  void clear();

  // The unsent bytes, piece by piece, front first.
  template <class Visit>
  void forEachPiece(Visit visit) const {
    for (std::size_t i = 0; i < count_; ++i) {
      const Entry& entry = entries_[(head_ + i) % capacity_];
      visit(std::span<const std::uint8_t>(entry.chunk->bytes() + entry.offset, entry.chunk->size - entry.offset));
    }
  }

 private:
  struct Entry {
    OutputChunk* chunk;
    std::uint32_t offset;
  };

  bool grow();
  void popFront();

  Allocator allocator_;
  Entry* entries_ = nullptr;  // a ring
  std::size_t capacity_ = 0;
  std::size_t head_ = 0;
  std::size_t count_ = 0;
  std::size_t bytes_ = 0;
};

}  // namespace vostra
