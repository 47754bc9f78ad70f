// The human-check widget of the screens a possibly anonymous visitor uses. In an ordinary web page
// it renders Google's check and hands its token to the owner (none when the check expires or
// fails); inside the desktop shell it shows nothing and hands over "desktop" at once. A new
// `generation` from the owner throws the old check away and asks for a fresh one. When the script
// cannot load or the check errors, the widget says so and offers "Try again", which asks for the
// script again when it never loaded and renders a fresh check, without reloading the page.
import { RotateCcw } from 'lucide-react';
import { useEffect, useRef, useState } from 'react';
import { Button } from '../../components/Button';
import { useLatest } from '../../components/useLatest';
import { RECAPTCHA_SITE_KEY } from '../../services/endpoints';
import { forgetFailedVerificationLoad, loadVerificationLibrary, verificationApplies, type Grecaptcha } from './verificationLibrary';

export const DESKTOP_TOKEN = 'desktop';
export const VERIFICATION_FAILED = 'Human verification could not load. Check your connection and refresh the page.';
export const VERIFICATION_RETRY = 'Try again';

export interface HumanVerificationProps {
  onToken: (token: string | null) => void;
  generation?: number;
  className?: string;
  /** Replaces the small red style of the failure message. */
  errorClassName?: string;
}

export function HumanVerification({ generation = 0, ...rest }: HumanVerificationProps) {
  // A retry is a fresh check of the widget's own, on top of the owner's generations.
  const [retries, setRetries] = useState(0);
  const retry = () => void forgetFailedVerificationLoad().then(() => setRetries((n) => n + 1));
  return <VerificationCheck key={`${generation}.${retries}`} onRetry={retry} {...rest} />;
}

function currentTheme(): 'dark' | 'light' {
  return document.documentElement.classList.contains('dark') ? 'dark' : 'light';
}

interface VerificationCheckProps extends Omit<HumanVerificationProps, 'generation'> {
  onRetry: () => void;
}

function VerificationCheck({ onToken, onRetry, className, errorClassName }: VerificationCheckProps) {
  const [applies] = useState(verificationApplies);
  const [failed, setFailed] = useState(false);
  const areaRef = useRef<HTMLDivElement>(null);
  const onTokenRef = useLatest(onToken);
  const handedDesktop = useRef(false);

  useEffect(() => {
    if (!applies) {
      if (!handedDesktop.current) {
        handedDesktop.current = true;
        onTokenRef.current(DESKTOP_TOKEN);
      }
      return;
    }
    let live = true;
    let rendered: { lib: Grecaptcha; id: number; slot: HTMLElement } | null = null;
    loadVerificationLibrary().then(
      (lib) => {
        const area = areaRef.current;
        if (!live || !area) return;
        // A fresh element per render: the library refuses to render twice into one element.
        const slot = document.createElement('div');
        area.appendChild(slot);
        const id = lib.render(slot, {
          sitekey: RECAPTCHA_SITE_KEY,
          theme: currentTheme(),
          callback: (token) => {
            if (live) onTokenRef.current(token);
          },
          'expired-callback': () => {
            if (live) onTokenRef.current(null);
          },
          'error-callback': () => {
            if (!live) return;
            onTokenRef.current(null);
            setFailed(true);
          },
        });
        rendered = { lib, id, slot };
      },
      () => {
        if (live) setFailed(true);
      },
    );
    return () => {
      live = false;
      if (!rendered) return;
      try {
        rendered.lib.reset(rendered.id);
      } catch {
        /* a check that is already gone needs no reset */
      }
      rendered.slot.remove();
    };
  }, [applies, onTokenRef]);

  if (!applies) return null;
  return (
    <div className={['verification', className].filter(Boolean).join(' ')} data-testid="human-verification">
      {failed ? (
        <div className="verification-failed" role="alert">
          <p className={errorClassName ?? 'verification-error'} data-testid="verification-error">
            {VERIFICATION_FAILED}
          </p>
          <Button variant="secondary" icon={<RotateCcw size={16} aria-hidden="true" />} onClick={onRetry} data-testid="verification-retry">
            {VERIFICATION_RETRY}
          </Button>
        </div>
      ) : (
        <div ref={areaRef} />
      )}
    </div>
  );
}
