// Rich answer blocks, shown plainly until the answer renderer takes them over: each component's
// title and value where it has them.
function isRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

export function RichBlocks({ response }: { response: Record<string, unknown> }) {
  const components = Array.isArray(response.components) ? response.components.filter(isRecord) : [];
  const metrics = components.filter((component) => component.value !== undefined && component.value !== null);
  if (!metrics.length) return null;
  return (
    <div className="rich-blocks" data-testid="rich-blocks">
      {metrics.map((component, index) => (
        <div key={index} className="rich-metric">
          <span className="rich-metric-title">{String(component.title ?? component.label ?? '')}</span>
          <span className="rich-metric-value">{String(component.value)}</span>
        </div>
      ))}
    </div>
  );
}
