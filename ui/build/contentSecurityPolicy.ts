// The page's Content-Security-Policy, made at build time from the endpoint settings and written
// beside the page as content-security-policy.json: `shell` for the desktop shell's own scheme,
// `web` for the server's web port (which also lets Google's human check load, as only an ordinary
// browser needs it). Both servers send it as a header, the only form that carries
// frame-ancestors. Styles allow 'unsafe-inline' because the toast library adds one <style>
// element at start; scripts never run inline, from eval or from elsewhere.

export const POLICY_FILE = 'content-security-policy.json';

export interface Policies {
  shell: string;
  web: string;
}

/** "scheme://host[:port]" of a URL setting; throws on one that is not an absolute URL. */
function originOf(url: string): string {
  return new URL(url).origin;
}

const RECAPTCHA_SCRIPTS = ['https://www.google.com/recaptcha/', 'https://www.gstatic.com/recaptcha/'];
const RECAPTCHA_FRAMES = ['https://www.google.com/recaptcha/', 'https://recaptcha.google.com/recaptcha/'];

function policy(directives: [string, string[]][]): string {
  return directives.map(([name, sources]) => [name, ...sources].join(' ')).join('; ');
}

export function contentSecurityPolicies(endpoints: Record<string, string>): Policies {
  const connect = [...new Set(['API_URL', 'APPWRITE_ENDPOINT', 'PORTAL_URL'].map((key) => originOf(endpoints[key])))];
  const common = (scripts: string[], frames: string[]): [string, string[]][] => [
    ['default-src', ["'self'"]],
    ['script-src', ["'self'", ...scripts]],
    ['style-src', ["'self'", "'unsafe-inline'"]],
    ['img-src', ["'self'", 'data:', 'blob:']],
    ['font-src', ["'self'"]],
    ['connect-src', ["'self'", ...connect]],
    ['frame-src', frames.length ? frames : ["'none'"]],
    ['worker-src', ["'none'"]],
    ['object-src', ["'none'"]],
    ['base-uri', ["'none'"]],
    ['form-action', ["'none'"]],
    ['frame-ancestors', ["'none'"]],
  ];
  return { shell: policy(common([], [])), web: policy(common(RECAPTCHA_SCRIPTS, RECAPTCHA_FRAMES)) };
}
