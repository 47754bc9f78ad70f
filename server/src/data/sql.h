// A statement whose text is built per question (table and column names come from the catalogue,
// never from outside input; values are always bound). Unlike db::Statement it is not kept in the
// connection's cache, since each question makes a new text. Borrows the connection; one thread.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "db/database.h"

namespace velmora::data {

// A bound value: text, number or null.
using SqlValue = std::variant<std::monostate, int64_t, double, std::string>;

class OneOffStatement {
 public:
  OneOffStatement(db::Connection& conn, const std::string& sql);
  OneOffStatement(const OneOffStatement&) = delete;
  OneOffStatement& operator=(const OneOffStatement&) = delete;
  ~OneOffStatement();

  OneOffStatement& bind(int index, const SqlValue& value);
  OneOffStatement& bind_all(const std::vector<SqlValue>& values);
  bool step();
  void run();
  void reset();  // keeps the bindings unless they are bound again

  int columns() const;
  bool is_null(int col) const;
  std::string text(int col) const;
  double real(int col) const;
  int64_t integer(int col) const;

 private:
  sqlite3* db_;
  sqlite3_stmt* stmt_ = nullptr;
};

// "dt_…" or "c3" are made by us; this quotes them anyway, so a name can never end the statement.
std::string quoted_name(const std::string& name);

}  // namespace velmora::data
