/*
 * Opens a SQLite connection for one query, gives each table a temporary view with readable column
 * names, then prepares and steps the caller's SQL under an authorizer and a progress handler. The
 * order matters: the authorizer denies creating views, so ours must exist before it is installed.
 * One Guard on the stack serves both callbacks, and the error path reads it to say what was
 * refused. Rows are copied into JSON values before the statement, and after it the connection, are
 * released.
 */
#include "model/read_only_sql_repo.h"

#include <sqlite3.h>

#include <chrono>
#include <memory>
#include <set>

#include "db/database.h"
#include "util/text.h"

namespace velmora::model {

namespace {

using nlohmann::json;
using SteadyClock = std::chrono::steady_clock;

constexpr size_t kMaxSql = 8000;

// SQLite holds a raw pointer to this, so it must stay in place while the statement is prepared and
// stepped.
struct Guard {
  const std::set<std::string>* readable = nullptr;
  SteadyClock::time_point deadline;
  std::string refused;  // what the authorizer turned down first
};

// SQLite calls this while it compiles a statement, so a denial makes prepare fail before a row is
// read. The meaning of a and b depends on the action: for a read, a is the table and b the column;
// for a function, b is its name.
int authorize(void* user, int action, const char* a, const char* b, const char* database, const char*) {
  auto& guard = *static_cast<Guard*>(user);
  auto refuse = [&](std::string what) {
    if (guard.refused.empty()) guard.refused = std::move(what);
    return SQLITE_DENY;
  };
  switch (action) {
    case SQLITE_SELECT:
    case SQLITE_RECURSIVE: return SQLITE_OK;
    case SQLITE_FUNCTION: {
      std::string name = to_lower(b ? b : "");
      // Only plain computation: nothing that reaches files, extensions or the connection's state.
      static const std::set<std::string> refused{"load_extension", "readfile", "writefile", "edit", "fts3_tokenizer"};
      if (refused.count(name)) return refuse("the function " + name);
      return SQLITE_OK;
    }
    // A read through a view is checked twice, for the view in temp and for the table under it in
    // main, which is why readable holds both names and both databases pass.
    case SQLITE_READ: {
      std::string table = a ? a : "";
      std::string db = database ? database : "";
      if (guard.readable->count(table) && (db == "main" || db == "temp")) return SQLITE_OK;
      return refuse("the table " + table);
    }
    default: return refuse("anything but reading (action " + std::to_string(action) + ")");
  }
}

// A nonzero return makes the running step fail with SQLITE_INTERRUPT, which the row loop reports
// as the time limit.
int progress(void* user) {
  auto& guard = *static_cast<Guard*>(user);
  return SteadyClock::now() > guard.deadline ? 1 : 0;
}

std::string quote_identifier(const std::string& name) { return db::quoted_name(name); }

json cell_value(sqlite3_stmt* stmt, int col) {
  // The type is read first because sqlite3_column_text may convert the value, after which its
  // reported type is undefined.
  switch (sqlite3_column_type(stmt, col)) {
    case SQLITE_NULL: return nullptr;
    case SQLITE_INTEGER: return static_cast<int64_t>(sqlite3_column_int64(stmt, col));
    case SQLITE_FLOAT: return sqlite3_column_double(stmt, col);
    default: {
      const unsigned char* text = sqlite3_column_text(stmt, col);
      std::string value = text ? reinterpret_cast<const char*>(text) : "";
      if (value.size() > 500) value = value.substr(0, 500) + "\xE2\x80\xA6";
      return value;
    }
  }
}

}  // namespace

// names[i] belongs to columns[i], and the view builder relies on that. Columns "Amount", "amount"
// and "AMOUNT" become "Amount", "amount_2" and "AMOUNT_3", since SQL compares column names without
// case.
std::vector<std::string> view_column_names(const data::TypedTable& table) {
  std::vector<std::string> names;
  std::set<std::string> taken;
  for (const data::Column& column : table.columns) {
    std::string name = column.name.empty() ? column.sql : column.name;
    std::string unique = name;
    for (int n = 2; taken.count(to_lower(unique)); ++n) unique = name + "_" + std::to_string(n);
    taken.insert(to_lower(unique));
    names.push_back(unique);
  }
  return names;
}

Result<SqlAnswer> run_read_only_sql(const std::string& database_path, const std::vector<QueryTable>& tables,
                                    const std::string& sql, int64_t row_cap, int64_t time_limit_ms) {
  if (sql.size() > kMaxSql) return fail("The query is too long (at most " + std::to_string(kMaxSql) + " characters)");
  sqlite3* raw = nullptr;
  int opened = sqlite3_open_v2(database_path.c_str(), &raw, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr);
  // Takes ownership before the result is checked, because a failed open usually still returns a
  // handle that must be closed.
  std::unique_ptr<sqlite3, decltype(&sqlite3_close)> db(raw, sqlite3_close);
  if (opened != SQLITE_OK) return fail("The data cannot be read just now");
  sqlite3_busy_timeout(db.get(), 2000);
  sqlite3_db_config(db.get(), SQLITE_DBCONFIG_ENABLE_LOAD_EXTENSION, 0, nullptr);
  sqlite3_db_config(db.get(), SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
  // A second barrier beside the authorizer: with a limit of zero, ATTACH fails by itself.
  sqlite3_limit(db.get(), SQLITE_LIMIT_ATTACHED, 0);

  // Our own views first, before any guard: one per table, each column under the source's name.
  std::set<std::string> readable;
  for (const QueryTable& t : tables) {
    std::vector<std::string> names = view_column_names(*t.table);
    std::string select;
    for (size_t i = 0; i < t.table->columns.size(); ++i) {
      select += (i ? ", " : "") + quote_identifier(t.table->columns[i].sql) + " AS " + quote_identifier(names[i]);
    }
    if (select.empty()) continue;
    // A temp view lives outside the database file, so it can be created on a read-only connection.
    // The main prefix is needed because an unqualified name is looked up in temp first, and a view
    // named like its table would then refer to itself.
    std::string create = "CREATE TEMP VIEW " + quote_identifier(t.name) + " AS SELECT " + select + " FROM main." +
                         quote_identifier(t.table->table);
    if (sqlite3_exec(db.get(), create.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK)
      return fail("The data cannot be read just now");
    readable.insert(t.name);
    readable.insert(t.table->table);
  }

  // The clock starts here, so the time spent creating views is not charged to the query.
  Guard guard{&readable, SteadyClock::now() + std::chrono::milliseconds(time_limit_ms), {}};
  sqlite3_set_authorizer(db.get(), authorize, &guard);
  sqlite3_progress_handler(db.get(), 1000, progress, &guard);

  sqlite3_stmt* stmt_raw = nullptr;
  const char* tail = nullptr;
  int prepared = sqlite3_prepare_v2(db.get(), sql.c_str(), static_cast<int>(sql.size()), &stmt_raw, &tail);
  std::unique_ptr<sqlite3_stmt, decltype(&sqlite3_finalize)> stmt(stmt_raw, sqlite3_finalize);
  // Blank or comment-only text prepares without an error but yields no statement, hence the null
  // check.
  if (prepared != SQLITE_OK || !stmt) {
    if (!guard.refused.empty())
      return fail("Not allowed: the query may only read the workspace's tables (" + guard.refused + ")");
    return fail(std::string("The query is not valid SQL: ") + sqlite3_errmsg(db.get()));
  }
  // Prepare compiles the first statement only and leaves tail at the rest. "SELECT 1; " passes,
  // while "SELECT 1; SELECT 2" is refused, and so is a comment after the semicolon.
  for (const char* p = tail; p && *p; ++p) {
    if (*p != ';' && *p != ' ' && *p != '\n' && *p != '\r' && *p != '\t') return fail("Only one statement may run");
  }
  if (!sqlite3_stmt_readonly(stmt.get())) return fail("Not allowed: the query may only read");

  SqlAnswer answer;
  int columns = sqlite3_column_count(stmt.get());
  for (int c = 0; c < columns; ++c) {
    const char* name = sqlite3_column_name(stmt.get(), c);
    answer.columns.push_back(name ? name : "column " + std::to_string(c + 1));
  }
  for (;;) {
    int step = sqlite3_step(stmt.get());
    if (step == SQLITE_DONE) break;
    if (step != SQLITE_ROW) {
      if (step == SQLITE_INTERRUPT) return fail("The query took longer than " + std::to_string(time_limit_ms) + " ms");
      return fail(std::string("The query failed: ") + sqlite3_errmsg(db.get()));
    }
    // Tested only once a further row has arrived: with a cap of 100, exactly 100 rows end by
    // SQLITE_DONE and are not marked truncated, while a 101st sets the flag and is dropped.
    if (static_cast<int64_t>(answer.rows.size()) == row_cap) {
      answer.truncated = true;
      break;
    }
    std::vector<json> row;
    for (int c = 0; c < columns; ++c) row.push_back(cell_value(stmt.get(), c));
    answer.rows.push_back(std::move(row));
  }
  return answer;
}

}  // namespace velmora::model
