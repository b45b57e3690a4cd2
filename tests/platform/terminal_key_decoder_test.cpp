/*
 * Checks how terminal bytes become Key values, with time passed in as plain numbers so that no
 * test has to sleep. The tests feed bytes with a time, let a held Escape end through expire(),
 * flushPending() or a late byte, and compare the keys that takeAll() draws from the queue.
 * decode() bundles those steps for inputs that arrive all at time 0. The other tests drive the
 * decoder by hand, because timing or queue room is what they check.
 */
#include "platform/terminal_key_decoder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace rozudida::platform {
namespace {

constexpr Key kEsc{27, 0};
// The cast is required: braces refuse the narrowing from char to uint8_t.
constexpr Key plain(char c) { return Key{static_cast<uint8_t>(c), 0}; }
constexpr Key ext(uint8_t scanCode) { return Key{0, scanCode}; }

// Empties the queue, so a second call gives only keys completed since. Bytes still held as a
// possible sequence are not among them.
std::vector<Key> takeAll(KeyDecoder& decoder) {
  std::vector<Key> keys;
  while (auto key = decoder.next()) {
    keys.push_back(*key);
  }
  return keys;
}

// Feeds `bytes` at time 0, lets the Escape timeout pass, and takes every key.
std::vector<Key> decode(const std::string& bytes) {
  KeyDecoder decoder;
  for (const char c : bytes) {
    decoder.feed(static_cast<uint8_t>(c), 0);
  }
  // All bytes came at time 0, so this is exactly the deadline of anything still held, and the
  // deadline itself already counts as expired.
  decoder.expire(KeyDecoder::kEscapeTimeoutMillis);
  return takeAll(decoder);
}

// A sequence that breaks off is not lost: in the last row '\r' cannot continue ESC [ 1, so the
// result is Alt+[, then '1' and '\r' as typed keys.
TEST(KeyDecoderTest, Table) {
  struct Case {
    std::string bytes;
    std::vector<Key> keys;
  };
  // Some literals are split because a hex escape takes in every hex digit after it: "\x1b"
  // directly followed by an a would read as one longer escape. The zero byte needs the length
  // constructor, as a C string would end there.
  const std::vector<Case> cases = {
      {"a", {plain('a')}},
      {"Yn", {plain('Y'), plain('n')}},
      {"\r", {plain('\r')}},
      {"\x7f", {plain('\b')}},
      {"\x03", {plain('\x03')}},
      {std::string(1, '\0'), {ext(scan::kCtrlAt)}},
      {"\x1b", {kEsc}},
      {"\x1b\x1b", {kEsc, kEsc}},
      // Escape followed at once by a key is Alt with it: the old Alt code, never Escape.
      {"\x1bx", {ext(0x2D)}},
      {"\x1bX", {ext(0x2D)}},
      {"\x1b"
       "a",
       {ext(0x1E)}},
      {"\x1bq", {ext(0x10)}},
      {"\x1bm", {ext(0x32)}},
      {"\x1by", {ext(0x15)}},
      {"\x1b"
       "1",
       {ext(0x78)}},
      {"\x1b"
       "0",
       {ext(0x81)}},
      {"\x1b=", {ext(0x83)}},
      {"\x1b\\", {ext(0x2B)}},
      {"\x1b/", {ext(0x35)}},
      {"\x1b\r", {ext(0x1C)}},
      {"\x1b\x7f", {ext(0x0E)}},
      {"\x1b!", {ext(scan::kUnknown)}},
      {"\x1b"
       "ab",
       {ext(0x1E), plain('b')}},
      {"a\x1b", {plain('a'), kEsc}},
      {"\x1b[", {ext(0x1A)}},  // held for a sequence that never came: Alt+[
      {"\x1bO", {ext(0x18)}},
      {"\x1b\x03", {kEsc, plain('\x03')}},
      {"\x1b[A", {ext(scan::kUp)}},
      {"\x1b[B", {ext(scan::kDown)}},
      {"\x1b[C", {ext(scan::kRight)}},
      {"\x1b[D", {ext(scan::kLeft)}},
      {"\x1bOA", {ext(scan::kUp)}},
      {"\x1b[H", {ext(scan::kHome)}},
      {"\x1b[F", {ext(scan::kEnd)}},
      {"\x1bOH", {ext(scan::kHome)}},
      {"\x1b[1~", {ext(scan::kHome)}},
      {"\x1b[4~", {ext(scan::kEnd)}},
      {"\x1b[2~", {ext(scan::kInsert)}},
      {"\x1b[3~", {ext(scan::kDelete)}},
      {"\x1b[5~", {ext(scan::kPageUp)}},
      {"\x1b[6~", {ext(scan::kPageDown)}},
      {"\x1bOP", {ext(0x3B)}},
      {"\x1bOS", {ext(0x3E)}},
      {"\x1b[11~", {ext(0x3B)}},
      {"\x1b[15~", {ext(0x3F)}},
      {"\x1b[17~", {ext(0x40)}},
      {"\x1b[21~", {ext(0x44)}},
      {"\x1b[23~", {ext(scan::kF11)}},
      {"\x1b[24~", {ext(scan::kF12)}},
      {"\x1b[[A", {ext(0x3B)}},
      {"\x1b[[E", {ext(0x3F)}},
      {"\x1b[1;5A", {ext(scan::kUp)}},
      {"\x1b[1;2P", {ext(0x3B)}},
      {"\x1b[Z", {ext(scan::kShiftTab)}},
      {"\x1b[99~", {ext(scan::kUnknown)}},
      {"\x1b[<0;1;1M", {ext(scan::kUnknown)}},
      {"\x1b[Ax", {ext(scan::kUp), plain('x')}},
      {"\x1b[A\x1b", {ext(scan::kUp), kEsc}},
      {"\x1b[1\r", {ext(0x1A), plain('1'), plain('\r')}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(decode(c.bytes), c.keys) << "bytes: " << ::testing::PrintToString(c.bytes);
  }
}

TEST(KeyDecoderTest, LoneEscapeWaitsForTheTimeout) {
  KeyDecoder decoder;
  decoder.feed(27, 100);
  // One millisecond before the deadline the Escape must still be held, since a following byte
  // could turn it into another key.
  decoder.expire(100 + KeyDecoder::kEscapeTimeoutMillis - 1);
  EXPECT_FALSE(decoder.hasKey());
  EXPECT_TRUE(decoder.hasPending());
  EXPECT_EQ(decoder.pendingDeadline(), 100 + KeyDecoder::kEscapeTimeoutMillis);
  decoder.expire(100 + KeyDecoder::kEscapeTimeoutMillis);
  EXPECT_EQ(takeAll(decoder), std::vector<Key>{kEsc});
  EXPECT_FALSE(decoder.hasPending());
}

TEST(KeyDecoderTest, SequenceSplitAcrossReads) {
  struct Case {
    int64_t gapMillis;
    std::vector<Key> keys;
  };
  // With a gap of 10 the bytes come at 0, 10 and 11 and join into Up. With the longer gap,
  // expire() releases the Escape before '[' is fed, so '[' and 'A' are ordinary characters.
  const Case cases[] = {
      {10, {ext(scan::kUp)}},  // pieces within the timeout: one key
      {KeyDecoder::kEscapeTimeoutMillis + 5, {kEsc, plain('['), plain('A')}},  // too late
  };
  for (const Case& c : cases) {
    KeyDecoder decoder;
    decoder.feed(27, 0);
    decoder.expire(c.gapMillis);
    decoder.feed('[', c.gapMillis);
    decoder.expire(c.gapMillis + 1);
    decoder.feed('A', c.gapMillis + 1);
    decoder.expire(c.gapMillis + 2);
    EXPECT_EQ(takeAll(decoder), c.keys) << c.gapMillis;
  }
}

TEST(KeyDecoderTest, AByteAfterTheTimeoutFindsTheEscapeAlone) {
  // Fed without an expire() between them: the time of the second byte decides.
  struct Case {
    int64_t gapMillis;
    std::vector<Key> keys;
  };
  // The boundary belongs to the timeout: one millisecond less gives Alt+A, the exact value gives
  // Escape and then 'a'.
  const Case cases[] = {
      {KeyDecoder::kEscapeTimeoutMillis - 1, {ext(0x1E)}},
      {KeyDecoder::kEscapeTimeoutMillis, {kEsc, plain('a')}},
      {5000, {kEsc, plain('a')}},
  };
  for (const Case& c : cases) {
    KeyDecoder decoder;
    decoder.feed(27, 1000);
    decoder.feed('a', 1000 + c.gapMillis);
    EXPECT_EQ(takeAll(decoder), c.keys) << c.gapMillis;
  }
}

TEST(KeyDecoderTest, FlushPendingReleasesAHeldEscapeAtOnce) {
  KeyDecoder decoder;
  decoder.feed(27, 0);
  decoder.flushPending();
  EXPECT_EQ(takeAll(decoder), std::vector<Key>{kEsc});
}

TEST(KeyDecoderTest, RoomForBytesKeepsEveryKey) {
  KeyDecoder decoder;
  size_t fed = 0;
  // Stops with room for two bytes, which the held ESC and '[' then use up. They end as one key, so
  // one place of the capacity stays free and that key sits at index `fed`.
  while (decoder.roomForBytes() > 2) {
    decoder.feed(static_cast<uint8_t>('a' + fed % 26), 0);
    ++fed;
  }
  decoder.feed(27, 0);  // held: both may still become keys
  decoder.feed('[', 0);
  EXPECT_EQ(decoder.roomForBytes(), 0u);
  decoder.flushPending();
  const std::vector<Key> keys = takeAll(decoder);
  ASSERT_EQ(keys.size(), KeyDecoder::kQueueCapacity - 1);  // "ESC [" held becomes one key
  EXPECT_EQ(keys[0], plain('a'));
  EXPECT_EQ(keys[fed], ext(0x1A));
}

TEST(KeyDecoderTest, OverlongSequenceEndsAsUnknownKeyAndTheRestIsTyped) {
  const std::vector<Key> keys = decode("\x1b[" + std::string(40, '1') + "~x");
  // Guards the unsigned subtractions below, which would wrap on a shorter list.
  ASSERT_GE(keys.size(), 3u);
  EXPECT_EQ(keys.front(), ext(scan::kUnknown));
  EXPECT_EQ(keys[keys.size() - 2], plain('~'));
  EXPECT_EQ(keys.back(), plain('x'));
  const size_t ones = keys.size() - 3;
  // ESC and '[' count towards the limit, so kMaxSequence - 2 ones vanish into the unknown key. The
  // 3 taken off above are that key, '~' and 'x'.
  EXPECT_EQ(ones, 40 - (KeyDecoder::kMaxSequence - 2));
  for (size_t i = 1; i <= ones; ++i) {
    EXPECT_EQ(keys[i], plain('1'));
  }
}

}  // namespace
}  // namespace rozudida::platform
