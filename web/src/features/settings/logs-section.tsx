// The logs section. The log viewer mounts here.
export function LogsSection() {
  return <section className="view-slot" aria-label="Logs" data-view="Logs" />;
}
