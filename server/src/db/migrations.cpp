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
    // 3 (data sources): the data screen's record counts list a workspace's integration_data
    // documents newest first; this index serves that listing without sorting, and every lookup
    // by workspace that the index it replaces served.
    R"sql(
CREATE INDEX documents_organisation_created
  ON documents(collection, json_extract(data, '$.organisation_id'), created_at DESC, id);
DROP INDEX documents_organisation_id;
)sql",
    // 4: reports: saved reports of the analyst, per user (and the workspace written for); and the
    // full-text index of stored questions and answers that the history search reads, kept in
    // step with the messages by triggers and filled from the messages already stored.
    R"sql(
CREATE TABLE reports (
  id TEXT PRIMARY KEY,
  user_id TEXT NOT NULL,
  organisation_id TEXT,
  title TEXT NOT NULL DEFAULT '',
  period TEXT NOT NULL DEFAULT '',
  report_json TEXT NOT NULL,
  created_at INTEGER NOT NULL
);
CREATE INDEX reports_user ON reports(user_id, created_at DESC);
CREATE VIRTUAL TABLE messages_fts USING fts5(query, answer, content='messages', content_rowid='rowid',
  tokenize='unicode61 remove_diacritics 2');
CREATE TRIGGER messages_fts_insert AFTER INSERT ON messages BEGIN
  INSERT INTO messages_fts(rowid, query, answer) VALUES (new.rowid, new.query, new.answer);
END;
CREATE TRIGGER messages_fts_delete AFTER DELETE ON messages BEGIN
  INSERT INTO messages_fts(messages_fts, rowid, query, answer) VALUES ('delete', old.rowid, old.query, old.answer);
END;
CREATE TRIGGER messages_fts_update AFTER UPDATE OF query, answer ON messages BEGIN
  INSERT INTO messages_fts(messages_fts, rowid, query, answer) VALUES ('delete', old.rowid, old.query, old.answer);
  INSERT INTO messages_fts(rowid, query, answer) VALUES (new.rowid, new.query, new.answer);
END;
INSERT INTO messages_fts(messages_fts) VALUES ('rebuild');
)sql",
    // 5 (the analyst: data, knowledge, the agent's team invitations): per stored-data key a change
    // counter and the row count, kept by triggers, and the catalogue of typed tables; knowledge documents and their
    // FTS5 passages; a knowledge dataset for every account, made when the account is; invitations
    // by e-mail, turned into a membership when someone signs up with the address within 14 days.
    R"sql(
CREATE TABLE data_versions (
  organisation_id TEXT NOT NULL,
  integration_id TEXT NOT NULL,
  endpoint_id TEXT NOT NULL,
  version INTEGER NOT NULL DEFAULT 0,
  row_count INTEGER NOT NULL DEFAULT 0,
  last_at INTEGER NOT NULL DEFAULT 0,
  synced_at TEXT NOT NULL DEFAULT '',
  PRIMARY KEY (organisation_id, integration_id, endpoint_id)
);
INSERT INTO data_versions(organisation_id, integration_id, endpoint_id, version, row_count, last_at, synced_at)
  SELECT COALESCE(json_extract(data, '$.organisation_id'), ''), COALESCE(json_extract(data, '$.integration_id'), ''),
         COALESCE(json_extract(data, '$.endpoint_id'), ''), COUNT(*), COUNT(*), MAX(created_at),
         MAX(COALESCE(json_extract(data, '$.synced_at'), ''))
  FROM documents WHERE collection = 'integration_data' GROUP BY 1, 2, 3;
CREATE TRIGGER data_rows_added AFTER INSERT ON documents WHEN NEW.collection = 'integration_data' BEGIN
  INSERT OR IGNORE INTO data_versions(organisation_id, integration_id, endpoint_id) VALUES (
    COALESCE(json_extract(NEW.data, '$.organisation_id'), ''), COALESCE(json_extract(NEW.data, '$.integration_id'), ''),
    COALESCE(json_extract(NEW.data, '$.endpoint_id'), ''));
  UPDATE data_versions SET version = version + 1, row_count = row_count + 1, last_at = MAX(last_at, NEW.created_at),
    synced_at = MAX(synced_at, COALESCE(json_extract(NEW.data, '$.synced_at'), ''))
  WHERE organisation_id = COALESCE(json_extract(NEW.data, '$.organisation_id'), '')
    AND integration_id = COALESCE(json_extract(NEW.data, '$.integration_id'), '')
    AND endpoint_id = COALESCE(json_extract(NEW.data, '$.endpoint_id'), '');
