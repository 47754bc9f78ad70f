/*
 * Turns a QueryPlan into one SQL statement and reads its rows back into a QueryResult. The plan's
 * fields select one of several statement layouts, and a small writer builds the executable text,
 * the readable text and the parameter list in step, so the n-th "?" belongs to the n-th parameter.
 * The run happens in one transaction: the table's version is compared first, then the statement is
 * stepped and its columns are read by position. The column order in each SELECT is therefore a
 * contract between building and running.
 */
#include "data/query_repo.h"

#include <cmath>
#include <cstdio>
#include <functional>

namespace velmora::data {

namespace {

// For the readable form; the statement that runs binds the value itself. With %g a whole double
// loses its decimals, so 60.0 reads as 60.
std::string literal(const db::Value& value) {
  if (std::holds_alternative<std::monostate>(value)) return "NULL";
  if (const auto* i = std::get_if<int64_t>(&value)) return std::to_string(*i);
  if (const auto* d = std::get_if<double>(&value)) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%g", *d);
    return buffer;
  }
  std::string out = "'";
  for (char c : std::get<std::string>(value)) {
    // A quote inside the text is doubled as SQL writes it: O'Brien becomes 'O''Brien'.
    if (c == '\'') out.push_back('\'');
    out.push_back(c);
  }
  return out + "'";
}

// Writes both forms side by side: the executable one with "?" and the readable one.
class Sql {
 public:
  // Keeps a reference, so the table must outlive the writer.
  explicit Sql(const TypedTable& table) : table_(table) {}

  Sql& raw(const std::string& text) {
    sql_ += text;
    display_ += text;
    return *this;
  }
  // Takes the SQL name. The readable form shows the column's real name, or the SQL name when the
  // table has no such column.
  Sql& column(const std::string& sql_name) {
    const Column* c = table_.column(sql_name);
    sql_ += db::quoted_name(sql_name);
    display_ += db::quoted_name(c ? c->name : sql_name);
    return *this;
  }
  Sql& table() {
    sql_ += db::quoted_name(table_.table);
    display_ += db::quoted_name(table_.source.name);
    return *this;
  }
  // Calls must follow the order of the "?" marks in the text, since parameters are bound by
  // position. The literal is written before the value is moved away.
  Sql& value(db::Value v) {
    sql_ += "?";
    display_ += literal(v);
    params_.push_back(std::move(v));
    return *this;
  }
  BuiltQuery done(BuiltQuery::Shape shape) { return {sql_, params_, display_, shape}; }

 private:
  const TypedTable& table_;
  std::string sql_;
  std::string display_;
  std::vector<db::Value> params_;
};

// The aggregate over the rows a condition admits (all rows when `when` is empty).
void aggregate(Sql& q, const QueryPlan& plan, const std::function<void(Sql&)>& when = nullptr) {
  // With a condition the measure becomes CASE WHEN … THEN column END. Without an ELSE the other
  // rows give NULL, which SUM, AVG, MIN, MAX and COUNT(DISTINCT) skip, so rows outside the
  // condition do not count as zeros.
  auto measure = [&](Sql& s) {
    if (!when) {
      s.column(plan.measure);
      return;
    }
    s.raw("CASE WHEN ");
    when(s);
    s.raw(" THEN ").column(plan.measure).raw(" END");
  };
  switch (plan.aggregate) {
    case Aggregate::kCount:
      if (!when) {
        q.raw("COUNT(*)");
      } else {
        // COUNT(*) cannot take a condition, so matching rows add 1 and the others 0. Over no rows
        // at all this SUM is NULL, not 0.
        q.raw("SUM(CASE WHEN ");
        when(q);
        q.raw(" THEN 1 ELSE 0 END)");
      }
      return;
    case Aggregate::kCountDistinct: q.raw("COUNT(DISTINCT "); break;
    case Aggregate::kSum: q.raw("SUM("); break;
    case Aggregate::kAverage: q.raw("AVG("); break;
    case Aggregate::kMin: q.raw("MIN("); break;
    case Aggregate::kMax: q.raw("MAX("); break;
  }
  measure(q);
  q.raw(")");
}

// BETWEEN includes both ends, so a single day is a range whose two ends are equal.
void range_condition(Sql& q, const QueryPlan& plan, const DateRange& range) {
  q.column(plan.date_column).raw(" BETWEEN ").value(range.from.iso()).raw(" AND ").value(range.to.iso());
}

// Number comparisons leave from the switch. Equality goes on to the text values: one is written
// with "=", several as an IN list.
void filter_condition(Sql& q, const Filter& filter) {
  q.column(filter.column);
  switch (filter.compare) {
    case Compare::kEqual: break;
    case Compare::kGreater: q.raw(" > ").value(filter.number); return;
    case Compare::kAtLeast: q.raw(" >= ").value(filter.number); return;
    case Compare::kLess: q.raw(" < ").value(filter.number); return;
    case Compare::kAtMost: q.raw(" <= ").value(filter.number); return;
    case Compare::kBetween: q.raw(" BETWEEN ").value(filter.number).raw(" AND ").value(filter.upper); return;
  }
  if (filter.values.size() == 1) {
    q.raw(" = ").value(filter.values.front());
    return;
  }
  q.raw(" IN (");
  for (std::size_t i = 0; i < filter.values.size(); ++i) {
    if (i) q.raw(", ");
    q.value(filter.values[i]);
  }
  q.raw(")");
}

// WHERE clause: the range and the filters, except those a part-of-whole question measures.
void where(Sql& q, const QueryPlan& plan, bool with_range, bool with_filters) {
  bool first = true;
  auto next = [&] {
    q.raw(first ? " WHERE " : " AND ");
    first = false;
  };
  if (with_range && plan.range && !plan.date_column.empty()) {
    next();
    range_condition(q, plan, *plan.range);
  }
  if (with_filters) {
    for (const Filter& f : plan.filters) {
      next();
      filter_condition(q, f);
    }
  }
  // Rows without a date would otherwise form a period of their own, labelled NULL.
  if (plan.grain != Grain::kNone && !plan.date_column.empty()) {
    next();
    q.column(plan.date_column).raw(" IS NOT NULL");
  }
}

// A week is labelled by its Monday: Wednesday 2024-03-06 less six days is 2024-02-29, and the next
// Monday from there is 2024-03-04. A Monday comes back to itself.
void period(Sql& q, const QueryPlan& plan) {
  const std::string& d = plan.date_column;
  switch (plan.grain) {
    case Grain::kDay: q.column(d); break;
    case Grain::kWeek: q.raw("date(").column(d).raw(", '-6 days', 'weekday 1')"); break;
    case Grain::kMonth: q.raw("substr(").column(d).raw(", 1, 7)"); break;
    case Grain::kQuarter:
      // The integer division maps months to quarters: May gives (5 + 2) / 3 = 2, so 2024-05-17 is
      // labelled 2024-Q2.
      q.raw("substr(")
          .column(d)
          .raw(", 1, 4) || '-Q' || ((CAST(substr(")
          .column(d)
          .raw(", 6, 2) AS INTEGER) + 2) / 3)");
      break;
    case Grain::kYear: q.raw("substr(").column(d).raw(", 1, 4)"); break;
    case Grain::kNone: q.raw("''"); break;
  }
}

// Keeps NULL apart from 0, so a sum over no rows is reported as no figure.
std::optional<double> number_or_null(const db::Statement& st, int col) {
  if (st.is_null(col)) return std::nullopt;
  return st.real(col);
}

}  // namespace

