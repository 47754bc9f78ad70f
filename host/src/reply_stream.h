// A scheme response's body as a stream that hands out its bytes at once. WebKit reads a scheme
// response in steps of 8 KiB, and a memory stream answers each asynchronous read only on the next
// turn of the main loop; this one answers in the same turn (up to 512 reads deep, then on the next
// turn, once the stack has unwound), so a 2 MiB body chunk no longer costs 256 turns of the
// window's main loop. Main thread (the thread of the default main context) only.
#pragma once

#include <gio/gio.h>

namespace velmora {

// A new stream over `bytes` (takes a reference of them); the caller owns the stream.
GInputStream* reply_stream_new(GBytes* bytes);

}  // namespace velmora
