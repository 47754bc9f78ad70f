import { describe, expect, it } from 'vitest';
import { contentSecurityPolicies } from './contentSecurityPolicy';

const endpoints = {
  API_URL: 'https://api.velmora.example/api',
  APPWRITE_ENDPOINT: 'https://accounts.velmora.example:8443/v1',
  PORTAL_URL: 'https://api.velmora.example',
};

/** directive name → sources */
function parse(policy: string): Record<string, string[]> {
  return Object.fromEntries(policy.split('; ').map((d) => [d.split(' ')[0], d.split(' ').slice(1)]));
}

describe('the page policy', () => {
  it('lets the page talk only to itself and the configured endpoints, each origin once', () => {
    const { shell, web } = contentSecurityPolicies(endpoints);
    for (const p of [shell, web]) {
      expect(parse(p)['connect-src']).toEqual(["'self'", 'https://api.velmora.example', 'https://accounts.velmora.example:8443']);
    }
  });

  it('refuses inline and foreign scripts, plugins, base and form redirection, and framing', () => {
    const shell = parse(contentSecurityPolicies(endpoints).shell);
    expect(shell['script-src']).toEqual(["'self'"]);
    expect(shell['img-src']).toEqual(["'self'", 'data:', 'blob:']);
    expect(shell['frame-src']).toEqual(["'none'"]);
    for (const name of ['object-src', 'base-uri', 'frame-ancestors', 'form-action']) expect(shell[name]).toEqual(["'none'"]);
  });

  it("admits Google's human check on the web port only", () => {
    const { shell, web } = contentSecurityPolicies(endpoints);
    expect(parse(web)['script-src']).toEqual(["'self'", 'https://www.google.com/recaptcha/', 'https://www.gstatic.com/recaptcha/']);
    expect(parse(web)['frame-src']).toContain('https://www.google.com/recaptcha/');
    expect(shell).not.toContain('google');
  });
});
