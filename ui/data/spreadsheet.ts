// The spreadsheet reader: SheetJS, loaded on first use as its own chunk so the page does not
// carry it until someone opens a workbook. Gives the first sheet's rows of displayed cell texts.
// Page thread; the module is loaded once and kept.

type SheetModule = typeof import('@e965/xlsx');

let loading: Promise<SheetModule> | null = null;

function loadReader(): Promise<SheetModule> {
  if (!loading) {
    loading = import('@e965/xlsx').catch((err: unknown) => {
      loading = null; // a failed load (chunk missing, offline dev server) may be tried again
      throw err;
    });
  }
  return loading;
}

/**
 * The first sheet in workbook order as rows of displayed texts, from the first row and column
 * of its used range. Blank rows inside the range stay; empty and error cells are empty texts.
 * Fails with the reader's own error when the bytes are not a workbook it can read.
 */
export async function readWorkbookRows(bytes: ArrayBuffer): Promise<string[][]> {
  const XLSX = await loadReader();
  const workbook = XLSX.read(new Uint8Array(bytes), { type: 'array', dense: true });
  const first = workbook.SheetNames[0];
  const sheet = first === undefined ? undefined : workbook.Sheets[first];
  if (!sheet) return [];
  const rows = XLSX.utils.sheet_to_json<unknown[]>(sheet, { header: 1, raw: false, defval: '', blankrows: true });
  return rows.map((row) => Array.from(row, (cell) => (cell === null || cell === undefined ? '' : String(cell))));
}