END;
CREATE TRIGGER data_rows_changed AFTER UPDATE ON documents
WHEN NEW.collection = 'integration_data' OR OLD.collection = 'integration_data' BEGIN
  UPDATE data_versions SET version = version + 1, row_count = row_count - 1
  WHERE organisation_id = COALESCE(json_extract(OLD.data, '$.organisation_id'), '')
    AND integration_id = COALESCE(json_extract(OLD.data, '$.integration_id'), '')
    AND endpoint_id = COALESCE(json_extract(OLD.data, '$.endpoint_id'), '');
  INSERT OR IGNORE INTO data_versions(organisation_id, integration_id, endpoint_id) VALUES (
    COALESCE(json_extract(NEW.data, '$.organisation_id'), ''), COALESCE(json_extract(NEW.data, '$.integration_id'), ''),
    COALESCE(json_extract(NEW.data, '$.endpoint_id'), ''));
  UPDATE data_versions SET version = version + 1, row_count = row_count + 1, last_at = MAX(last_at, NEW.created_at),
    synced_at = MAX(synced_at, COALESCE(json_extract(NEW.data, '$.synced_at'), ''))
  WHERE organisation_id = COALESCE(json_extract(NEW.data, '$.organisation_id'), '')
    AND integration_id = COALESCE(json_extract(NEW.data, '$.integration_id'), '')
    AND endpoint_id = COALESCE(json_extract(NEW.data, '$.endpoint_id'), '');
END;
CREATE TRIGGER data_rows_removed AFTER DELETE ON documents WHEN OLD.collection = 'integration_data' BEGIN
  UPDATE data_versions SET version = version + 1, row_count = row_count - 1
  WHERE organisation_id = COALESCE(json_extract(OLD.data, '$.organisation_id'), '')
    AND integration_id = COALESCE(json_extract(OLD.data, '$.integration_id'), '')
    AND endpoint_id = COALESCE(json_extract(OLD.data, '$.endpoint_id'), '');
END;
CREATE TABLE data_tables (
  organisation_id TEXT NOT NULL,
  source_key TEXT NOT NULL,
  table_name TEXT NOT NULL UNIQUE,
  version TEXT NOT NULL,
  meta TEXT NOT NULL CHECK (json_valid(meta)),
  built_at INTEGER NOT NULL,
  PRIMARY KEY (organisation_id, source_key)
);
CREATE TABLE knowledge_documents (
  id TEXT PRIMARY KEY,
  dataset_id TEXT NOT NULL,
  owner_id TEXT NOT NULL,
  organisation_id TEXT NOT NULL,
  name TEXT NOT NULL,
  mime_type TEXT NOT NULL DEFAULT '',
  size INTEGER NOT NULL DEFAULT 0,
  indexing_status TEXT NOT NULL,
  error TEXT,
  word_count INTEGER,
  content TEXT NOT NULL DEFAULT '',
  created_at INTEGER NOT NULL,
  updated_at INTEGER NOT NULL
);
CREATE INDEX knowledge_documents_dataset ON knowledge_documents(dataset_id, owner_id, organisation_id, created_at DESC);
CREATE VIRTUAL TABLE knowledge_passages USING fts5(name, passage, document_id UNINDEXED, tokenize = 'porter unicode61');
INSERT INTO documents(collection, id, data, created_by, created_at, updated_at)
  SELECT 'llm_user_settings', lower(hex(randomblob(10))),
         json_object('userId', u.id, 'datasetId', lower(hex(randomblob(16))), 'name', 'Knowledge base',
                     'apiKey', 'vk-' || lower(hex(randomblob(20))), 'maxDocuments', 100),
         u.id, u.created_at, u.created_at
  FROM users u WHERE NOT EXISTS (
    SELECT 1 FROM documents d WHERE d.collection = 'llm_user_settings' AND json_extract(d.data, '$.userId') = u.id);
CREATE TRIGGER knowledge_dataset_for_new_user AFTER INSERT ON users BEGIN
  INSERT INTO documents(collection, id, data, created_by, created_at, updated_at)
  SELECT 'llm_user_settings', lower(hex(randomblob(10))),
         json_object('userId', NEW.id, 'datasetId', lower(hex(randomblob(16))), 'name', 'Knowledge base',
                     'apiKey', 'vk-' || lower(hex(randomblob(20))), 'maxDocuments', 100),
         NEW.id, NEW.created_at, NEW.created_at
  WHERE NOT EXISTS (
    SELECT 1 FROM documents d WHERE d.collection = 'llm_user_settings' AND json_extract(d.data, '$.userId') = NEW.id);
