// OSC 72, drag and drop: the program asks whether we speak the protocol,
// offers a drag out (refused), hands over data and MIME lists in chunks,
// and asks for the data of a drop. Every reply of one request goes out in
// one write, and the completion event (if any) follows it.
#include <charconv>

#include "core/base/ascii.h"
#include "core/base/reply_buffer.h"
#include "core/osc/osc_handler.h"

namespace vostra {

namespace {

// Raw bytes per reply when the payload goes out unencoded.
constexpr std::size_t kDataChunk = 4096;
// 3072 bytes encode to exactly 4096 base64 characters (3072 / 3 * 4), so base64 replies carry as
// much text per chunk as raw ones. Because 3072 is a multiple of 3, only the last chunk can end in
// padding.
constexpr std::size_t kBase64Chunk = 3072;

// Each value indexes kStatusWords, so the two must keep the same order.
enum class DragAndDropStatus : std::uint8_t {
  ok = 0, eperm = 1, enoent = 2, eio = 3, einval = 4, emfile = 5, enomem = 6, efbig = 7, eisdir = 8, enospc = 9,
  eunknown = 10,
};

constexpr std::string_view kStatusWords[] = {"OK",     "EPERM",  "ENOENT", "EIO",    "EINVAL",  "EMFILE",
                                             "ENOMEM", "EFBIG",  "EISDIR", "ENOSPC", "EUNKNOWN"};

// Every character accepted as the value of t=; any other character rejects the whole request.
constexpr std::string_view kActions = "AEMPRaekmopqr";

// 1 to 10 digits below 2^32, with a '-' first when `sign` allows one.
std::optional<std::uint32_t> metadataNumber(std::string_view& text, bool sign) {
  bool negative = false;
  if (sign && !text.empty() && text.front() == '-') {
    negative = true;
    text.remove_prefix(1);
  }
  std::size_t digits = 0;
  while (digits < text.size() && isDigit(text[digits])) ++digits;
  // Eleven or more digits cannot be below 2^32, so they are refused before conversion. Zero digits
  // covers an empty value or a lone '-'.
  if (digits == 0 || digits > 10) return std::nullopt;
  std::uint64_t value = 0;
  // At most ten digits always fit in 64 bits, so from_chars cannot overflow here.
  std::from_chars(text.data(), text.data() + digits, value);
  if (value > UINT32_MAX) return std::nullopt;
  text.remove_prefix(digits);
  auto result = static_cast<std::uint32_t>(value);
  // Negation wraps in unsigned arithmetic so the caller's cast to int32 yields the negative value:
  // "-5" gives 5, then 0u - 5 = 4294967291, which reads back as -5.
  return negative ? 0u - result : result;
}

// Items "k=v" separated by ':', a ':' allowed at the very end. Anything
// malformed or unknown ignores the whole request.
std::optional<DragAndDropMetadata> parseMetadata(std::string_view text) {
  DragAndDropMetadata metadata;
  while (!text.empty()) {
    // Each item needs a one-character key followed by '='.
    if (text.size() < 2 || text[1] != '=') return std::nullopt;
    const char key = text[0];
    text.remove_prefix(2);
    if (key == 't') {
      if (text.empty() || kActions.find(text.front()) == std::string_view::npos) return std::nullopt;
      metadata.action = text.front();
      text.remove_prefix(1);
    } else {
      // Only the coordinate keys x, y, X and Y may be negative.
      const bool sign = key == 'x' || key == 'y' || key == 'X' || key == 'Y';
      if (!sign && key != 'i' && key != 'o' && key != 'm') return std::nullopt;
      auto value = metadataNumber(text, sign);
      if (!value) return std::nullopt;
      const auto as_signed = static_cast<std::int32_t>(*value);
      switch (key) {
        case 'i': metadata.i = *value; break;
        case 'o': metadata.o = *value; break;
        // m is a flag: any nonzero number means more strings follow.
        case 'm': metadata.more = *value != 0; break;
        case 'x': metadata.x = as_signed; break;
        case 'y': metadata.y = as_signed; break;
        case 'X': metadata.X = as_signed; break;
        default: metadata.Y = as_signed; break;
      }
    }
    // A value that ends the text finishes parsing; otherwise a ':' must follow. A ':' at the very
    // end leaves the text empty, so the loop stops.
    if (text.empty()) break;
    if (text.front() != ':') return std::nullopt;
    text.remove_prefix(1);
  }
  return metadata;
}

// Assembles nothing when the host takes no replies.
struct Reply {
  // All replies of one request append to this one buffer, which dragAndDrop sends in a single
  // write.
  ReplyBuffer& out;
  bool terminator_is_bel;
  bool enabled;

