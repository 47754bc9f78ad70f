/*
 * Holds the SQL behind built tables: it creates a table, fills it in batches, indexes it and names
 * it in data_tables, and it keeps the pending_replacements records. A build calls
 * create_build_table, then append_rows for successive batches, and catalogue_built_table last,
 * since a table becomes its source's only through that row. The functions share no state beyond
 * the database and issue no BEGIN or COMMIT, so the caller decides which steps go into one
 * transaction.
 */
#include "data/table_build_repo.h"

#include <algorithm>

#include "db/database.h"

namespace velmora::data {

namespace {

// Rows per INSERT statement: one statement of many rows costs less per row than a row each,
// within SQLite's limit of bound values per statement.
constexpr std::size_t kRowsPerStatement = 64;
// Counts the row number too: a table of 999 columns binds 1000 values a row, so 32 rows fill a
// statement instead of 64.
constexpr std::size_t kValuesPerStatement = 32000;

// A prepared INSERT of `rows` rows of `width` values (plus the row number each).
class Insert {
 public:
  Insert(db::Connection& conn, const std::string& table, std::size_t width, std::size_t rows)
      : st_(conn, text(table, width, rows), db::Statement::Reuse::kOnce) {}

  // Binds rows [at, at + rows) of the `all` rows in `cells` (column by column) and runs the statement.
  void run(const std::vector<bool>& numeric, const std::vector<data::Cell>& cells, std::size_t all, std::size_t at,
           std::size_t rows, int64_t first_row) {
    // `all` is the stride between columns, not the number of rows bound here. With 2 columns and 3
    // rows in `cells`, row 1 is cells[1] and cells[4].
    const std::size_t width = numeric.size();
    int index = 1;
    for (std::size_t r = at; r < at + rows; ++r) {
      st_.bind(index++, first_row + static_cast<int64_t>(r));
      for (std::size_t c = 0; c < width; ++c, ++index) {
        const data::Cell& cell = cells[c * all + r];
        // Null is tested first because it applies to both kinds of column; only then does the
        // column's kind pick number or text.
        if (cell.null)
          st_.bind(index, nullptr);
        else if (numeric[c])
          st_.bind(index, cell.number);
        else
          st_.bind_unowned(index, cell.text);
      }
    }
    st_.run();
    // Readies the statement for the next run, which binds every parameter again, so no value
    // carries over from the rows before.
    st_.reset();
  }

