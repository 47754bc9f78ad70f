// Helpers for the page's component tests: a memory router at a start address inside the session
// provider, and a probe that records every location the router shows, with how it got there (PUSH,
// REPLACE, POP). Each render starts from the session of a freshly opened page.
import { render } from '@testing-library/react';
import type { ReactElement } from 'react';
import { MemoryRouter, Route, Routes, useLocation, useNavigationType } from 'react-router-dom';
import { resetSession } from '../services/session';
import { SessionProvider } from '../services/useSession';

export interface SeenLocation {
  pathname: string;
  action: string;
}

function LocationProbe({ seen }: { seen: SeenLocation[] }) {
  const location = useLocation();
  const action = useNavigationType();
  const last = seen[seen.length - 1];
  if (!last || last.pathname !== location.pathname || last.action !== action) {
    seen.push({ pathname: location.pathname, action });
  }
  return <span data-testid="probe-location">{location.pathname}</span>;
}

export function renderAt(path: string, ui: ReactElement) {
  const seen: SeenLocation[] = [];
  resetSession();
  const view = render(
    <SessionProvider>
      <MemoryRouter initialEntries={[path]}>
        {ui}
        <LocationProbe seen={seen} />
      </MemoryRouter>
    </SessionProvider>,
  );
  return { ...view, seen, pathname: () => seen[seen.length - 1]?.pathname };
}

/** One screen at its own route; every other address shows a bare marker ("elsewhere"). */
export function renderScreen(path: string, screen: ReactElement) {
  return renderAt(
    path,
    <Routes>
      <Route path={path} element={screen} />
      <Route path="*" element={<p data-testid="elsewhere" />} />
    </Routes>,
  );
}
