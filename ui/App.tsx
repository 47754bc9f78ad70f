// Top-level component. The accounts subsystem replaces this with the router and frame.
export function App() {
  return <main><h1>Velmora Agent</h1></main>;
}
