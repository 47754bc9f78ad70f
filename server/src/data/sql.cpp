/*
 * Runs SQL text through one SQLite statement that lives as long as its object. The constructor
 * prepares it, values are bound, and step moves row by row while the column readers look at the
 * current row. Failures in preparing, binding or stepping become db::DbError with SQLite's message
 * and code.
 */
#include "data/sql.h"

namespace velmora::data {

namespace {

[[noreturn]] void fail(sqlite3* db, const char* what, int rc) {
  throw db::DbError(std::string(what) + ": " + sqlite3_errmsg(db), rc);
}

}  // namespace

OneOffStatement::OneOffStatement(db::Connection& conn, const std::string& sql) : db_(conn.handle()) {
  int rc = sqlite3_prepare_v2(db_, sql.c_str(), static_cast<int>(sql.size()), &stmt_, nullptr);
  // SQLite leaves stmt_ null on a failed prepare, so throwing before the destructor can run leaks
  // nothing.
  if (rc != SQLITE_OK) fail(db_, "prepare", rc);
}

OneOffStatement::~OneOffStatement() { sqlite3_finalize(stmt_); }

OneOffStatement& OneOffStatement::bind(int index, const SqlValue& value) {
  int rc = SQLITE_OK;
  if (std::holds_alternative<std::monostate>(value)) {
    rc = sqlite3_bind_null(stmt_, index);
  } else if (const auto* number = std::get_if<int64_t>(&value)) {
    rc = sqlite3_bind_int64(stmt_, index, *number);
  } else if (const auto* real = std::get_if<double>(&value)) {
    rc = sqlite3_bind_double(stmt_, index, *real);
  } else {
    const std::string& text = std::get<std::string>(value);
    // SQLITE_TRANSIENT makes SQLite copy the text, so the value may be gone before step runs.
    rc = sqlite3_bind_text(stmt_, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
  }
  if (rc != SQLITE_OK) fail(db_, "bind", rc);
  return *this;
}

OneOffStatement& OneOffStatement::bind_all(const std::vector<SqlValue>& values) {
  // SQLite numbers parameters from 1, so values[0] goes to parameter 1.
  for (std::size_t i = 0; i < values.size(); ++i) bind(static_cast<int>(i + 1), values[i]);
  return *this;
}

bool OneOffStatement::step() {
  int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  fail(db_, "step", rc);
}

void OneOffStatement::run() {
  while (step()) {
  }
}

// Needed before binding again once step has returned a row; SQLite refuses to bind on a running
// statement.
void OneOffStatement::reset() { sqlite3_reset(stmt_); }

int OneOffStatement::columns() const { return sqlite3_column_count(stmt_); }
bool OneOffStatement::is_null(int col) const { return sqlite3_column_type(stmt_, col) == SQLITE_NULL; }

std::string OneOffStatement::text(int col) const {
  const unsigned char* p = sqlite3_column_text(stmt_, col);
  // NULL reads as an empty string here; only is_null, asked before text converts the value, tells
  // them apart.
  if (!p) return {};
  return std::string(reinterpret_cast<const char*>(p), static_cast<std::size_t>(sqlite3_column_bytes(stmt_, col)));
}

double OneOffStatement::real(int col) const { return sqlite3_column_double(stmt_, col); }
int64_t OneOffStatement::integer(int col) const { return sqlite3_column_int64(stmt_, col); }

std::string quoted_name(const std::string& name) {
  std::string out = "\"";
  for (char c : name) {
    // An inner quote is doubled, so a"b becomes "a""b".
    if (c == '"') out.push_back('"');
    out.push_back(c);
  }
  out.push_back('"');
  return out;
}

}  // namespace velmora::data