// The order of the tests is the precedence: comparison, periods, categories, part of a whole,
// average per period, single figure. A plan with both a grain and a dimension is grouped by
// period.
BuiltQuery build_query(const TypedTable& table, const QueryPlan& plan) {
  Sql q(table);
  if (plan.previous && !plan.date_column.empty() && plan.range) {
    // Both periods are computed in one scan through CASE, which is why the WHERE clause leaves the
    // range out. Columns: current, previous, then the rows in each.
    q.raw("SELECT ");
    aggregate(q, plan, [&](Sql& s) { range_condition(s, plan, *plan.range); });
    q.raw(" AS current, ");
    aggregate(q, plan, [&](Sql& s) { range_condition(s, plan, *plan.previous); });
    q.raw(" AS previous, SUM(CASE WHEN ");
    range_condition(q, plan, *plan.range);
    q.raw(" THEN 1 ELSE 0 END), SUM(CASE WHEN ");
    range_condition(q, plan, *plan.previous);
    q.raw(" THEN 1 ELSE 0 END) FROM ").table();
    where(q, plan, false, true);
    return q.done(BuiltQuery::Shape::kCompare);
  }
  if (plan.grain != Grain::kNone && !plan.date_column.empty()) {
    q.raw("SELECT ");
    period(q, plan);
    q.raw(" AS period, ");
    aggregate(q, plan);
    q.raw(" AS value, COUNT(*) AS row_count FROM ").table();
    where(q, plan, true, true);
    q.raw(" GROUP BY period");
    if (plan.limit > 0) {
      // "Which month had the most rain": the periods ranked, not in time order.
      q.raw(" HAVING value IS NOT NULL ORDER BY value ").raw(plan.ascending ? "ASC" : "DESC").raw(", period");
      q.raw(" LIMIT ").value(static_cast<int64_t>(plan.limit));
    } else {
      q.raw(" ORDER BY period");
    }
    return q.done(BuiltQuery::Shape::kGroups);
  }
  if (!plan.dimension.empty()) {
    // Rows without a category share the empty label instead of a NULL group.
    q.raw("SELECT COALESCE(").column(plan.dimension).raw(", '') AS label, ");
    aggregate(q, plan);
    q.raw(" AS value");
    // The window sum runs over the finished groups, before LIMIT cuts them, so a top 5 still shows
    // shares of the full total: groups of 30 and 10 give 75 and 25. NULLIF turns a zero total into
    // no share instead of a division by zero.
    if (plan.share) {
      q.raw(", ");
      aggregate(q, plan);
      q.raw(" * 100.0 / NULLIF(SUM(");
      aggregate(q, plan);
      q.raw(") OVER (), 0) AS share");
    }
    q.raw(", COUNT(*) AS row_count FROM ").table();
    where(q, plan, true, true);
    q.raw(" GROUP BY label");
    if (plan.limit > 0) q.raw(" HAVING value IS NOT NULL");
    q.raw(" ORDER BY value ").raw(plan.ascending ? "ASC" : "DESC").raw(", label");
    if (plan.limit > 0) q.raw(" LIMIT ").value(static_cast<int64_t>(plan.limit));
    return q.done(BuiltQuery::Shape::kGroups);
  }
  if (plan.share && !plan.filters.empty()) {
    q.raw("SELECT ");
    // The filters move from the WHERE clause into the aggregate, so part and whole come from the
    // same rows. The range still limits both.
    aggregate(q, plan, [&](Sql& s) {
      for (std::size_t i = 0; i < plan.filters.size(); ++i) {
        if (i) s.raw(" AND ");
        filter_condition(s, plan.filters[i]);
      }
    });
    q.raw(" AS part, ");
    aggregate(q, plan);
    q.raw(" AS whole, COUNT(*) AS row_count FROM ").table();
    where(q, plan, true, false);
    return q.done(BuiltQuery::Shape::kPart);
  }
  if (plan.per != Grain::kNone && !plan.date_column.empty()) {
    // Each period's figure, then their average.
    QueryPlan periods = plan;
    // The copy lets period() and where() treat the inner query as a trend. Months of 100, 200 and
    // 300 average 200 however many rows each has, and a month without rows is not counted as zero.
    periods.grain = plan.per;
    q.raw("SELECT AVG(value), SUM(row_count) FROM (SELECT ");
    period(q, periods);
    q.raw(" AS period, ");
    aggregate(q, plan);
    q.raw(" AS value, COUNT(*) AS row_count FROM ").table();
    where(q, periods, true, true);
    q.raw(" GROUP BY period)");
    return q.done(BuiltQuery::Shape::kScalar);
  }
  q.raw("SELECT ");
  aggregate(q, plan);
  q.raw(" AS value, COUNT(*) AS matched FROM ").table();
  where(q, plan, true, true);
  return q.done(BuiltQuery::Shape::kScalar);
}

