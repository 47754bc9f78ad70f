// The link-opener click rule: a click inside the page body on (or inside) an anchor whose address
// begins with http://, https://, mailto: or tel: and whose target is "_blank" goes to the system
// opener instead of the web view. Every other click is left to the web view.
(() => {
  const shell = window.__VELMORA_SHELL__;
  if (!shell) return;
  const prefixes = ['http://', 'https://', 'mailto:', 'tel:'];

  function anchorOf(node) {
    for (let el = node; el; el = el.parentElement || (el.parentNode instanceof Element ? el.parentNode : null)) {
      if (el instanceof HTMLAnchorElement) return el;
    }
    return null;
  }

  function install() {
    document.body.addEventListener('click', (event) => {
      const anchor = anchorOf(event.target);
      if (!anchor) return;
      const address = anchor.href;
      if (!address || !prefixes.some((p) => address.startsWith(p)) || anchor.target !== '_blank') return;
      event.preventDefault();
      shell.invoke('plugin:opener|open', { path: address }).catch(() => {});
    });
  }

  if (document.body) install();
  else document.addEventListener('DOMContentLoaded', install, { once: true });
})();
