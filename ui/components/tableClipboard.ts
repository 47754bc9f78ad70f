// "Copy table": a table's cells onto the clipboard as tab-separated text and as an HTML table,
// so it pastes into a spreadsheet as cells and into a document as a table. Page-thread only;
// call from a click (the clipboard accepts writes only during a user gesture).

/** A cell for tab-separated text: quoted (quotes doubled) when it holds a tab, break or quote. */
function tsvCell(cell: string): string {
  return /[\t\n\r"]/.test(cell) ? `"${cell.replace(/"/g, '""')}"` : cell;
}

export function tableToTsv(rows: string[][]): string {
  return rows.map((row) => row.map(tsvCell).join('\t')).join('\n');
}

function escapeHtml(text: string): string {
  return text.replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;').replace(/"/g, '&quot;');
}

/** An HTML table of the rows; the first `headerRows` rows are header cells. */
export function tableToHtml(rows: string[][], headerRows = 1): string {
  const line = (row: string[], tag: string) => `<tr>${row.map((cell) => `<${tag}>${escapeHtml(cell)}</${tag}>`).join('')}</tr>`;
  const head = rows
    .slice(0, headerRows)
    .map((row) => line(row, 'th'))
    .join('');
  const body = rows
    .slice(headerRows)
    .map((row) => line(row, 'td'))
    .join('');
  return `<table>${head ? `<thead>${head}</thead>` : ''}<tbody>${body}</tbody></table>`;
}

/** The cells of a drawn table, header rows first, as the reader sees them. */
export function cellsOfTable(table: HTMLTableElement): { rows: string[][]; headerRows: number } {
  const rows = Array.from(table.rows, (row) => Array.from(row.cells, (cell) => (cell.textContent ?? '').trim()));
  return { rows, headerRows: table.tHead ? table.tHead.rows.length : 0 };
}

/**
 * Puts both forms on the clipboard. The copy event comes first: it carries two types in every
 * engine we run in (the shell's web view included); the asynchronous clipboard is the fallback.
 */
export async function copyTable(rows: string[][], headerRows = 1): Promise<boolean> {
  const tsv = tableToTsv(rows);
  const html = tableToHtml(rows, headerRows);
  let copied = false;
  const onCopy = (event: ClipboardEvent) => {
    if (!event.clipboardData) return;
    event.clipboardData.setData('text/plain', tsv);
    event.clipboardData.setData('text/html', html);
    event.preventDefault();
    copied = true;
  };
  document.addEventListener('copy', onCopy, true);
  try {
    document.execCommand('copy');
  } catch {
    // not offered here; the clipboard interface below is tried instead
  } finally {
    document.removeEventListener('copy', onCopy, true);
  }
  if (copied) return true;
  const clipboard = typeof navigator === 'undefined' ? undefined : navigator.clipboard;
  if (clipboard?.write && typeof ClipboardItem !== 'undefined') {
    try {
      await clipboard.write([
        new ClipboardItem({
          'text/plain': new Blob([tsv], { type: 'text/plain' }),
          'text/html': new Blob([html], { type: 'text/html' }),
        }),
      ]);
      return true;
    } catch {
      // fall through to plain text
    }
  }
  if (clipboard?.writeText) {
    try {
      await clipboard.writeText(tsv);
      return true;
    } catch {
      return false;
    }
  }
  return false;
}
