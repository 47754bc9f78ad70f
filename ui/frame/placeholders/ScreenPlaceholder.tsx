// Stand-in for a working screen that is not built yet: its heading and one sentence about what the
// screen will hold, so nothing pretends to work and no page is blank. The chat stand-in greets a
// user who has just signed in.
import { WelcomeNote } from '../../components/WelcomeNote';
import { SCREEN_SUMMARIES, SCREEN_TITLES } from './screenTitles';

export function ScreenPlaceholder({ title }: { title: string }) {
  const summary = SCREEN_SUMMARIES[title];
  return (
    <section className="screen" data-testid="screen">
      <h1 className="screen-heading" data-testid="screen-heading">
        {title}
      </h1>
      {summary ? (
        <p className="screen-summary" data-testid="screen-summary">
          {summary}
        </p>
      ) : null}
      {title === SCREEN_TITLES.chat ? <WelcomeNote /> : null}
    </section>
  );
}
