import { act, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { RecaptchaRenderOptions } from './verificationLibrary';

// The library load is page-wide state, so every test gets fresh modules.
async function load() {
  vi.resetModules();
  return import('./HumanVerification');
}

interface FakeCheck {
  container: HTMLElement;
  options: RecaptchaRenderOptions;
}

function fakeGrecaptcha() {
  const checks: FakeCheck[] = [];
  const api = {
    checks,
    ready: vi.fn((cb: () => void) => cb()),
    render: vi.fn((container: HTMLElement, options: RecaptchaRenderOptions) => checks.push({ container, options }) - 1),
    reset: vi.fn(),
  };
  return api;
}

function scripts(): HTMLScriptElement[] {
  return [...document.head.querySelectorAll<HTMLScriptElement>('script[src*="recaptcha"]')];
}

async function finishScript(kind: 'load' | 'error', lib?: ReturnType<typeof fakeGrecaptcha>) {
  if (lib) window.grecaptcha = lib;
  await act(async () => {
    scripts()[0].dispatchEvent(new Event(kind));
  });
}

const FAILED = 'Human verification could not load. Check your connection and refresh the page.';

beforeEach(() => {
  document.head.innerHTML = '';
  document.documentElement.classList.remove('dark');
  delete window.grecaptcha;
  delete (window as { __VELMORA_SHELL__?: unknown }).__VELMORA_SHELL__;
  delete (window as { __VELMORA_INTERNALS__?: unknown }).__VELMORA_INTERNALS__;
});

afterEach(() => {
  delete (window as { __VELMORA_SHELL__?: unknown }).__VELMORA_SHELL__;
  delete (window as { __VELMORA_INTERNALS__?: unknown }).__VELMORA_INTERNALS__;
});

describe('inside the desktop shell', () => {
  it.each(['__VELMORA_SHELL__', '__VELMORA_INTERNALS__'])('with %s it hands "desktop" once and shows nothing', async (name) => {
    (window as unknown as Record<string, unknown>)[name] = { invoke: () => Promise.resolve(null) };
    const { HumanVerification } = await load();
    const onToken = vi.fn();
    const view = render(<HumanVerification onToken={onToken} />);
    expect(onToken.mock.calls).toEqual([['desktop']]);
    expect(view.container).toBeEmptyDOMElement();
    expect(scripts()).toHaveLength(0);
  });

  it('refuses to load the library', async () => {
    (window as unknown as Record<string, unknown>).__VELMORA_SHELL__ = { invoke: () => Promise.resolve(null) };
    await load();
    const { loadVerificationLibrary } = await import('./verificationLibrary');
    await expect(loadVerificationLibrary()).rejects.toThrow('Human verification is not required here');
  });
});

describe('in a web page', () => {
  it('two widgets created while loading share one script load', async () => {
    const { HumanVerification } = await load();
    const first = vi.fn();
    const second = vi.fn();
    render(
      <>
        <HumanVerification onToken={first} />
        <HumanVerification onToken={second} />
      </>,
    );
    expect(scripts()).toHaveLength(1);
    const script = scripts()[0];
    expect(script.src).toBe('https://www.google.com/recaptcha/api.js?render=explicit');
    expect(script.async).toBe(true);
    expect(script.defer).toBe(true);
    const lib = fakeGrecaptcha();
    await finishScript('load', lib);
    expect(lib.render).toHaveBeenCalledTimes(2);
    expect(lib.checks.map((c) => c.options.sitekey)).toEqual([
      __VELMORA_ENDPOINTS__.RECAPTCHA_SITE_KEY,
      __VELMORA_ENDPOINTS__.RECAPTCHA_SITE_KEY,
    ]);
    act(() => lib.checks[1].options.callback('token-2'));
    expect(second).toHaveBeenLastCalledWith('token-2');
    expect(first).not.toHaveBeenCalled();
  });

  it.each<[string, (o: RecaptchaRenderOptions) => void, (string | null)[], boolean]>([
    ['a passed check', (o) => o.callback('good'), ['good'], false],
    ['a pass that expires', (o) => (o.callback('good'), o['expired-callback']()), ['good', null], false],
    ['a check that errors', (o) => o['error-callback'](), [null], true],
  ])('%s', async (_case, drive, tokens, failed) => {
    const { HumanVerification } = await load();
    const onToken = vi.fn();
    render(<HumanVerification onToken={onToken} />);
    const lib = fakeGrecaptcha();
    await finishScript('load', lib);
    act(() => drive(lib.checks[0].options));
    expect(onToken.mock.calls.map((c) => c[0])).toEqual(tokens);
    if (failed) expect(screen.getByRole('alert')).toHaveTextContent(FAILED);
    else expect(screen.queryByRole('alert')).toBeNull();
  });

  it.each<[string, 'load' | 'error', boolean]>([
    ['the script cannot load', 'error', false],
    ['the script brings no grecaptcha', 'load', false],
  ])('when %s every widget shows the failure message', async (_case, kind) => {
    const { HumanVerification } = await load();
    render(
      <>
        <HumanVerification onToken={() => {}} />
        <HumanVerification onToken={() => {}} errorClassName="owner-style" />
      </>,
    );
    await finishScript(kind);
    const messages = screen.getAllByTestId('verification-error');
    expect(messages.map((a) => a.textContent)).toEqual([FAILED, FAILED]);
    expect(screen.getAllByRole('alert')).toHaveLength(2);
    expect(messages[1]).toHaveClass('owner-style');
    // A failed load stays failed: a later widget does not try again on its own...
    render(<HumanVerification onToken={() => {}} />);
    expect(scripts()).toHaveLength(1);
    // ...but "Try again" asks for the script once more and renders a fresh check.
    await act(async () => {
      fireEvent.click(screen.getAllByRole('button', { name: 'Try again' })[0]);
    });
    expect(scripts()).toHaveLength(2);
  });

  it('renders in the dark theme when the root element says so', async () => {
    document.documentElement.classList.add('dark');
    const { HumanVerification } = await load();
    render(<HumanVerification onToken={() => {}} />);
    const lib = fakeGrecaptcha();
    await finishScript('load', lib);
    expect(lib.checks[0].options.theme).toBe('dark');
  });

  it('uses a library already on the page without adding the script', async () => {
    const lib = fakeGrecaptcha();
    window.grecaptcha = lib;
    const { HumanVerification } = await load();
    await act(async () => {
      render(<HumanVerification onToken={() => {}} />);
    });
    expect(scripts()).toHaveLength(0);
    expect(lib.ready).toHaveBeenCalled();
    expect(lib.render).toHaveBeenCalledTimes(1);
  });

  it('a new generation resets the old check and renders a fresh one; removal resets too', async () => {
    const { HumanVerification } = await load();
    const onToken = vi.fn();
    const view = render(<HumanVerification generation={0} onToken={onToken} />);
    const lib = fakeGrecaptcha();
    await finishScript('load', lib);
    const old = lib.checks[0].options;
    await act(async () => view.rerender(<HumanVerification generation={1} onToken={onToken} />));
    expect(lib.reset).toHaveBeenCalledWith(0);
    expect(lib.render).toHaveBeenCalledTimes(2);
    // The thrown-away check no longer reaches the owner.
    act(() => old.callback('stale'));
    expect(onToken).not.toHaveBeenCalled();
    lib.reset.mockImplementation(() => {
      throw new Error('gone');
    });
    expect(() => view.unmount()).not.toThrow();
    expect(lib.reset).toHaveBeenLastCalledWith(1);
  });

  it('a widget removed before the library is ready renders nothing', async () => {
    const { HumanVerification } = await load();
    const view = render(<HumanVerification onToken={() => {}} />);
    view.unmount();
    const lib = fakeGrecaptcha();
    await finishScript('load', lib);
    expect(lib.render).not.toHaveBeenCalled();
  });
});
