/*
 * Tests the kitty graphics command parser by feeding control data, the bytes after 'G', into it
 * and checking the command it completes, the key set it recorded, or the error it returned. The
 * Parsed helper owns both the parser and the result, so every case cleans up through one
 * destructor. A table of cases covers actions, numbers with signs and underscores, repeated and
 * over-long keys, transmission options, deletion and animation records, and base64 payloads, while
 * a log sink records any warnings. Further tests check which keys each deletion letter reads, the
 * payload limit and a failing allocator, and that slice feeding ends in the same state as byte
 * feeding.
 */
#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <string>
#include <vector>

#include "core/base/allocator.h"
#include "core/base/log.h"
#include "core/graphics/kitty_command.h"

namespace vostra {
namespace {

// Feeds the bytes after 'G' and completes the command; the first error wins.
struct Parsed {
  // A member rather than a local, so that cases can inspect its keys and the destructor can
  // release it after the command.
  KittyCommandParser parser;
  // Starts as a failure so that the destructor's check has nothing to release; every path through
  // the constructor replaces it.
  Result<KittyCommand> command = fail(Error::InvalidValue);

  // max is the payload limit given to init. The same allocator later frees the command, through
  // parser.allocator.
  Parsed(std::string_view input, std::uint64_t max = kKittyPayloadMaxDefault, Allocator allocator = cAllocator())
      : parser(KittyCommandParser::init(allocator, max)) {
    for (char c : input) {
      // A rejected byte ends feeding at once and complete is never called, so the error that put
      // returned is the one a case sees.
      if (auto status = parser.put(static_cast<std::uint8_t>(c)); !status) {
        command = fail(status.error());
        return;
      }
    }
    // Reached only when every byte was accepted.
    command = parser.complete();
  }
  // The command is freed before the parser, both with the parser's allocator.
  ~Parsed() {
    if (command) command->deinit(parser.allocator);
    parser.deinit();
  }
};

// A set error means the case must fail with exactly that error. check runs only on success and
// also receives the parser's key set, for keys the command record does not expose.
struct Case {
  const char* input;
  std::optional<Error> error;
  std::function<void(const KittyCommand&, const KittyKeySet&)> check = nullptr;
};

TEST(KittyCommandParser, ControlDataBecomesCommands) {
  const std::vector<Case> cases = {
      {"a=T,f=24,s=1,v=1;AAAA", std::nullopt,
       [](const KittyCommand& c, const KittyKeySet&) {
         EXPECT_EQ(c.action, KittyAction::transmit_and_display);
         EXPECT_EQ(c.transmission.format, KittyFormat::rgb);
         EXPECT_EQ(c.transmission.width, 1u);
         EXPECT_EQ(c.transmission.height, 1u);
         // Four base64 characters decode to three bytes, so "AAAA" gives len 3, and the OR below
         // is zero only if all three bytes are zero.
         EXPECT_EQ(c.payload.len, 3u);
         EXPECT_EQ(c.payload[0] | c.payload[1] | c.payload[2], 0);
       }},
      {"", Error::InvalidFormat},
      {"a=p,", Error::InvalidFormat},
      {"a", Error::InvalidFormat},
      {"a=x", Error::InvalidFormat},
      {"a=1", Error::InvalidFormat},  // A one-digit value is a number, not a letter.
      {"i=5", std::nullopt,
       [](const KittyCommand& c, const KittyKeySet&) {
         // With no a key the action is transmit, and the remaining fields take these defaults.
         EXPECT_EQ(c.action, KittyAction::transmit);
         EXPECT_EQ(c.quiet, KittyQuiet::all);
         EXPECT_EQ(c.transmission.image_id, 5u);
         EXPECT_EQ(c.transmission.format, KittyFormat::rgba);
         EXPECT_EQ(c.payload.len, 0u);
       }},
      // A long key drops its value and every pair after it.
      {"ab=5,i=3,s=1", std::nullopt,
       [](const KittyCommand&, const KittyKeySet& k) {
         EXPECT_FALSE(k.has('i'));
         EXPECT_FALSE(k.has('s'));
       }},
      {"i=3,ab=5", std::nullopt, [](const KittyCommand&, const KittyKeySet& k) { EXPECT_EQ(k.get('i'), 3u); }},
      {"ab=5,i;AAAA", Error::InvalidFormat},
      {"s=000000000001", std::nullopt, [](const KittyCommand&, const KittyKeySet& k) { EXPECT_FALSE(k.has('s')); }},
      {"s=00000000001", std::nullopt, [](const KittyCommand&, const KittyKeySet& k) { EXPECT_EQ(k.get('s'), 1u); }},
      {"abcdefghijkl=1,i=2", std::nullopt,
       [](const KittyCommand&, const KittyKeySet& k) { EXPECT_FALSE(k.has('i')); }},
      // Numbers.
      {"a=p,z=-5", std::nullopt, [](const KittyCommand& c, const KittyKeySet&) { EXPECT_EQ(c.display.z_index, -5); }},
      {"s=-5", Error::Overflow},
      {"s=-0", std::nullopt, [](const KittyCommand&, const KittyKeySet& k) { EXPECT_EQ(k.get('s'), 0u); }},
      {"s=1_000", std::nullopt,
       [](const KittyCommand& c, const KittyKeySet&) { EXPECT_EQ(c.transmission.width, 1000u); }},
      {"s=_1", Error::InvalidCharacter},
      {"s=1_", Error::InvalidCharacter},
      {"s=1__0", Error::InvalidCharacter},
      {"z=+_1", Error::InvalidCharacter},
      // One non-digit byte is a character value, whatever the key.
      {"s=+", std::nullopt, [](const KittyCommand&, const KittyKeySet& k) { EXPECT_EQ(k.get('s'), 43u); }},
      {"z=-+", Error::InvalidCharacter},
      {"s=", Error::InvalidCharacter},
      {"s=1x", Error::InvalidCharacter},
      {"s=4294967295", std::nullopt,
       [](const KittyCommand& c, const KittyKeySet&) { EXPECT_EQ(c.transmission.width, 4294967295u); }},
      {"s=4294967296", Error::Overflow},
      {"a=p,H=-2147483648,V=2147483647", std::nullopt,
       [](const KittyCommand& c, const KittyKeySet&) {
         // The full int32 range is accepted for H and V; the next two cases show that one past
         // either end is Overflow.
         EXPECT_EQ(c.display.parent_offset_x, INT32_MIN);
         EXPECT_EQ(c.display.parent_offset_y, INT32_MAX);
       }},
      {"H=-2147483649", Error::Overflow},
      {"V=2147483648", Error::Overflow},
      {"i=1,i=7", std::nullopt, [](const KittyCommand& c, const KittyKeySet&) { EXPECT_EQ(c.transmission.image_id, 7u); }},
      {"#=5,i=2", std::nullopt, [](const KittyCommand& c, const KittyKeySet&) { EXPECT_EQ(c.transmission.image_id, 2u); }},
      // Transmission options.
      {"t=x", Error::InvalidFormat},
      {"o=y", Error::InvalidFormat},
      {"f=7", std::nullopt,
       [](const KittyCommand& c, const KittyKeySet&) {
         // An unknown format number keeps the rgba format but raises a separate flag, so the
         // command still completes.
         EXPECT_EQ(c.transmission.format, KittyFormat::rgba);
         EXPECT_TRUE(c.transmission.format_invalid);
       }},
      {"f=100,o=z,m=1,t=d", std::nullopt,
       [](const KittyCommand& c, const KittyKeySet&) {
         EXPECT_EQ(c.transmission.format, KittyFormat::png);
         EXPECT_TRUE(c.transmission.compression);
         EXPECT_TRUE(c.transmission.more_chunks);
       }},
      {"t=f,m=1", std::nullopt,
       [](const KittyCommand& c, const KittyKeySet&) {
         EXPECT_EQ(c.transmission.medium, KittyMedium::file);
         // With the file medium, m=1 does not set more_chunks.
         EXPECT_FALSE(c.transmission.more_chunks);
       }},
      {"q=1", std::nullopt, [](const KittyCommand& c, const KittyKeySet&) { EXPECT_EQ(c.quiet, KittyQuiet::no_ok); }},
      {"q=7", std::nullopt, [](const KittyCommand& c, const KittyKeySet&) { EXPECT_EQ(c.quiet, KittyQuiet::silent); }},
      // Display, delete and animation records.
      {"a=p,C=1,U=2,c=3,r=4", std::nullopt,
       [](const KittyCommand& c, const KittyKeySet&) {
         EXPECT_TRUE(c.display.no_cursor_move);
         EXPECT_TRUE(c.display.virtual_);
         EXPECT_EQ(c.display.columns, 3u);
         EXPECT_EQ(c.display.rows, 4u);
       }},
      {"a=p,C=2", std::nullopt, [](const KittyCommand& c, const KittyKeySet&) { EXPECT_FALSE(c.display.no_cursor_move); }},
      {"a=d", std::nullopt,
       [](const KittyCommand& c, const KittyKeySet&) {
         EXPECT_EQ(c.deletion.selector, KittyDeleteSelector::all);
         EXPECT_FALSE(c.deletion.delete_images);
       }},
      {"a=d,d=Q,x=1,y=2,z=-3,i=9", std::nullopt,
       [](const KittyCommand& c, const KittyKeySet&) {
         EXPECT_EQ(c.deletion.selector, KittyDeleteSelector::cell_z);
         EXPECT_TRUE(c.deletion.delete_images);
         EXPECT_EQ(c.deletion.x, 1u);
         EXPECT_EQ(c.deletion.y, 2u);
         EXPECT_EQ(c.deletion.z, -3);
         EXPECT_EQ(c.deletion.image_id, 9u);
       }},
      {"a=d,d=x,y=4", std::nullopt,
       [](const KittyCommand& c, const KittyKeySet&) {
         EXPECT_EQ(c.deletion.selector, KittyDeleteSelector::column);
         EXPECT_EQ(c.deletion.y, 0u);  // Not a key this selector reads.
       }},
      {"a=d,d=w", Error::InvalidFormat},
      {"a=d,d=300", Error::InvalidFormat},
      {"a=a,s=5,v=2", std::nullopt,
       [](const KittyCommand& c, const KittyKeySet&) {
         // s=5 leaves the state at 0, whereas s=3 in the next case is kept.
         EXPECT_EQ(c.animation.state, 0u);
         EXPECT_EQ(c.animation.loops, 2u);
       }},
      {"a=a,s=3", std::nullopt, [](const KittyCommand& c, const KittyKeySet&) { EXPECT_EQ(c.animation.state, 3u); }},
      {"a=f,X=1,z=-40,c=2,f=24", std::nullopt,
       [](const KittyCommand& c, const KittyKeySet&) {
         EXPECT_TRUE(c.frame.replace);
         EXPECT_EQ(c.frame.gap, -40);
         EXPECT_EQ(c.frame.base_frame, 2u);
         EXPECT_EQ(c.frame.transmission.format, KittyFormat::rgb);
       }},
      {"a=c,C=1,w=5,X=6", std::nullopt,
       [](const KittyCommand& c, const KittyKeySet&) {
         EXPECT_TRUE(c.composition.overwrite);
         EXPECT_EQ(c.composition.width, 5u);
         EXPECT_EQ(c.composition.source_x, 6u);
       }},
      // Payloads.
      {";aGVsbG8=", std::nullopt,
       [](const KittyCommand& c, const KittyKeySet&) {
         EXPECT_EQ(asText(c.payload), "hello");
       }},
      {"i=1;a,b=c;", Error::InvalidData},
  };
  for (const Case& c : cases) {
    std::vector<std::string> logs;
    // The sink captures the local logs vector by reference, so it is cleared at once after
    // parsing, before the vector goes out of scope.
    setLogSink([&](std::string_view line) { logs.emplace_back(line); });
    Parsed parsed(c.input);
    setLogSink(nullptr);
    if (c.error) {
      ASSERT_FALSE(parsed.command.has_value()) << c.input;
      EXPECT_EQ(parsed.command.error(), *c.error) << c.input;
    } else {
      // On an unexpected failure the message includes the error text, to show which rule rejected
      // the input.
      ASSERT_TRUE(parsed.command.has_value()) << c.input << " " << errorText(parsed.command.error());
      if (c.check) c.check(*parsed.command, parsed.parser.keys);
    }
    // Only the InvalidData case expects exactly one base64 warning. Every other case, failing ones
    // included, must log nothing.
    if (c.error == Error::InvalidData) {
      EXPECT_EQ(logs, std::vector<std::string>{
                          "warning(kitty_gfx): failed to decode base64 payload data: error.Base64Invalid\n"})
          << c.input;
    } else {
      EXPECT_TRUE(logs.empty()) << c.input;
    }
  }
}

// Every deletion letter, lower case (placements) and upper case (images
// too): its selector and the only keys among x, y, z and r it reads.
TEST(KittyCommandParser, DeletionLettersReadTheirKeys) {
  // reads lists the keys, among x, y, z and r, that the selector copies into the deletion record.
  struct Deletion {
    char letter;
    KittyDeleteSelector selector;
    const char* reads;
  };
  const Deletion deletions[] = {
      {'a', KittyDeleteSelector::all, ""},      {'i', KittyDeleteSelector::id, ""},
      {'n', KittyDeleteSelector::number, ""},   {'c', KittyDeleteSelector::cursor, ""},
      {'f', KittyDeleteSelector::frames, "r"},  {'p', KittyDeleteSelector::cell, "xy"},
      {'q', KittyDeleteSelector::cell_z, "xyz"}, {'r', KittyDeleteSelector::id_range, "xy"},
      {'x', KittyDeleteSelector::column, "x"},  {'y', KittyDeleteSelector::row, "y"},
      {'z', KittyDeleteSelector::z, "z"},
  };
  for (const Deletion& d : deletions) {
    for (const bool upper : {false, true}) {
      // Shifts the letter by its distance from 'a'; for example, 'q' becomes 'Q'.
      const char letter = upper ? static_cast<char>(d.letter - 'a' + 'A') : d.letter;
      // Every key gets a nonzero and distinct value, so a key the selector should not read shows
      // up as a nonzero field.
      const std::string input = std::string("a=d,d=") + letter + ",x=1,y=2,z=-3,r=4,i=9";
      Parsed parsed(input);
      ASSERT_TRUE(parsed.command.has_value()) << input;
      const KittyDeletion& deletion = parsed.command->deletion;
      const std::string_view reads = d.reads;
      EXPECT_EQ(deletion.selector, d.selector) << input;
      EXPECT_EQ(deletion.delete_images, upper) << input;
      EXPECT_EQ(deletion.image_id, 9u) << input;
      // Keys absent from reads must stay zero. For 'p' ("xy"), x is 1 and y is 2, while z and r
      // stay 0.
      EXPECT_EQ(deletion.x, reads.find('x') != reads.npos ? 1u : 0u) << input;
      EXPECT_EQ(deletion.y, reads.find('y') != reads.npos ? 2u : 0u) << input;
      EXPECT_EQ(deletion.z, reads.find('z') != reads.npos ? -3 : 0) << input;
      EXPECT_EQ(deletion.r, reads.find('r') != reads.npos ? 4u : 0u) << input;
    }
  }
}

TEST(KittyCommandParser, PayloadStopsAtItsLimit) {
  // Twelve 'A's decode to 9 bytes and are accepted with a limit of 12, while thirteen give
  // OutOfMemory. The limit therefore applies to the encoded bytes that are held.
  Parsed full("i=1;" + std::string(12, 'A'), 12);
  ASSERT_TRUE(full.command.has_value());
  EXPECT_EQ(full.command->payload.len, 9u);

  Parsed over("i=1;" + std::string(13, 'A'), 12);
  ASSERT_FALSE(over.command.has_value());
  EXPECT_EQ(over.command.error(), Error::OutOfMemory);

  // A failed growth is OutOfMemory too, and nothing leaks.
  FailingAllocator failing{cAllocator(), 0};
  // Parsed hands this allocator to the parser, so the payload's growth is served by it.
  Parsed starved("i=1;AAAA", kKittyPayloadMaxDefault, failing.allocator());
  ASSERT_FALSE(starved.command.has_value());
  EXPECT_EQ(starved.command.error(), Error::OutOfMemory);
}

TEST(KittyCommandParser, SliceFeedEqualsByteFeed) {
  // A fixed seed makes the 500 inputs the same on every run, so a failure can be reproduced.
  std::mt19937 random(7);
  std::vector<std::string> logs;
  setLogSink([&](std::string_view line) { logs.emplace_back(line); });
  // Mixes keys, separators, signs, underscores, digits and base64 characters, so that random input
  // reaches most parser states.
  const std::string alphabet = "aitsfvpqdzHVxyXYI=,;_-+0123456789ABCDEFGHwxyz/=";
  for (int iteration = 0; iteration < 500; ++iteration) {
    std::string input;
    std::size_t length = random() % 80;
    for (std::size_t i = 0; i < length; ++i) input += alphabet[random() % alphabet.size()];

    // A limit of 40 is low enough that many inputs overrun it, so both paths are compared on
    // OutOfMemory as well.
    auto byByte = KittyCommandParser::init(cAllocator(), 40);
    Status byteStatus;
    for (char c : input) {
      byteStatus = byByte.put(static_cast<std::uint8_t>(c));
      if (!byteStatus) break;
    }
    auto bySlice = KittyCommandParser::init(cAllocator(), 40);
    Status sliceStatus;
    std::size_t at = 0;
    // Stops at the first failing slice, mirroring the break on the first failing byte above.
    while (at < input.size() && sliceStatus) {
      // A slice takes 1 to 16 bytes, clipped to what is left; with 5 bytes left and a draw of 12,
      // the slice takes 5.
      std::size_t n = std::min<std::size_t>(1 + random() % 16, input.size() - at);
      sliceStatus = bySlice.putSlice({reinterpret_cast<const std::uint8_t*>(input.data()) + at, n});
      at += n;
    }
    // Both paths must agree on success. They must then match in key presence, payload text and
    // parser state, or otherwise in the error.
    ASSERT_EQ(byteStatus.has_value(), sliceStatus.has_value()) << input;
    if (byteStatus) {
      EXPECT_EQ(byByte.keys.present, bySlice.keys.present) << input;
      EXPECT_EQ(asText(byByte.payload), asText(bySlice.payload)) << input;
      EXPECT_EQ(byByte.state, bySlice.state) << input;
    } else {
      EXPECT_EQ(byteStatus.error(), sliceStatus.error()) << input;
    }
    // Whatever the input, completing it gives a command or an error.
    if (byteStatus) {
      auto command = byByte.complete();
      if (command) command->deinit(byByte.allocator);
    }
    // Both parsers are released whether or not they failed.
    byByte.deinit();
    bySlice.deinit();
  }
  // Removed only after the loop, since logs lives for the whole test.
  setLogSink(nullptr);
}

}  // namespace
}  // namespace vostra
