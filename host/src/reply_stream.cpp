// See reply_stream.h.
#include "reply_stream.h"

#include <algorithm>
#include <cstring>

// The bytes are the stream's own (one reference, dropped at finalize).
struct VelmoraReplyStream {
  GInputStream parent;
  GBytes* bytes;
  gsize offset;
};
struct VelmoraReplyStreamClass {
  GInputStreamClass parent_class;
};
G_DEFINE_TYPE(VelmoraReplyStream, velmora_reply_stream, G_TYPE_INPUT_STREAM)

static gssize velmora_reply_stream_take(VelmoraReplyStream* self, void* buffer, gsize count) {
  gsize size = 0;
  const auto* data = static_cast<const char*>(g_bytes_get_data(self->bytes, &size));
  gsize n = std::min(count, size - self->offset);
  if (n > 0) std::memcpy(buffer, data + self->offset, n);
  self->offset += n;
  return static_cast<gssize>(n);
}

static gssize velmora_reply_stream_read(GInputStream* stream, void* buffer, gsize count, GCancellable*, GError**) {
  return velmora_reply_stream_take(reinterpret_cast<VelmoraReplyStream*>(stream), buffer, count);
}

// Reads answered in place nest (WebKit asks for the next step from the callback); past 512 deep
// (4 MiB, more than a body chunk) a read is answered on the next turn as usual, once the stack
// has unwound. Main thread only.
constexpr int kReadsInPlace = 512;
static int velmora_reply_stream_depth = 0;

static void velmora_reply_stream_read_async(GInputStream* stream, void* buffer, gsize count, int,
                                            GCancellable* cancellable, GAsyncReadyCallback callback,
                                            gpointer user_data) {
  bool in_place = velmora_reply_stream_depth < kReadsInPlace;
  // In place the task carries the result only and the callback is called here; otherwise GTask
  // calls it on the next turn of the main loop.
  GTask* task = in_place ? g_task_new(stream, cancellable, nullptr, nullptr)
                         : g_task_new(stream, cancellable, callback, user_data);
  GError* error = nullptr;
  if (g_cancellable_set_error_if_cancelled(cancellable, &error)) {
    g_task_return_error(task, error);
  } else {
    g_task_return_int(task, velmora_reply_stream_take(reinterpret_cast<VelmoraReplyStream*>(stream), buffer, count));
  }
  if (in_place && callback) {
    ++velmora_reply_stream_depth;
    callback(G_OBJECT(stream), G_ASYNC_RESULT(task), user_data);
    --velmora_reply_stream_depth;
  }
  g_object_unref(task);
}

static gssize velmora_reply_stream_read_finish(GInputStream*, GAsyncResult* result, GError** error) {
  return g_task_propagate_int(G_TASK(result), error);
}

static void velmora_reply_stream_finalize(GObject* object) {
  g_bytes_unref(reinterpret_cast<VelmoraReplyStream*>(object)->bytes);
  G_OBJECT_CLASS(velmora_reply_stream_parent_class)->finalize(object);
}

static void velmora_reply_stream_class_init(VelmoraReplyStreamClass* klass) {
  G_OBJECT_CLASS(klass)->finalize = velmora_reply_stream_finalize;
  GInputStreamClass* stream = G_INPUT_STREAM_CLASS(klass);
  stream->read_fn = velmora_reply_stream_read;
  stream->read_async = velmora_reply_stream_read_async;
  stream->read_finish = velmora_reply_stream_read_finish;
}

static void velmora_reply_stream_init(VelmoraReplyStream* self) {
  self->bytes = nullptr;
  self->offset = 0;
}

namespace velmora {

GInputStream* reply_stream_new(GBytes* bytes) {
  auto* self = static_cast<VelmoraReplyStream*>(g_object_new(velmora_reply_stream_get_type(), nullptr));
  self->bytes = g_bytes_ref(bytes);
  return G_INPUT_STREAM(self);
}

}  // namespace velmora
