// A small dataset profile for tests of the import card and the import: two number fields, no preview.
import type { DatasetProfile } from '../data';

export function datasetProfile(sourceName: string): DatasetProfile {
  return {
    sourceName,
    rowCount: 400,
    headers: ['id', 'amount'],
    fields: [
      { name: 'id', kind: 'number', distinct: 400, missing: 0, top: [] },
      { name: 'amount', kind: 'number', distinct: 12, missing: 0, top: [] },
    ],
    preview: [],
  };
}
