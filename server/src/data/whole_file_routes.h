// The whole-file path of an import: after the page has stored a file's first rows, it may send
// the whole file as CSV bytes in pieces, and the source's typed table is then built from every
// row. POST /api/data/whole-file starts an upload (refused past the row or byte limit before
// anything is built), PUT /api/data/whole-file/{id}?offset=N adds a piece, POST …/{id}/finish
// makes the table the source's, DELETE …/{id} cancels (the stored rows stay as they were).
// GET /api/data/counts gives the true record count of every source without listing documents.
// Uploads live in memory, owned by the registered handlers; any request thread.
#pragma once

#include <httplib.h>

#include "http/server_context.h"

namespace velmora::routes {

void register_whole_file_routes(httplib::Server& api, ServerContext& ctx);

}  // namespace velmora::routes
