import { describe, expect, test } from 'vitest';
import { isBooleanValue, parseDateValue, parseNumberValue } from './values';

describe('parseNumberValue', () => {
  test.each<[string, number | null]>([
    ['(1,234.50)', -1234.5],
    ['$ 99', 99],
    ['12%', 12],
    ['1.234,56', 1.23456],
    ['  42  ', 42],
    ['-7.25', -7.25],
    ['(-5)', -5],
    ['€1 000', 1000],
    ['£3', 3],
    ['¥10', 10],
    ['0', 0],
    ['1e5', null],
    ['+5', null],
    ['.5', null],
    ['5.', null],
    ['1.2.3', null],
    ['--1', null],
    ['', null],
    ['   ', null],
    ['$', null],
    ['abc', null],
    ['2024-03-01', null],
  ])('%j → %j', (text, expected) => {
    expect(parseNumberValue(text)).toBe(expected);
  });
});

const utc = (...parts: [number, number, number, number?, number?, number?, number?]) => {
  const [y, m, d, h = 0, mi = 0, s = 0, ms = 0] = parts;
  return Date.UTC(y, m - 1, d, h, mi, s, ms);
};

// The engines disagree on many of these (Chromium reads "03/04/2024 10:00" as local time, WebKit
// and Chromium differ on two-digit years and on "2024-3-1"); these are the one reading we keep.
describe('parseDateValue', () => {
  test.each<[string, number | null]>([
    ['2024-03-01', utc(2024, 3, 1)],
    ['2024-03', utc(2024, 3, 1)],
    ['2024-03-01T09:30', utc(2024, 3, 1, 9, 30)],
    ['2024-03-01T09:30:05.123Z', utc(2024, 3, 1, 9, 30, 5, 123)],
    ['2024-03-01 09:30:05', utc(2024, 3, 1, 9, 30, 5)],
    ['2024-03-01T09:30:00+02:00', utc(2024, 3, 1, 7, 30)],
    ['2024-03-01T09:30:00-0130', utc(2024, 3, 1, 11, 0)],
    ['03/01/2024', utc(2024, 3, 1)],
    ['3/1/2024', utc(2024, 3, 1)],
    ['03-01-2024', utc(2024, 3, 1)],
    ['3/1/24', utc(2024, 3, 1)],
    ['3/1/75', utc(1975, 3, 1)],
    ['03/04/2024 10:00', utc(2024, 3, 4, 10, 0)],
    ['3/4/2024 2:05 PM', utc(2024, 3, 4, 14, 5)],
    ['3/4/2024 12:00 am', utc(2024, 3, 4, 0, 0)],
    ['2024/03/01', utc(2024, 3, 1)],
    ['2024/3/1 23:59:59', utc(2024, 3, 1, 23, 59, 59)],
    ['2024-3-1', utc(2024, 3, 1)],
    ['2024-02-29', utc(2024, 2, 29)],
    ['  2024-03-01  ', utc(2024, 3, 1)],
    ['15/01/2024', null], // day first: can't be told from month first, not read
    ['2023-02-29', null],
    ['2024-13-01', null],
    ['2024-03-01T24:00', null],
    ['3/4/2024 13:00 PM', null],
    ['2024/03-01', null], // one separator throughout
    ['2024', null],
    ['-5', null],
    ['12-5', null],
    ['', null],
    ['n/a', null],
    ['Mar 1, 2024', null],
    // yyyy-mm-dd is read at fixed places; what is not all digits there goes the long way
    ['2024-1a-01', null],
    ['2024-00-10', null],
    ['2024-03-00', null],
    ['+024-03-01', null],
    ['2024-03-1T', null],
  ])('%j → %j', (text, expected) => {
    expect(parseDateValue(text)).toBe(expected);
  });

  // Days of the years most files hold come from a table filled as they are met; the days at and
  // beyond its edges, leap days and far years must read as the calendar has them.
  test.each([
    [1, 1, 1],
    [1066, 10, 14],
    [1899, 12, 31],
    [1900, 1, 1],
    [1900, 3, 1],
    [1970, 1, 1],
    [2000, 2, 29],
    [2100, 3, 1],
    [2199, 12, 31],
    [2200, 1, 1],
    [9999, 12, 31],
  ])('%i-%i-%i in every form', (year, month, day) => {
    const expected = new Date(0).setUTCFullYear(year, month - 1, day); // Date.UTC reads years below 100 as 19xx
    const yyyy = String(year).padStart(4, '0');
    const mm = String(month).padStart(2, '0');
    const dd = String(day).padStart(2, '0');
    for (const text of [`${yyyy}-${mm}-${dd}`, `${yyyy}/${month}/${day}`, `${month}/${day}/${yyyy}`, `${yyyy}-${mm}-${dd}T00:00Z`]) {
      expect([text, parseDateValue(text)]).toEqual([text, expected]);
    }
  });

  test('1900, where the table starts, is no leap year', () => {
    expect([parseDateValue('1900-02-29'), parseDateValue('2/29/1900')]).toEqual([null, null]);
  });
});

describe('isBooleanValue', () => {
  test.each([
    ['true', true],
    ['FALSE', true],
    [' Yes ', true],
    ['no', true],
    ['y', false],
    ['1', false],
    ['', false],
    ['nope', false],
  ])('%j → %j', (text, expected) => {
    expect(isBooleanValue(text)).toBe(expected);
  });
});
