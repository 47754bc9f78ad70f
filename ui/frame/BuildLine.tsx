// When this interface was built, in the web view's local date-and-time form.
import { FRAME_TEXTS } from './frameTexts';

export function formatBuildStamp(iso: string): string {
  const when = new Date(iso);
  return Number.isNaN(when.getTime()) ? iso : when.toLocaleString();
}

export function BuildLine({ stamp }: { stamp: string }) {
  return (
    <p className="build-line" title={FRAME_TEXTS.buildTooltip} data-testid="build-line">
      {FRAME_TEXTS.buildPrefix}
      {formatBuildStamp(stamp)}
    </p>
  );
}
