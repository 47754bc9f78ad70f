// The tables the analyst keeps beside the documents: per stored-data key a change counter kept by
// triggers (so a typed table knows when its rows changed), and the catalogue of typed tables.
#pragma once

namespace velmora::data {

// Sets up change counters for stored rows and the catalogue of built tables. Existing
// integration_data documents seed each counter with their row count; triggers then only add to it,
// so three seeded rows give 3 and deleting one gives 4, not 2. An insert first makes sure the
// key's row exists at 0, then raises it to 1. An update raises the old key and then the new one: a
// moved row marks both, an edit in place adds 2. COALESCE turns absent ids into '', since the key
// columns refuse NULL. Without IF NOT EXISTS, the script fails if its tables already exist.
inline constexpr const char* kTypedTablesSchema = R"sql(
CREATE TABLE data_versions (
  organisation_id TEXT NOT NULL,
  integration_id TEXT NOT NULL,
  endpoint_id TEXT NOT NULL,
  version INTEGER NOT NULL DEFAULT 0,
  PRIMARY KEY (organisation_id, integration_id, endpoint_id)
);
INSERT INTO data_versions(organisation_id, integration_id, endpoint_id, version)
  SELECT COALESCE(json_extract(data, '$.organisation_id'), ''), COALESCE(json_extract(data, '$.integration_id'), ''),
         COALESCE(json_extract(data, '$.endpoint_id'), ''), COUNT(*)
  FROM documents WHERE collection = 'integration_data' GROUP BY 1, 2, 3;
CREATE TRIGGER data_rows_added AFTER INSERT ON documents WHEN NEW.collection = 'integration_data' BEGIN
  INSERT OR IGNORE INTO data_versions(organisation_id, integration_id, endpoint_id) VALUES (
    COALESCE(json_extract(NEW.data, '$.organisation_id'), ''), COALESCE(json_extract(NEW.data, '$.integration_id'), ''),
    COALESCE(json_extract(NEW.data, '$.endpoint_id'), ''));
  UPDATE data_versions SET version = version + 1
  WHERE organisation_id = COALESCE(json_extract(NEW.data, '$.organisation_id'), '')
    AND integration_id = COALESCE(json_extract(NEW.data, '$.integration_id'), '')
    AND endpoint_id = COALESCE(json_extract(NEW.data, '$.endpoint_id'), '');
END;
CREATE TRIGGER data_rows_changed AFTER UPDATE ON documents
WHEN NEW.collection = 'integration_data' OR OLD.collection = 'integration_data' BEGIN
  UPDATE data_versions SET version = version + 1
  WHERE organisation_id = COALESCE(json_extract(OLD.data, '$.organisation_id'), '')
    AND integration_id = COALESCE(json_extract(OLD.data, '$.integration_id'), '')
    AND endpoint_id = COALESCE(json_extract(OLD.data, '$.endpoint_id'), '');
  INSERT OR IGNORE INTO data_versions(organisation_id, integration_id, endpoint_id) VALUES (
    COALESCE(json_extract(NEW.data, '$.organisation_id'), ''), COALESCE(json_extract(NEW.data, '$.integration_id'), ''),
    COALESCE(json_extract(NEW.data, '$.endpoint_id'), ''));
  UPDATE data_versions SET version = version + 1
  WHERE organisation_id = COALESCE(json_extract(NEW.data, '$.organisation_id'), '')
    AND integration_id = COALESCE(json_extract(NEW.data, '$.integration_id'), '')
    AND endpoint_id = COALESCE(json_extract(NEW.data, '$.endpoint_id'), '');
END;
CREATE TRIGGER data_rows_removed AFTER DELETE ON documents WHEN OLD.collection = 'integration_data' BEGIN
  UPDATE data_versions SET version = version + 1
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
)sql";

}  // namespace velmora::data
