// Bridge core, injected at document start into the main frame of window main on the shell's own
// origin only. Defines the frozen bridge object under its two global names. Each call is one POST
// to the shell's own scheme carrying this launch's key in a header that page code never sees; the
// host answers 200 with JSON or raw bytes, or an error status with {"error": text}.
(() => {
  if (window.__VELMORA_SHELL__) return;
  // Filled in by the host at every launch.
  const key = '__VELMORA_BRIDGE_KEY__';
  const origins = ['__VELMORA_BRIDGE_ORIGINS__'];
  if (window !== window.top || !origins.includes(window.location.origin)) return;
  const endpoint = 'velmora://localhost/ipc/';
  // Captured now so page code that wraps them later cannot intercept bridge calls.
  const send = window.fetch.bind(window);
  const stringify = JSON.stringify;
  const encoder = new TextEncoder();
  const PARTS_TYPE = 'application/x-velmora-parts';

  const isBytes = (value) => value instanceof ArrayBuffer || ArrayBuffer.isView(value);
  const bytesOf = (value) =>
    value instanceof ArrayBuffer ? new Uint8Array(value) : new Uint8Array(value.buffer, value.byteOffset, value.byteLength);

  // Arguments that hold bytes (an ArrayBuffer or a typed array anywhere in them) travel framed, so
  // the bytes cross as they are: a 4-byte big-endian length and the JSON, in which each byte value
  // stands as {"$bytes": n}, then for each part n a 4-byte length and its bytes.
  function encode(args) {
    const parts = [];
    const json = stringify(args === undefined ? {} : args, (_name, value) => {
      if (!isBytes(value)) return value;
      parts.push(bytesOf(value));
      return { $bytes: parts.length - 1 };
    });
    if (!parts.length) return { type: 'application/json', body: json };
    const text = encoder.encode(json);
    const body = new Uint8Array(parts.reduce((size, part) => size + 4 + part.length, 4 + text.length));
    const view = new DataView(body.buffer);
    let at = 0;
    for (const piece of [text, ...parts]) {
      view.setUint32(at, piece.length);
      body.set(piece, at + 4);
      at += 4 + piece.length;
    }
    return { type: PARTS_TYPE, body };
  }

  async function invoke(cmd, args = {}, options = {}) {
    const { type, body } = isBytes(args) ? { type: 'application/octet-stream', body: args } : encode(args);
    const extra = options && options.headers ? options.headers : {};
    const response = await send(endpoint + encodeURIComponent(cmd), {
      method: 'POST',
      headers: { ...extra, 'Content-Type': type, 'X-Velmora-Bridge': key },
      body,
    });
    const answer = response.headers.get('Content-Type') || '';
    if (response.ok) {
      if (answer.startsWith('application/octet-stream')) return response.arrayBuffer();
      return response.json();
    }
    let message = `command ${cmd} failed with status ${response.status}`;
    try {
      const failure = await response.json();
      if (failure && typeof failure.error === 'string') message = failure.error;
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
