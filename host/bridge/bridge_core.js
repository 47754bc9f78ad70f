// Bridge core, injected at document start into every frame of window main. Defines the frozen
// bridge object under its two global names. Each call is one POST to the shell's own scheme; the
// host answers 200 with JSON or raw bytes, or an error status with {"error": text}.
(() => {
  if (window.__VELMORA_SHELL__) return;
  const endpoint = 'velmora://localhost/ipc/';
  // Captured now so page code that wraps fetch later cannot intercept bridge calls.
  const send = window.fetch.bind(window);

  const isBytes = (value) => value instanceof ArrayBuffer || ArrayBuffer.isView(value);

  async function invoke(cmd, args = {}, options = {}) {
    const raw = isBytes(args);
    const headers = { ...(options && options.headers ? options.headers : {}) };
    headers['Content-Type'] = raw ? 'application/octet-stream' : 'application/json';
    const response = await send(endpoint + encodeURIComponent(cmd), {
      method: 'POST',
      headers,
      body: raw ? args : JSON.stringify(args === undefined ? {} : args),
    });
    const type = response.headers.get('Content-Type') || '';
    if (response.ok) {
      if (type.startsWith('application/octet-stream')) return response.arrayBuffer();
      return response.json();
    }
    let message = `command ${cmd} failed with status ${response.status}`;
    try {
      const body = await response.json();
      if (body && typeof body.error === 'string') message = body.error;
    } catch {
      // keep the status text
    }
    throw new Error(message);
  }

  const shell = Object.freeze({ invoke });
  for (const name of ['__VELMORA_SHELL__', '__VELMORA_INTERNALS__']) {
    Object.defineProperty(window, name, { value: shell, writable: false, configurable: false, enumerable: false });
  }
})();
