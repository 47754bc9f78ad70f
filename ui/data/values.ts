// Recognisers of the values in a column: numbers as people write them in spreadsheets (grouping
// commas, currency signs, percent, parentheses for negatives), dates, and yes/no words. The
// date reader is our own and deterministic: it reads exactly the forms listed below the same
// way in every engine and time zone (engines' own parsers disagree on "03/04/2024 10:00" and
// friends), so a profile never changes with the window it was built in. Pure; any thread.

const NUMBER_NOISE = /[()\s,$€£¥%]/g;

/** The white-space characters of the language's \s class, which String.prototype.trim removes. */
export function isSpaceCode(c: number): boolean {
  return (
    (c >= 9 && c <= 13) ||
    c === 32 ||
    c === 0xa0 ||
    c === 0x1680 ||
    (c >= 0x2000 && c <= 0x200a) ||
    c === 0x2028 ||
    c === 0x2029 ||
    c === 0x202f ||
    c === 0x205f ||
    c === 0x3000 ||
    c === 0xfeff
  );
}

function isDigit(c: number): boolean {
  return c >= 48 && c <= 57;
}

/** An optional minus, one or more digits, and optionally a point followed by one or more digits. */
function isPlainNumber(s: string): boolean {
  const n = s.length;
  let i = n > 0 && s.charCodeAt(0) === 45 ? 1 : 0;
  const intStart = i;
  while (i < n && isDigit(s.charCodeAt(i))) i++;
  if (i === intStart) return false;
  if (i === n) return true;
  if (s.charCodeAt(i) !== 46) return false;
  const fractionStart = ++i;
  while (i < n && isDigit(s.charCodeAt(i))) i++;
  return i === n && i > fractionStart;
}

/** Where text[start, end) begins once leading white space is skipped. */
export function trimmedStart(text: string, start: number, end: number): number {
  for (; start < end; start++) {
    const c = text.charCodeAt(start);
    if ((c > 32 && c < 127) || !isSpaceCode(c)) break; // printable ASCII settles it at once
  }
  return start;
}

/** Where text[start, end) ends once trailing white space is dropped. */
export function trimmedEnd(text: string, start: number, end: number): number {
  for (; end > start; end--) {
    const c = text.charCodeAt(end - 1);
    if ((c > 32 && c < 127) || !isSpaceCode(c)) break;
  }
  return end;
}

/** Characters removed before a value is read as a number. */
function isNumberNoise(c: number): boolean {
  // ( ) , $ % € £ ¥ and white space
  return c === 40 || c === 41 || c === 44 || c === 36 || c === 37 || c === 0x20ac || c === 0xa3 || c === 0xa5 || isSpaceCode(c);
}

const POWERS_OF_TEN = [1, 10, 100, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15];

/**
 * The number a value stands for, or null. "(1,234.50)" is -1234.5, "$ 99" is 99, "12%" is 12
 * (not divided); exponents, a plus sign and a bare leading point are not numbers.
 *
 * One scan skips the removable characters and checks the rest is [-]digits[.digits]. Up to 15
 * digits the value is computed as an integer over a power of ten, which is exact and rounds
 * like the engine's own reading; longer ones are handed to Number.
 */
export function parseNumberValue(text: string): number | null {
  return numberIn(text, 0, text.length);
}

/** parseNumberValue of text[start, end), without cutting it out. */
export function numberIn(text: string, start: number, end: number): number | null {
  start = trimmedStart(text, start, end);
  end = trimmedEnd(text, start, end);
  if (start === end) return null;
  let kept = 0;
  let minus = false;
  let noisy = false;
  let mantissa = 0;
  let digits = 0;
  let fraction = -1;
  for (let i = start; i < end; i++) {
    const c = text.charCodeAt(i);
    if (c >= 48 && c <= 57) {
      mantissa = mantissa * 10 + (c - 48);
      digits++;
      if (fraction >= 0) fraction++;
    } else if (c === 45 && kept === 0) {
      minus = true;
    } else if (c === 46 && fraction < 0 && digits > 0) {
      fraction = 0;
    } else if (isNumberNoise(c)) {
      noisy = true;
      continue;
    } else {
      return null;
    }
    kept++;
  }
  if (digits === 0 || fraction === 0) return null;
  let number: number;
  if (digits <= 15) {
    number = fraction > 0 ? mantissa / POWERS_OF_TEN[fraction] : mantissa;
    if (minus) number = -number;
  } else {
    const value = text.slice(start, end);
    number = Number(noisy ? value.replace(NUMBER_NOISE, '') : value);
  }
  return text.charCodeAt(start) === 40 && text.charCodeAt(end - 1) === 41 ? -Math.abs(number) : number;
}