 private:
  // For width 2 and 2 rows the values part is (?,?,?),(?,?,?), the first mark of each group being
  // the row number.
  static std::string text(const std::string& table, std::size_t width, std::size_t rows) {
    std::string row = "(?";
    for (std::size_t c = 0; c < width; ++c) row += ",?";
    row += ")";
    std::string sql = "INSERT INTO " + db::quoted_name(table) + " VALUES " + row;
    for (std::size_t r = 1; r < rows; ++r) sql += "," + row;
    return sql;
  }
  db::Statement st_;
};

}  // namespace

// Columns are named c0, c1 and so on by position, so headers never reach the SQL. _row must stay
// first, as Insert names no columns and binds the row number first. An existing table of that name
// makes this fail.
void create_build_table(db::Connection& conn, const std::string& table, const std::vector<data::ColumnKind>& kinds) {
  std::string create = "CREATE TABLE " + db::quoted_name(table) + " (_row INTEGER PRIMARY KEY";
  for (std::size_t c = 0; c < kinds.size(); ++c) {
    create +=
        ", " + db::quoted_name("c" + std::to_string(c)) + (kinds[c] == data::ColumnKind::kNumber ? " REAL" : " TEXT");
  }
  conn.exec(create + ")");
}

void append_rows(db::Connection& conn, const std::string& table, const std::vector<bool>& numeric,
                 const std::vector<data::Cell>& cells, int64_t first_row) {
  const std::size_t width = numeric.size();
  if (width == 0 || cells.empty()) return;
  // `cells` must hold whole rows, its size a multiple of the width.
  const std::size_t rows = cells.size() / width;
  // The outer max keeps at least one row per statement when the division gives 0 for a very wide
  // table.
  const std::size_t per = std::max<std::size_t>(1, std::min(kRowsPerStatement, kValuesPerStatement / (width + 1)));
  std::size_t done = 0;
  // 150 rows of 10 columns go as two statements of 64, then 22 single rows through `one`. A batch
  // shorter than `per` never prepares the large statement.
  if (per > 1 && rows >= per) {
    Insert many(conn, table, width, per);
    for (; done + per <= rows; done += per) many.run(numeric, cells, rows, done, per, first_row);
  }
  if (done < rows) {
    Insert one(conn, table, width, 1);
    for (; done < rows; ++done) one.run(numeric, cells, rows, done, 1, first_row);
  }
}

void create_column_index(db::Connection& conn, const std::string& table, const std::string& column) {
  conn.exec("CREATE INDEX IF NOT EXISTS " + db::quoted_name(table + "_" + column) + " ON " + db::quoted_name(table) +
            "(" + db::quoted_name(column) + ")");
}

// NULL cells are not counted, so a column holding only nulls gives 0.
int64_t count_distinct(db::Connection& conn, const std::string& table, const std::string& column) {
  db::Statement st(conn, "SELECT COUNT(DISTINCT " + db::quoted_name(column) + ") FROM " + db::quoted_name(table),
                   db::Statement::Reuse::kOnce);
  return st.step() ? st.integer(0) : 0;
}

void drop_table(db::Connection& conn, const std::string& table) {
  conn.exec("DROP TABLE IF EXISTS " + db::quoted_name(table));
}

std::optional<std::string> catalogued_table(db::Connection& conn, const std::string& organisation_id,
                                            const std::string& source_key) {
  db::Statement st(conn, "SELECT table_name FROM data_tables WHERE organisation_id = ? AND source_key = ?");
  st.bind_all(organisation_id, source_key);
  if (!st.step()) return std::nullopt;
  return st.text(0);
}

bool is_catalogued(db::Connection& conn, const std::string& table) {
  db::Statement st(conn, "SELECT 1 FROM data_tables WHERE table_name = ?");
  st.bind_all(table);
  return st.step();
}

// The upsert overwrites the previous table's name, so a caller that means to retire that table
// must read catalogued_table first.
void catalogue_built_table(db::Connection& conn, const std::string& organisation_id, const std::string& source_key,
                           const std::string& table, const std::string& version, const std::string& meta,
                           int64_t built_at) {
  db::Statement st(conn,
                   "INSERT INTO data_tables(organisation_id, source_key, table_name, version, meta, built_at) "
                   "VALUES (?, ?, ?, ?, ?, ?) ON CONFLICT(organisation_id, source_key) DO UPDATE SET "
                   "table_name = excluded.table_name, version = excluded.version, meta = excluded.meta, "
                   "built_at = excluded.built_at");
  st.bind_all(organisation_id, source_key, table, version, meta, built_at);
  st.run();
}

// Matching table_name as well means that if another build has taken the source's place meanwhile,
// no row changes and the newer table keeps its own version.
void restamp_table(db::Connection& conn, const std::string& organisation_id, const std::string& source_key,
                   const std::string& table, const std::string& version) {
  db::Statement st(
      conn, "UPDATE data_tables SET version = ? WHERE organisation_id = ? AND source_key = ? AND table_name = ?");
  st.bind_all(version, organisation_id, source_key, table);
  st.run();
}

// With OR IGNORE, a record that collides with an existing one leaves the earlier row, including
// its opened_at, as it was.
void note_replacement(db::Connection& conn, const PendingReplacement& pending) {
  db::Statement st(conn,
                   "INSERT OR IGNORE INTO pending_replacements(organisation_id, source_key, integration_id, "
                   "endpoint_id, opened_at) VALUES (?, ?, ?, ?, ?)");
  st.bind_all(pending.organisation_id, pending.source_key, pending.integration_id, pending.endpoint_id,
              pending.opened_at);
  st.run();
}

// opened_at is part of the match, so ending one import does not erase the record of another opened
// at a different time.
void forget_replacement(db::Connection& conn, const std::string& organisation_id, const std::string& source_key,
                        int64_t opened_at) {
  db::Statement st(conn,
                   "DELETE FROM pending_replacements WHERE organisation_id = ? AND source_key = ? AND opened_at = ?");
  st.bind_all(organisation_id, source_key, opened_at);
  st.run();
}

// Oldest first, and read fully into a list, so the caller can delete records while walking it.
std::vector<PendingReplacement> pending_replacements(db::Connection& conn) {
  std::vector<PendingReplacement> out;
  db::Statement st(conn,
                   "SELECT organisation_id, source_key, integration_id, endpoint_id, opened_at FROM "
                   "pending_replacements ORDER BY opened_at");
  while (st.step()) out.push_back({st.text(0), st.text(1), st.text(2), st.text(3), st.integer(4)});
  return out;
}

// The underscore is escaped because LIKE takes a bare one as any character, which would let in
// names such as dtx1. A table still being filled is not in data_tables either and would be listed,
// hence the need to run before builds start.
std::vector<std::string> uncatalogued_tables(db::Connection& conn) {
  std::vector<std::string> out;
  db::Statement st(conn,
                   "SELECT name FROM sqlite_schema WHERE type = 'table' AND name LIKE 'dt\\_%' ESCAPE '\\' "
                   "AND name NOT IN (SELECT table_name FROM data_tables)");
  while (st.step()) out.push_back(st.text(0));
  return out;
}

}  // namespace velmora::data