Result<QueryResult> run_query(db::Database& database, const TypedTable& table, const QueryPlan& plan) {
  QueryResult result;
  result.query = build_query(table, plan);
  try {
    db::Connection conn = database.acquire();
    // The version check and the query share one transaction, so a rebuild cannot slip between
    // them.
    db::Transaction tx(conn, db::Transaction::Mode::kDeferred);
    {
      db::Statement check(conn, "SELECT version FROM data_tables WHERE organisation_id = ? AND source_key = ?");
      check.bind_all(table.organisation_id, table.source.key);
      // A table whose row is gone counts as changed too.
      if (!check.step() || check.text(0) != table.version) return Error{"The source changed while it was read"};
    }
    db::Statement st(conn, result.query.sql, db::Statement::Reuse::kOnce);
    st.bind_values(result.query.params);
    switch (result.query.shape) {
      case BuiltQuery::Shape::kScalar:
        if (st.step()) {
          result.value = number_or_null(st, 0);
          result.matched = st.integer(1);
          result.rows_used = result.matched;
        }
        break;
      case BuiltQuery::Shape::kGroups:
        while (st.step()) {
          Group g;
          g.label = st.text(0);
          g.value = st.is_null(1) ? 0 : st.real(1);
          // Label, value, share and row_count make four columns. A plan that asks for a share but
          // was grouped by period has three, and keeps share at 0.
          if (plan.share && st.columns() > 3) g.share = st.real(2);
          // The row count is the last column with or without a share. In this shape matched counts
          // the groups returned, not rows.
          result.rows_used += st.integer(st.columns() - 1);
          result.matched += 1;
          result.groups.push_back(std::move(g));
        }
        break;
      case BuiltQuery::Shape::kCompare:
        if (st.step()) {
          result.current = number_or_null(st, 0);
          result.previous = number_or_null(st, 1);
          result.current_rows = st.integer(2);
          result.previous_rows = st.integer(3);
          result.rows_used = result.current_rows + result.previous_rows;
          // A count over an empty period is 0, while the conditional SUM over no rows is NULL, so
          // counts are taken from the row columns.
          if (plan.aggregate == Aggregate::kCount) {
            result.current = static_cast<double>(result.current_rows);
            result.previous = static_cast<double>(result.previous_rows);
          }
        }
        break;
      case BuiltQuery::Shape::kPart:
        if (st.step()) {
          result.part = number_or_null(st, 0);
          result.whole = number_or_null(st, 1);
          result.rows_used = st.integer(2);
        }
        break;
    }
  } catch (const db::DbError& e) {
    return Error{std::string("The query failed: ") + e.what()};
  }
  return result;
}

}  // namespace velmora::data