/** True for true, false, yes and no in any letter case. */
export function isBooleanValue(text: string): boolean {
  const value = text.trim();
  if (value.length < 2 || value.length > 5) return false;
  const lower = value.toLowerCase();
  return lower === 'true' || lower === 'false' || lower === 'yes' || lower === 'no';
}

// --- dates -----------------------------------------------------------------------------------

// ISO 8601: 2024-03-01, 2024-03, 2024-03-01T09:30, …:05, …:05.123, with Z or ±hh[:]mm.
const ISO = /^(\d{4})-(\d{2})(?:-(\d{2})(?:[Tt ](\d{2}):(\d{2})(?::(\d{2})(?:[.,](\d{1,9}))?)?([Zz]|[+-]\d{2}(?::?\d{2})?)?)?)?$/;
// A clock time after a slash or hyphen date: 9:30, 09:30:05, 09:30:05.250, with AM/PM.
const CLOCK = String.raw`(?:[Tt ]\s*(\d{1,2}):(\d{2})(?::(\d{2})(?:\.(\d{1,3}))?)?\s*([AaPp][Mm])?)?`;
// year/month/day: 2024/3/1, 2024-3-1 (one separator throughout).
const YMD = new RegExp(String.raw`^(\d{4})([/-])(\d{1,2})\2(\d{1,2})` + CLOCK + '$');
// month/day/year: 3/1/2024, 03-01-2024, 3/1/24.
const MDY = new RegExp(String.raw`^(\d{1,2})([/-])(\d{1,2})\2(\d{4}|\d{2})` + CLOCK + '$');

const DAY_MS = 86_400_000;

function isLeap(year: number): boolean {
  return (year % 4 === 0 && year % 100 !== 0) || year % 400 === 0;
}

const MONTH_DAYS = [31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31];

function daysInMonth(year: number, month: number): number {
  return month === 2 ? (isLeap(year) ? 29 : 28) : MONTH_DAYS[month - 1];
}

/** Days since 1970-01-01 of a proleptic Gregorian date (valid for any year). */
function daysFromCivil(year: number, month: number, day: number): number {
  const y = month <= 2 ? year - 1 : year;
  const era = Math.floor(y / 400);
  const yoe = y - era * 400;
  const mp = (month + 9) % 12;
  const doy = Math.floor((153 * mp + 2) / 5) + day - 1;
  const doe = yoe * 365 + Math.floor(yoe / 4) - Math.floor(yoe / 100) + doy;
  return era * 146097 + doe - 719468;
}

interface Moment {
  year: number;
  month: number;
  day: number;
  hour?: string;
  minute?: string;
  second?: string;
  fraction?: string;
  meridiem?: string;
  zone?: string;
}

/** Milliseconds since 1970 in UTC; a time without a zone is read as UTC, so no reading depends on where it runs. */
function toMillis(m: Moment): number | null {
  const days = dayNumber(m.year, m.month, m.day);
  if (days === null) return null;
  let hour = m.hour === undefined ? 0 : Number(m.hour);
  const minute = m.minute === undefined ? 0 : Number(m.minute);
  const second = m.second === undefined ? 0 : Number(m.second);
  if (m.meridiem) {
    if (hour < 1 || hour > 12) return null;
    hour = (hour % 12) + (m.meridiem.toLowerCase() === 'pm' ? 12 : 0);
  }
  if (hour > 23 || minute > 59 || second > 59) return null;
  const millis = m.fraction ? Math.floor(Number(`0.${m.fraction}`) * 1000) : 0;
  let offset = 0;
  if (m.zone && m.zone !== 'Z' && m.zone !== 'z') {
    const sign = m.zone[0] === '-' ? -1 : 1;
    const digits = m.zone.slice(1).replace(':', '');
    const zh = Number(digits.slice(0, 2));
    const zm = digits.length > 2 ? Number(digits.slice(2)) : 0;
    if (zh > 23 || zm > 59) return null;
    offset = sign * (zh * 60 + zm) * 60_000;
  }
  return days * DAY_MS + ((hour * 60 + minute) * 60 + second) * 1000 + millis - offset;
}

// The day numbers of the first of each month in the years most files hold, worked out once each.
const CACHED_FROM_YEAR = 1900;
const CACHED_YEARS = 300;
const monthStarts = new Int32Array(CACHED_YEARS * 12);
const monthStartKnown = new Uint8Array(CACHED_YEARS * 12);

/** Days since 1970 of a valid date, or null. */
function dayNumber(year: number, month: number, day: number): number | null {
  if (month < 1 || month > 12 || day < 1 || day > daysInMonth(year, month)) return null;
  const slot = (year - CACHED_FROM_YEAR) * 12 + month - 1;
  if (slot < 0 || slot >= monthStarts.length) return daysFromCivil(year, month, day);
  if (monthStartKnown[slot] === 0) {
    monthStarts[slot] = daysFromCivil(year, month, 1);
    monthStartKnown[slot] = 1;
  }
  return monthStarts[slot] + day - 1;
}