END;
CREATE TABLE invitations (
  id TEXT PRIMARY KEY,
  organisation_id TEXT NOT NULL,
  email TEXT NOT NULL COLLATE NOCASE,
  invited_by TEXT NOT NULL,
  role TEXT NOT NULL DEFAULT 'member',
  status TEXT NOT NULL DEFAULT 'pending',
  created_at INTEGER NOT NULL,
  accepted_at INTEGER,
  accepted_by TEXT,
  UNIQUE (organisation_id, email)
);
CREATE TRIGGER invitations_join_on_sign_up AFTER INSERT ON users BEGIN
  INSERT INTO documents(collection, id, data, created_by, created_at, updated_at)
  SELECT 'user_organisations', lower(hex(randomblob(10))),
         json_object('user_id', NEW.id, 'organisation_id', i.organisation_id, 'email', NEW.email,
                     'organisation_name', COALESCE((SELECT json_extract(o.data, '$.name') FROM documents o
                                                    WHERE o.collection = 'organisations' AND o.id = i.organisation_id), ''),
                     'role', i.role,
                     'subscription', COALESCE((SELECT p.plan FROM organisation_plans p WHERE p.organisation_id = i.organisation_id), 'free'),
                     'account_status', 'active',
                     'created_at', strftime('%Y-%m-%dT%H:%M:%fZ', NEW.created_at / 1000.0, 'unixepoch')),
         NEW.id, NEW.created_at, NEW.created_at
  FROM invitations i
  WHERE i.email = NEW.email AND i.status = 'pending' AND i.created_at >= NEW.created_at - 14 * 86400000;
  UPDATE invitations SET status = 'accepted', accepted_at = NEW.created_at, accepted_by = NEW.id
  WHERE email = NEW.email AND status = 'pending' AND created_at >= NEW.created_at - 14 * 86400000;
END;
)sql",
    // 6: decisions room: the decision state of each conversation, per user.
    R"sql(
CREATE TABLE conversation_decisions (
  user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  conversation_id TEXT NOT NULL,
  state TEXT NOT NULL DEFAULT '{}' CHECK (json_valid(state)),
  updated_at INTEGER NOT NULL,
  PRIMARY KEY (user_id, conversation_id)
);
)sql",
    // 7: integrations: the audit entries of /agent/audit, and the lookup of a fetched record by its
    // integration, endpoint and key, so a second fetch updates instead of adding.
    R"sql(
CREATE TABLE audit_entries (
  id TEXT PRIMARY KEY,
  organisation_id TEXT NOT NULL DEFAULT '',
  user_id TEXT NOT NULL,
  action TEXT NOT NULL,
  resource TEXT NOT NULL DEFAULT '',
  summary TEXT NOT NULL DEFAULT '',
  status TEXT NOT NULL DEFAULT 'completed',
  occurred_at INTEGER NOT NULL
);
CREATE INDEX audit_entries_org ON audit_entries(organisation_id, occurred_at DESC);
CREATE INDEX documents_integration_record ON documents(collection, json_extract(data, '$.organisation_id'),
  json_extract(data, '$.integration_id'), json_extract(data, '$.endpoint_id'));
)sql",
    // 8: notifications: the delivery log (one row per user, insight and channel, so a message is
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
    // 9: data: files being imported again in place of their source, so that a replacement a
    // stopped server never finished is undone at its next start.
    R"sql(
CREATE TABLE pending_replacements (
  organisation_id TEXT NOT NULL,
  source_key TEXT NOT NULL,
  integration_id TEXT NOT NULL,
  endpoint_id TEXT NOT NULL,
  opened_at INTEGER NOT NULL,
  PRIMARY KEY (organisation_id, source_key, opened_at)
);
)sql",
    // 10: notifications: Telegram chats bound to the user whose one-time start token arrived in
    // them (tokens kept as hashes), so a chat is listed and reachable by that user only; the
    // operator's webhook, when updates come to us instead of being read (its secret as a hash).
    R"sql(
CREATE TABLE telegram_link_tokens (
  token_hash TEXT PRIMARY KEY,
  user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  created_at INTEGER NOT NULL,
  expires_at INTEGER NOT NULL
);
CREATE INDEX telegram_link_tokens_user ON telegram_link_tokens(user_id, created_at);
CREATE TABLE telegram_chats (
  user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  chat_id TEXT NOT NULL,
  title TEXT NOT NULL DEFAULT '',
  username TEXT NOT NULL DEFAULT '',
  linked_at INTEGER NOT NULL,
  PRIMARY KEY (user_id, chat_id)
);
CREATE TABLE telegram_webhook (
  id INTEGER PRIMARY KEY CHECK (id = 1),
  url TEXT NOT NULL,
  secret_hash TEXT NOT NULL,
  set_at INTEGER NOT NULL
);
)sql",
    // 11: accounts: an invitation is accepted only with the one-time code sent to its address
    // (kept as a hash, with its expiry and the wrong tries against it); signing up with the
    // address no longer joins by itself.
    R"sql(
DROP TRIGGER IF EXISTS invitations_join_on_sign_up;
ALTER TABLE invitations ADD COLUMN code_hash TEXT;
ALTER TABLE invitations ADD COLUMN expires_at INTEGER NOT NULL DEFAULT 0;
ALTER TABLE invitations ADD COLUMN failed_attempts INTEGER NOT NULL DEFAULT 0;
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
