// window.open() of a web address opens the system browser through the link opener and returns
// null, as a blocked pop-up would: the shell never makes a second web view. Other addresses go to
// the original window.open, which the host refuses as well.
(() => {
  const shell = window.__VELMORA_SHELL__;
  if (!shell) return;
  const original = window.open;

  window.open = function open(url, ...rest) {
    let address = null;
    try {
      address = new URL(String(url ?? ''), document.baseURI);
    } catch {
      address = null;
    }
    if (address && (address.protocol === 'http:' || address.protocol === 'https:')) {
      shell.invoke('plugin:opener|open', { path: address.href }).catch(() => {});
      return null;
    }
    return original.call(window, url, ...rest);
  };
})();
