// Tests on file names that decide how a file is read and imported, and the source name a file
// gives its data. Pure functions of the name; any thread.

const IMPORTABLE = /\.(csv|xlsx|xls)$/i;
const SPREADSHEET = /\.(xlsx|xls)$/i;

/** CSV and workbook files: the only files that can become data sources. */
export function isImportableFile(name: string): boolean {
  return IMPORTABLE.test(name);
}

/** Workbooks, read by the spreadsheet reader instead of the CSV path. */
export function isSpreadsheetFile(name: string): boolean {
  return SPREADSHEET.test(name);
}

/** The name without its last extension; a name that is only an extension stays whole. */
export function sourceNameOf(name: string): string {
  const stripped = name.replace(/\.[^.]*$/, '');
  return stripped === '' ? name : stripped;
}
