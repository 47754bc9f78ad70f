#include "db/migrations.h"

#include <string>

namespace velmora::db {
namespace {

// Times are integer milliseconds since the epoch throughout; texts are formatted on the way out.
// Documents of the accounts backend's collections keep their fields as one JSON object.
const std::vector<std::string> kMigrations = {
    // 1: accounts, sessions, documents, settings, plans and usage, insights, conversations.
    R"sql(
CREATE TABLE users (
  id TEXT PRIMARY KEY,
  email TEXT NOT NULL UNIQUE COLLATE NOCASE,
  name TEXT NOT NULL DEFAULT '',
  password_hash TEXT NOT NULL,
  created_at INTEGER NOT NULL,
  updated_at INTEGER NOT NULL
);
CREATE TABLE sessions (
  id TEXT PRIMARY KEY,
  user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  secret_hash TEXT NOT NULL UNIQUE,
  ip TEXT NOT NULL DEFAULT '',
  created_at INTEGER NOT NULL,
  expires_at INTEGER NOT NULL
);
CREATE INDEX sessions_user ON sessions(user_id);
CREATE TABLE server_secrets (
  name TEXT PRIMARY KEY,
  value TEXT NOT NULL
);
CREATE TABLE documents (
  collection TEXT NOT NULL,
  id TEXT NOT NULL,
  data TEXT NOT NULL CHECK (json_valid(data)),
  created_by TEXT,
  created_at INTEGER NOT NULL,
  updated_at INTEGER NOT NULL,
  PRIMARY KEY (collection, id)
);
CREATE INDEX documents_user_id ON documents(collection, json_extract(data, '$.user_id'));
CREATE INDEX documents_userId ON documents(collection, json_extract(data, '$.userId'));
CREATE INDEX documents_organisation_id ON documents(collection, json_extract(data, '$.organisation_id'));
CREATE TABLE settings (
  id TEXT PRIMARY KEY,
  user_id TEXT NOT NULL DEFAULT '',
  organisation_id TEXT NOT NULL DEFAULT '',
  setting_key TEXT NOT NULL,
  setting_value TEXT NOT NULL CHECK (json_valid(setting_value)),
  created_at INTEGER NOT NULL,
  updated_at INTEGER NOT NULL,
  UNIQUE (user_id, organisation_id, setting_key)
);
CREATE INDEX settings_org ON settings(organisation_id, setting_key);
CREATE TABLE organisation_plans (
  organisation_id TEXT PRIMARY KEY,
  plan TEXT NOT NULL DEFAULT 'free',
  token_limit INTEGER,
  throttled INTEGER,
  updated_at INTEGER NOT NULL
);
CREATE TABLE usage_ledger (
  organisation_id TEXT NOT NULL,
  month TEXT NOT NULL,
  tokens INTEGER NOT NULL DEFAULT 0,
  PRIMARY KEY (organisation_id, month)
);
CREATE TABLE insights (
  id TEXT PRIMARY KEY,
  organisation_id TEXT NOT NULL,
  fingerprint TEXT,
  data TEXT NOT NULL CHECK (json_valid(data)),
  created_at INTEGER NOT NULL,
  updated_at INTEGER NOT NULL,
  detected_at INTEGER NOT NULL
);
CREATE INDEX insights_org ON insights(organisation_id, detected_at DESC);
CREATE TABLE conversations (
  id TEXT PRIMARY KEY,
  user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  organisation_id TEXT,
  name TEXT NOT NULL DEFAULT '',
  source TEXT NOT NULL DEFAULT 'velmora-agent',
  created_at INTEGER NOT NULL,
  updated_at INTEGER NOT NULL
);
CREATE INDEX conversations_user ON conversations(user_id, updated_at DESC);
CREATE TABLE messages (
  id TEXT PRIMARY KEY,
  conversation_id TEXT NOT NULL REFERENCES conversations(id) ON DELETE CASCADE,
  query TEXT NOT NULL DEFAULT '',
  answer TEXT NOT NULL DEFAULT '',
  sources TEXT NOT NULL DEFAULT '[]',
  usage TEXT,
  rich_response TEXT,
  created_at INTEGER NOT NULL
);
CREATE INDEX messages_conversation ON messages(conversation_id, created_at);
)sql",
    // 2: the registration dialogue's state, and one insight per fingerprint and workspace so a
    // re-detected finding updates its record instead of adding a second one (earlier duplicates
    // keep only their latest detection).
    R"sql(
CREATE TABLE registration_chats (
  id TEXT PRIMARY KEY,
  step TEXT NOT NULL,
  answers TEXT NOT NULL DEFAULT '{}' CHECK (json_valid(answers)),
  created_at INTEGER NOT NULL,
  updated_at INTEGER NOT NULL
);
DELETE FROM insights WHERE fingerprint IS NOT NULL AND EXISTS (
  SELECT 1 FROM insights newer
  WHERE newer.organisation_id = insights.organisation_id AND newer.fingerprint = insights.fingerprint
    AND (newer.detected_at > insights.detected_at OR (newer.detected_at = insights.detected_at AND newer.id > insights.id)));
CREATE UNIQUE INDEX insights_fingerprint ON insights(organisation_id, fingerprint) WHERE fingerprint IS NOT NULL;
)sql",
    // 3: notifications: the delivery log (one row per user, insight and channel, so a message is
    // never sent twice, restart or not) and the delivery worker's high-water mark over insights.
    R"sql(
CREATE TABLE notification_deliveries (
  id TEXT PRIMARY KEY,
  user_id TEXT NOT NULL,
  organisation_id TEXT NOT NULL,
  insight_id TEXT NOT NULL,
  channel TEXT NOT NULL CHECK (channel IN ('email', 'telegram')),
  kind TEXT NOT NULL DEFAULT 'alert',
  status TEXT NOT NULL DEFAULT 'pending' CHECK (status IN ('pending', 'sent')),
  attempts INTEGER NOT NULL DEFAULT 0,
  next_attempt_at INTEGER NOT NULL,
  last_error TEXT NOT NULL DEFAULT '',
  created_at INTEGER NOT NULL,
  sent_at INTEGER,
  UNIQUE (user_id, insight_id, channel)
);
CREATE INDEX notification_deliveries_due ON notification_deliveries(status, next_attempt_at);
CREATE TABLE notification_state (
  name TEXT PRIMARY KEY,
  value INTEGER NOT NULL
);
)sql",
};

}  // namespace

int latest_schema_version() { return static_cast<int>(kMigrations.size()); }

void migrate(Connection& conn, int target) {
  if (target < 0 || target > latest_schema_version()) target = latest_schema_version();
  for (;;) {
    Transaction tx(conn);
    int current;
    {
      Statement st(conn, "PRAGMA user_version");
      st.step();
      current = static_cast<int>(st.integer(0));
    }
    if (current >= target) return;  // rolled back: nothing was written
    conn.exec(kMigrations[static_cast<size_t>(current)]);
    conn.exec("PRAGMA user_version = " + std::to_string(current + 1));
    tx.commit();
  }
}

}  // namespace velmora::db
