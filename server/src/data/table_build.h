// Building a typed table from many rows without holding other writes: the rows go into a table
// of their own in small write jobs (a few milliseconds each), so settings, chat and document
// writes go on between them, and one short job at the end makes it the source's table in the
// catalogue. Readers see the old table or the new one, never a mixture; the old one is dropped
// a while later, once no reader can still be using it. Used for a file sent whole, for sources
// with many stored rows and for integrations' fetched records. One build per object, one thread
// at a time; the database outlives it.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "data/typed_tables.h"
#include "db/database.h"

namespace velmora::data {

class TableBuild {
 public:
  // `headers` as the file names them; empty ones become column_{n}, and of two equal names the
  // later column's values are kept (as the page reads a file).
  TableBuild(db::Database& database, std::string organisation_id, SourceRef source, std::vector<std::string> headers);
  ~TableBuild();  // drops the unfinished table
  TableBuild(const TableBuild&) = delete;
  TableBuild& operator=(const TableBuild&) = delete;

  // One data row, cells by column position. Rows are typed a batch at a time, the columns shared
  // among a few threads, and written by a thread of the build's own while the next ones are
  // read. Throws
  // db::DbError on a database failure (of this row's write or an earlier one).
  void add_row(const std::vector<std::string>& cells);
  int64_t rows() const { return rows_; }

  // Statistics, indexes for a table small enough to index in a short job, then the swap.
  // `whole_file`: the rows are all of an imported file rather than its stored documents. Nothing
  // when the source has no stored rows (then there is no source to hold the table).
  std::optional<TypedTable> commit(bool whole_file);

 private:
  struct Accumulator;
  struct Writer;
  struct Typists;
  void start();
  void hold_row(const std::vector<std::string>& cells, bool by_position);
  void type_held_rows();
  void flush();

  db::Database& database_;
  std::string organisation_id_;
  SourceRef source_;
  std::vector<std::string> names_;
  std::vector<std::size_t> positions_;  // cell position read for each column
  std::vector<std::unique_ptr<Accumulator>> columns_;
  std::vector<bool> numeric_;
  std::optional<CalendarColumns> calendar_;       // chosen from the sample: a year column read as dates
  std::vector<std::vector<std::string>> sample_;  // rows waiting until the kinds are known
  std::vector<std::string> held_;                 // trimmed cells of the rows not typed yet
  std::size_t held_rows_ = 0;
  std::vector<Cell> batch_;  // typed cells of rows not yet handed to the writer
  std::unique_ptr<Writer> writer_;
  std::unique_ptr<Typists> typists_;
  std::string table_;
  bool started_ = false;
  bool committed_ = false;
  int64_t rows_ = 0;
  int64_t typed_ = 0;  // rows typed (numbered from 0 in the table)
  int64_t batch_first_ = 0;
};

// Lowers the calling thread's scheduling priority: for the threads that read, type and hand on a
// build's rows, so that requests served meanwhile get the processor first on a busy machine.
void yield_to_requests();

// The change counts of the source's stored-data keys as one text; "" when they hold no row.
std::string source_version(db::Connection& conn, const std::string& organisation_id, const SourceRef& source);

// While a file is being sent again to replace a source, its current table keeps answering even
// though the stored documents change underneath: the guard marks the replacement for its life.
class ReplacementGuard {
 public:
  ReplacementGuard(std::string organisation_id, std::string source_key);
  ~ReplacementGuard();
  ReplacementGuard(const ReplacementGuard&) = delete;
  ReplacementGuard& operator=(const ReplacementGuard&) = delete;
  static bool pending(const std::string& organisation_id, const std::string& source_key);

 private:
  std::string key_;
};

// Drops the typed tables no catalogue entry names: builds a stopped server left unfinished and
// replaced tables it had not dropped yet. For start-up, before any build runs.
int64_t drop_uncatalogued_tables(db::Database& database);

// Drops the tables the catalogue stopped naming at least `age_ms` ago.
void drop_retired_tables(db::Database& database, int64_t age_ms);
// Remembers a table the catalogue no longer names, to drop it later.
void retire_table(const std::string& table);

}  // namespace velmora::data

namespace velmora::data {

// What the data screen counts: rows stored per stored-data key, and the rows of tables built
// from a whole file, read from the counters the triggers keep (no document is listed).
struct KeyCount {
  std::string integration_id, endpoint_id, synced_at;
  int64_t count = 0;
};
struct WholeFileCount {
  std::string source_key;
  int64_t rows = 0;
};
struct RecordCounts {
  std::vector<KeyCount> keys;
  std::vector<WholeFileCount> whole_files;
};
RecordCounts record_counts(db::Database& database, const std::string& organisation_id);

// A file imported again in place of its source, opened at `at_ms`: recorded until it finishes or
// is withdrawn, so that one a stopped server left is withdrawn at its next start. The source has
// one stored-data key.
void begin_replacement(db::Database& database, const std::string& organisation_id, const SourceRef& source,
                       int64_t at_ms);
// Its finish: the stored rows of the earlier import (written before `at_ms`) removed, and the
// record of it, in one write job. Gives how many rows went.
int64_t end_replacement(db::Database& database, const std::string& organisation_id, const SourceRef& source,
                        int64_t at_ms);
// A replacing import that ends unfinished (cancelled, failed, abandoned, or left by a stopped
// server): the rows it stored from `at_ms` on are removed and the source's current table answers
// for the rows left, all in one write job, so the source is as it was before the file was sent again.
void withdraw_replacement(db::Database& database, const std::string& organisation_id, const SourceRef& source,
                          int64_t at_ms);
// Withdraws every replacement a stopped server left unfinished. For start-up. Gives how many.
int64_t withdraw_unfinished_replacements(db::Database& database);

}  // namespace velmora::data
