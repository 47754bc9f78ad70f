// Stand-in for a working screen that is not built yet: its heading and nothing else, so nothing
// pretends to work.
export function ScreenPlaceholder({ title }: { title: string }) {
  return (
    <section className="screen" data-testid="screen">
      <h1 className="screen-heading" data-testid="screen-heading">
        {title}
      </h1>
    </section>
  );
}