  // Starts an OSC 72 reply. An id of 0 is left out, so requests without i= get replies without it.
  void head(std::string_view metadata, std::uint32_t id) {
    out.append("\x1b]72;").append(metadata);
    if (id != 0) out.append(":i=").decimal(id);
  }

  // One reply without a payload, or one per chunk of the payload.
  Status write(std::string_view metadata, std::uint32_t id, std::optional<std::string_view> payload, bool base64) {
    if (!enabled) return {};
    if (!payload) {
      head(metadata, id);
      return out.terminator(terminator_is_bel).status();
    }
    const std::size_t chunk = base64 ? kBase64Chunk : kDataChunk;
    std::size_t at = 0;
    // A do-while, so an empty payload still yields one reply with m=0 and no data. For example,
    // 5000 raw bytes go out as 4096 with m=1, then 904 with m=0.
    do {
      const std::string_view part = payload->substr(at, chunk);
      at += part.size();
      head(metadata, id);
      out.append(at < payload->size() ? ":m=1;" : ":m=0;");
      if (base64) {
        out.base64(part);
      } else {
        out.append(part);
      }
      // Stops at the first reply the buffer cannot terminate and returns that status.
      if (!out.terminator(terminator_is_bel).ok()) return out.status();
    } while (at < payload->size());
    return {};
  }

