import { describe, expect, it } from 'vitest';
import { verificationAppliesAt } from './verificationLibrary';

describe('verificationAppliesAt', () => {
  it.each([
    ['http:', '127.0.0.1', false, true],
    ['https:', 'app.velmora.example', false, true],
    ['https:', 'velmora.localhost', false, false],
    ['http:', 'VELMORA.localhost', false, false],
    ['velmora:', 'localhost', false, false],
    ['file:', '', false, false],
    ['https:', 'example.com', true, false],
  ])('%s//%s with the shell bridge %s → %s', (protocol, hostname, inShell, applies) => {
    expect(verificationAppliesAt({ protocol, hostname }, inShell)).toBe(applies);
  });
});
