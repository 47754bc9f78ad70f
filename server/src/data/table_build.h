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

  // One data row, cells by column position. Throws db::DbError on a database failure.
  void add_row(const std::vector<std::string>& cells);
  int64_t rows() const { return rows_; }

  // Statistics, then the swap. `whole_file`: the rows are all of an imported file rather than its
  // stored documents. Nothing when the source has no stored rows (then there is no source to
  // hold the table).
  std::optional<TypedTable> commit(bool whole_file);

 private:
  struct Accumulator;
  void start();
  void flush();

  db::Database& database_;
  std::string organisation_id_;
  SourceRef source_;
  std::vector<std::string> names_;
  std::vector<std::size_t> positions_;  // cell position read for each column
  std::vector<std::unique_ptr<Accumulator>> columns_;
  std::optional<CalendarColumns> calendar_;       // chosen from the sample: a year column read as dates
  std::vector<std::vector<std::string>> sample_;  // rows waiting until the kinds are known
  std::vector<Cell> batch_;                       // typed cells of rows not yet written
  std::string table_;
  bool started_ = false;
  bool committed_ = false;
  int64_t rows_ = 0;
  int64_t written_ = 0;
};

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

// A file imported again in place of its source: the source's stored rows written before `at_ms`
// (the earlier import's, once the new file arrived) or from it on (the new import's, when its
// upload was cancelled) are removed, in one short write job. Gives how many went.
int64_t remove_rows(db::Database& database, const std::string& organisation_id, const SourceRef& source, int64_t at_ms,
                    bool before);

}  // namespace velmora::data