/** The decimal number of the `count` digits at s[at…], or -1 when one of them is no digit. */
function digitsAt(s: string, at: number, count: number): number {
  let value = 0;
  for (let i = at; i < at + count; i++) {
    const d = s.charCodeAt(i) - 48;
    if (d < 0 || d > 9) return -1;
    value = value * 10 + d;
  }
  return value;
}

/**
 * The common date-only forms read without a regular expression: year/month/day and
 * month/day/year with one separator throughout. Undefined for anything else (clock times,
 * zones, other shapes), which the patterns below decide.
 */
function plainDate(s: string, from: number, n: number): number | null | undefined {
  if (n - from === 10 && s.charCodeAt(from + 4) === 45 && s.charCodeAt(from + 7) === 45) {
    // yyyy-mm-dd, the most common form, read at fixed places.
    const year = digitsAt(s, from, 4);
    const month = digitsAt(s, from + 5, 2);
    const day = digitsAt(s, from + 8, 2);
    if (year >= 0 && month >= 0 && day >= 0) {
      const days = dayNumber(year, month, day);
      return days === null ? null : days * DAY_MS;
    }
  }
  let g0 = 0;
  let g1 = 0;
  let g2 = 0;
  let w0 = 0;
  let w1 = 0;
  let w2 = 0;
  let sep = 0;
  let group = 0;
  for (let i = from; i < n; i++) {
    const c = s.charCodeAt(i);
    if (c >= 48 && c <= 57) {
      const d = c - 48;
      if (group === 0) {
        g0 = g0 * 10 + d;
        if (++w0 > 4) return undefined;
      } else if (group === 1) {
        g1 = g1 * 10 + d;
        if (++w1 > 2) return undefined;
      } else {
        g2 = g2 * 10 + d;
        if (++w2 > 4) return undefined;
      }
    } else if ((c === 45 || c === 47) && group < 2 && (group === 0 ? w0 : w1) > 0 && (sep === 0 || c === sep)) {
      sep = c;
      group++;
    } else {
      return undefined;
    }
  }
  if (group !== 2 || w2 === 0) return undefined;
  let days: number | null;
  if (w0 === 4 && w2 <= 2) days = dayNumber(g0, g1, g2);
  else if (w0 <= 2 && (w2 === 4 || w2 === 2)) days = dayNumber(fullYear(g2, w2), g0, g1);
  else return undefined;
  return days === null ? null : days * DAY_MS;
}

/** A slash or hyphen date with the clock time its pattern captured (groups 5 to 9). */
function withClock(m: RegExpExecArray, year: number, month: number, day: number): number | null {
  return toMillis({ year, month, day, hour: m[5], minute: m[6], second: m[7], fraction: m[8], meridiem: m[9] });
}

/** A year as written: two digits 00-49 are 2000-2049, 50-99 are 1950-1999. */
function fullYear(year: number, digits: number): number {
  if (digits > 2) return year;
  return year < 50 ? 2000 + year : 1900 + year;
}

/**
 * The point in time a value names (milliseconds since 1970, UTC), or null. Read: ISO 8601 dates
 * and date-times; year/month/day and month/day/year with slashes or hyphens, optionally with a
 * clock time (24-hour, or 12-hour with AM/PM). A value must hold a hyphen or a slash and must
 * not be a plain number. Day-first forms such as 15/01/2024 are not read: they can't be told
 * from month-first ones.
 */
export function parseDateValue(text: string): number | null {
  const value = text.trim();
  // Two separators: never a plain number, so the common forms are settled first.
  const plain = plainDate(value, 0, value.length);
  if (plain !== undefined) return plain;
  if (value === '' || (value.indexOf('-') < 0 && value.indexOf('/') < 0) || isPlainNumber(value)) return null;
  let m = ISO.exec(value);
  if (m) {
    return toMillis({
      year: Number(m[1]),
      month: Number(m[2]),
      day: m[3] === undefined ? 1 : Number(m[3]),
      hour: m[4],
      minute: m[5],
      second: m[6],
      fraction: m[7],
      zone: m[8],
    });
  }
  m = YMD.exec(value);
  if (m) return withClock(m, Number(m[1]), Number(m[3]), Number(m[4]));
  m = MDY.exec(value);
  if (m) return withClock(m, fullYear(Number(m[4]), m[4].length), Number(m[1]), Number(m[3]));
  return null;
}

/** parseDateValue of text[start, end); the common forms are read without cutting it out. */
export function dateIn(text: string, start: number, end: number): number | null {
  start = trimmedStart(text, start, end);
  end = trimmedEnd(text, start, end);
  const plain = plainDate(text, start, end);
  return plain !== undefined ? plain : parseDateValue(text.slice(start, end));
}
