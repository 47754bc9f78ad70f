/*
 * Keeps JSON settings in one table, addressed by user id, organisation id and key. Reads build
 * their SQL from the filter on an acquired connection, while changes go as jobs to the database's
 * write call. Values pass through as stored: sealing and opening credentials is left to the
 * callers. get_setting is a list_settings query narrowed to one key.
 */
#include "settings/settings_repo.h"

#include "db/json_column.h"
#include "util/crypto.h"
#include "util/time_util.h"

namespace velmora::settings {
namespace {

constexpr const char* kColumns = "id, user_id, organisation_id, setting_key, setting_value, created_at, updated_at";

// Reads by position, so the order of kColumns and of the SettingRecord fields must stay in step
// with it.
SettingRecord read_setting(db::Statement& st) {
  return SettingRecord{st.text(0),    st.text(1),   st.text(2), st.text(3), db::parse_stored(st.text(4)),
                       st.integer(5), st.integer(6)};
}

}  // namespace

std::vector<SettingRecord> list_settings(const db::Store& store, const SettingsFilter& f) {
  std::string sql = std::string("SELECT ") + kColumns + " FROM settings WHERE user_id = ? AND organisation_id = ?";
  if (f.key) sql += " AND setting_key = ?";
  // Comparing the leading part, rather than using LIKE, keeps % and _ in a prefix literal. For the
  // prefix "ui." the two placeholders get 3 and "ui.".
  if (f.key_prefix) sql += " AND substr(setting_key, 1, ?) = ?";
  sql += " ORDER BY updated_at DESC, id LIMIT ?";
  db::Connection conn = store.database.acquire();
  db::Statement st(conn, sql);
  // Placeholders are numbered from 1 and the optional ones shift those after them, so the binds
  // must follow the order in which the SQL was built.
  int i = 0;
  st.bind(++i, f.user_id);
  st.bind(++i, f.organisation_id);
  if (f.key) st.bind(++i, *f.key);
  if (f.key_prefix) {
    st.bind(++i, static_cast<int64_t>(f.key_prefix->size()));
    st.bind(++i, *f.key_prefix);
  }
  st.bind(++i, f.limit);
  std::vector<SettingRecord> out;
  while (st.step()) out.push_back(read_setting(st));
  return out;
}

SettingRecord upsert_setting(const db::Store& store, const std::string& user_id, const std::string& organisation_id,
                             const std::string& key, const nlohmann::json& value) {
  // Everything that needs no database is done before the write: the job runs on the one writer
  // thread, where every microsecond is waited for by each writer queued behind it.
  SettingRecord r{crypto::unique_id(), user_id, organisation_id, key, value, store.now(), 0};
  r.updated_at = r.created_at;
  const std::string text = value.dump();
  // The job works on r and text by reference and r is returned afterwards, so this relies on write
  // finishing the job before it returns.
  store.database.write([&](db::Connection& conn) {
    db::Statement st(conn,
                     "INSERT INTO settings(id, user_id, organisation_id, setting_key, setting_value, created_at, "
                     "updated_at) VALUES (?, ?, ?, ?, ?, ?, ?) "
                     "ON CONFLICT(user_id, organisation_id, setting_key) DO UPDATE SET "
                     "setting_value = excluded.setting_value, updated_at = excluded.updated_at "
                     "RETURNING id, created_at");
    st.bind_all(r.id, user_id, organisation_id, key, text, r.created_at, r.updated_at);
    // The stored value is the one given; only a replaced record's id and creation time differ.
    if (st.step()) {
      // On a conflict the fresh id is dropped for the stored one: a record created at 1000 and
      // replaced at 5000 returns its old id, created_at 1000 and updated_at 5000.
      r.id = st.text(0);
      r.created_at = st.integer(1);
    }
    st.run();
  });
  return r;
}

std::optional<nlohmann::json> get_setting(const db::Store& store, const std::string& user_id,
                                          const std::string& organisation_id, const std::string& key) {
  SettingsFilter f;
  f.user_id = user_id;
  f.organisation_id = organisation_id;
  f.key = key;
  // The upsert's conflict key is scope plus key, so one row is all there can be.
  f.limit = 1;
  auto records = list_settings(store, f);
  if (records.empty()) return std::nullopt;
  return records.front().value;
}

int64_t rewrite_settings(const db::Store& store, const std::string& key,
                         const std::function<nlohmann::json(const nlohmann::json&)>& change) {
  int64_t changed = 0;
  store.database.write([&](db::Connection& conn) {
    // Changes are collected first and the SELECT is closed before the first UPDATE, so no row is
    // rewritten while the query is still reading the table.
    std::vector<std::pair<std::string, std::string>> updates;  // id, new stored text
    {
      db::Statement st(conn, "SELECT id, setting_value FROM settings WHERE setting_key = ?");
      st.bind_all(key);
      while (st.step()) {
        nlohmann::json before = db::parse_stored(st.text(1));
        nlohmann::json after = change(before);
        // Parsed values are compared, so a difference in spacing alone in the stored text causes
        // no write.
        if (after != before) updates.emplace_back(st.text(0), after.dump());
      }
    }
    // updated_at is left alone, which also keeps the records' places in list_settings.
    db::Statement update(conn, "UPDATE settings SET setting_value = ? WHERE id = ?");
    for (const auto& [id, value] : updates) {
      // One prepared statement serves each row, so it must be reset before new values are bound.
      update.reset();
      update.bind_all(value, id).run();
    }
    changed = static_cast<int64_t>(updates.size());
  });
  return changed;
}

// Empty ids, the stored form of an absent one, go out as null.
nlohmann::json setting_to_json(const SettingRecord& r) {
  nlohmann::json j = {
      {"$id", r.id},
      {"id", r.id},
      {"userId", r.user_id.empty() ? nlohmann::json(nullptr) : nlohmann::json(r.user_id)},
      {"organisationId", r.organisation_id.empty() ? nlohmann::json(nullptr) : nlohmann::json(r.organisation_id)},
      {"setting_key", r.key},
      {"setting_value", r.value},
      {"$createdAt", iso8601(r.created_at)},
      {"$updatedAt", iso8601(r.updated_at)}};
  return j;
}

}  // namespace velmora::settings