  // Builds a t=R reply (t=E when error is set) that lists x, y and Y only when nonzero, with a
  // payload of the status word, ':' and the message. For example, einval with x=3 gives the
  // metadata t=R:x=3 and a payload starting EINVAL:.
  Status status(bool error, std::int32_t x, std::int32_t y, std::int32_t Y, std::uint32_t id,
                DragAndDropStatus word, std::string_view message) {
    // 64 bytes hold t=R plus three items of at most 14 characters each: ':', the name, '=' and up
    // to 11 characters of an int32.
    char metadata[64] = "t=R";
    if (error) metadata[2] = 'E';
    std::size_t length = 3;
    for (const auto& [name, value] : {std::pair{'x', x}, std::pair{'y', y}, std::pair{'Y', Y}}) {
      if (value == 0) continue;
      metadata[length++] = ':';
      metadata[length++] = name;
      metadata[length++] = '=';
      length = static_cast<std::size_t>(std::to_chars(metadata + length, metadata + sizeof metadata, value).ptr -
                                        metadata);
    }
    // The status words and messages passed in this file fit in 128 bytes.
    char payload[128];
    const std::string_view status_word = kStatusWords[static_cast<std::size_t>(word)];
    std::size_t payload_length = 0;
    for (std::string_view piece : {status_word, std::string_view(":"), message}) {
      piece.copy(payload + payload_length, piece.size());
      payload_length += piece.size();
    }
    return write(std::string_view(metadata, length), id, std::string_view(payload, payload_length), false);
  }
};

// A request for the drop's data, or the end of the drop when x, y and Y are 0.
Status dropRequest(const OscHost& host, const DragAndDropMetadata& request, Reply& reply,
                   std::optional<DragAndDropEvent>& event) {
  DragAndDropState* state = host.terminal->drag_and_drop;
  // Replies carry the i= of the last data offer, or none when there is no drop state.
  const std::uint32_t id = state != nullptr ? state->data_id : 0;
  // Requests naming Y or y are refused with EINVAL, echoing the coordinates the request gave.
  if (request.Y != 0) {
    return reply.status(false, request.x, 0, request.Y, id, DragAndDropStatus::einval,
                        "remote drop data is not supported");
  }
  if (request.y != 0) {
    return reply.status(false, request.x, request.y, 0, id, DragAndDropStatus::einval,
                        "remote drop data is not supported");
  }
  // x asks for entry x of the drop, counting from 1, so x=1 reads entry 0.
  if (request.x != 0) {
    if (state == nullptr || state->drop_entries.empty()) {
      return reply.status(false, request.x, 0, 0, id, DragAndDropStatus::enoent, "no drop data available");
    }
    // Negative and too-large indexes alike count as out of bounds.
    if (request.x < 1 || static_cast<std::size_t>(request.x) > state->drop_entries.len) {
      return reply.status(false, request.x, 0, 0, id, DragAndDropStatus::enoent,
                          "drop data request index out of bounds");
    }
    char metadata[32] = "t=r:x=";
    const char* end = std::to_chars(metadata + 6, metadata + sizeof metadata, request.x).ptr;
    const std::string_view name(metadata, static_cast<std::size_t>(end - metadata));
    // The entry's data goes out base64-encoded in chunks. An empty reply with the same metadata
    // and no m= then marks its end; that second write is skipped when the first fails.
    Status status = reply.write(name, id, state->entryData(static_cast<std::size_t>(request.x) - 1), true);
    return status ? reply.write(name, id, std::nullopt, false) : status;
  }
  // With x, y and Y all 0 the request ends the drop; without state there is nothing to end.
  if (state == nullptr) return {};
  // drop_notify is read before finishDrop runs, so the event depends on the state as it was during
  // the drop.
  const bool notify = state->drop_notify;
  state->finishDrop(host.allocator());
  if (notify) {
    // o=1 reports a copy, o=2 a move, and any other value a plain finish.
    event = request.o == 1   ? DragAndDropEvent::drop_finished_copy
            : request.o == 2 ? DragAndDropEvent::drop_finished_move
                             : DragAndDropEvent::drop_finished;
  }
  return {};
}

// Parses the metadata, merges continuation strings with the saved first request, then dispatches
// on the action. Malformed metadata is dropped without a reply.
Status handleRequest(const OscHost& host, const DragAndDropCommand& command, Reply& reply,
                     std::optional<DragAndDropEvent>& event) {
  auto parsed = parseMetadata(command.metadata);
  if (!parsed) return {};
  const Allocator allocator = host.allocator();
  DragAndDropState*& state = host.terminal->drag_and_drop;
  DragAndDropMetadata request = *parsed;
  bool continuation = false;
  // While a chunked request continues, its saved first metadata governs each later string. Only m=
  // is taken from the new string, and m=0 ends the continuation.
  if (state != nullptr && state->continuing) {
    request = state->saved;
    request.more = parsed->more;
    state->continuing = parsed->more;
    continuation = true;
  }
  // Data offers create the drop state on demand, except x=1 offers, which are ignored below.
  const bool creates_state = request.action == 'a' && request.x != 1;
  if (state == nullptr && creates_state) {
    state = DragAndDropState::create(allocator);
    if (state == nullptr) return fail(Error::OutOfMemory);
  }
  // Saving comes after state creation, so the first string of a chunked offer can be saved even
  // when it created the state. Without state nothing is saved, and later strings parse on their
  // own.
  if (!continuation && request.more && state != nullptr) {
    state->saved = request;
    state->continuing = true;
  }
  // Metadata without t= does nothing beyond the bookkeeping above.
  if (!request.action) return {};

  const std::string_view payload = command.payload.value_or(std::string_view());
  switch (*request.action) {
    case 'q':
      // Answers the protocol query with t=q and the request's id.
      return reply.write("t=q", request.i, std::nullopt, false);
    case 'o':
      // o with a nonzero x is ignored; otherwise it is refused like P and p.
      if (request.x != 0) return {};
      [[fallthrough]];
    case 'P':
    case 'p':
      return reply.status(true, 0, 0, 0, request.i, DragAndDropStatus::eperm,
                          "drag out is not supported by this terminal");
    case 'a': {
      // state is non-null here: either a continuation found it, or creates_state held and it was
      // created above.
      if (request.x == 1) return {};
      state->data_id = request.i;
      // appendData decides from continuation and more whether this string extends the data. The
      // event it returns reaches the host after the replies.
      auto appended = state->appendData(allocator, payload, continuation, request.more);
      if (!appended) return fail(appended.error());
      event = *appended;
      return {};
    }
    case 'm': {
      if (state == nullptr) return {};
      auto appended = state->appendMimeList(allocator, request.o, request.more, payload);
      if (!appended) return fail(appended.error());
      event = *appended;
      return {};
    }
    case 'r':
      return dropRequest(host, request, reply, event);
    case 'A':
      // A cancels the drop: the state is freed and the host is told data_complete.
      if (state == nullptr) return {};
      DragAndDropState::destroy(state, allocator);
      state = nullptr;
      event = DragAndDropEvent::data_complete;
      return {};
    default:
      return {};
  }
}

}  // namespace

void dragAndDrop(const OscHost& host, const DragAndDropCommand& command) {
  ReplyBuffer out(host.allocator());
  // Replies are assembled only when write_pty is set; every reply of this request lands in out and
  // is written once.
  Reply reply{out, command.terminator_is_bel, host.write_pty != nullptr};
  std::optional<DragAndDropEvent> event;
  // On failure the assembled replies and any event are discarded, and only a log line remains.
  if (auto status = handleRequest(host, command, reply, event); !status) {
    logOscFailure("error handling kitty dnd", status.error());
    return;
  }
  if (!out.empty()) host.writeReply(out.view());
  // The event goes to the host after the reply is written, and only when a drag_and_drop callback
  // is set.
  if (event && host.drag_and_drop != nullptr) host.drag_and_drop(host.handler, *event);
}

}  // namespace vostra
