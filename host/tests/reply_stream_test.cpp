// The reply stream read the way WebKit reads a scheme response: 8 KiB asynchronous reads, each
// asked for from the previous one's callback, until a read of zero bytes.
#include "reply_stream.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace velmora {
namespace {

struct Reader {
  GInputStream* stream = nullptr;
  GCancellable* cancellable = nullptr;
  std::vector<char> buffer = std::vector<char>(8192);
  std::string received;
  int reads = 0;
  int depth = 0;
  int deepest = 0;
  int cancel_after = -1;  // reads before the reader cancels; -1: never
  bool done = false;
  std::string error;

  void next() {
    g_input_stream_read_async(stream, buffer.data(), buffer.size(), G_PRIORITY_DEFAULT, cancellable, &Reader::on_read,
                              this);
  }

  static void on_read(GObject*, GAsyncResult* result, gpointer self) {
    auto* r = static_cast<Reader*>(self);
    GError* failure = nullptr;
    gssize n = g_input_stream_read_finish(r->stream, result, &failure);
    if (n < 0) {
      r->error = failure->message;
      g_error_free(failure);
      r->done = true;
      return;
    }
    if (n == 0) {
      r->done = true;
      return;
    }
    r->received.append(r->buffer.data(), static_cast<std::size_t>(n));
    if (++r->reads == r->cancel_after) g_cancellable_cancel(r->cancellable);
    ++r->depth;
    r->deepest = std::max(r->deepest, r->depth);
    r->next();
    --r->depth;
  }
};

std::string pattern(std::size_t size) {
  std::string text(size, '\0');
  for (std::size_t i = 0; i < size; ++i) text[i] = static_cast<char>((i * 7 + i / 8192) & 0xff);
  return text;
}

// Runs the reads to their end on the default main context; false when they stall.
bool read_all(Reader& reader, const std::string& body) {
  GBytes* bytes = g_bytes_new(body.data(), body.size());
  reader.stream = reply_stream_new(bytes);
  g_bytes_unref(bytes);  // the stream holds its own reference
  reader.cancellable = g_cancellable_new();
  reader.next();
  for (int turns = 0; !reader.done && turns < 100000; ++turns) g_main_context_iteration(nullptr, TRUE);
  g_object_unref(reader.stream);
  g_object_unref(reader.cancellable);
  return reader.done;
}

TEST(ReplyStream, DeliversEveryByteInOrderWhateverTheSize) {
  for (std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{8192}, std::size_t{8193},
                           std::size_t{2u << 20} + 1, std::size_t{9u << 20}}) {
    Reader reader;
    std::string body = pattern(size);
    ASSERT_TRUE(read_all(reader, body)) << size;
    EXPECT_EQ(reader.error, "") << size;
    EXPECT_EQ(reader.received.size(), size);
    EXPECT_TRUE(reader.received == body) << size;
  }
}

TEST(ReplyStream, ReadsNestOnlySoDeepThenGoOnAfterTheStackUnwound) {
  // 9 MiB is over a thousand reads: answered in place up to a depth, then on a later turn.
  Reader reader;
  ASSERT_TRUE(read_all(reader, pattern(9u << 20)));
  EXPECT_EQ(reader.reads, 9 * 128);
  EXPECT_GE(reader.deepest, 256);  // a 2 MiB chunk is read without waiting for a turn
  EXPECT_LE(reader.deepest, 513);  // 512 answered in place, above the one a turn of the loop answered
}

TEST(ReplyStream, ACancelledReadEndsWithAnError) {
  Reader reader;
  reader.cancel_after = 3;
  ASSERT_TRUE(read_all(reader, pattern(1u << 20)));
  EXPECT_NE(reader.error, "");
  EXPECT_EQ(reader.received.size(), 3u * 8192);
}

}  // namespace
}  // namespace velmora
