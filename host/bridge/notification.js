// Routes the page's Notification interface to the shell's notification service. The permission
// starts as "default", is learnt once from the host at load and changes only through
// requestPermission(); page code cannot write it.
(() => {
  const shell = window.__VELMORA_SHELL__;
  if (!shell) return;
  let permission = 'default';

  shell
    .invoke('plugin:notification|is_permission_granted')
    .then((granted) => {
      if (permission !== 'default') return;
      if (granted === true) permission = 'granted';
      else if (granted === false) permission = 'denied';
    })
    .catch(() => {});

  class Notification extends EventTarget {
    constructor(title, options = {}) {
      super();
      const frozen = Object.freeze({ ...(options || {}) });
      Object.defineProperty(this, 'title', { value: String(title), enumerable: true });
      Object.defineProperty(this, 'options', { value: frozen, enumerable: true });
      for (const key of Object.keys(frozen)) {
        if (!(key in this)) Object.defineProperty(this, key, { value: frozen[key], enumerable: true });
      }
      shell
        .invoke('plugin:notification|notify', { options: { ...frozen, title: String(title) } })
        .catch((err) => this.dispatchEvent(Object.assign(new Event('error'), { error: err })));
    }

    close() {}

    static get permission() {
      return permission;
    }

    static set permission(_value) {
      throw new Error('Readonly property');
    }

    static async requestPermission(callback) {
      const answer = await shell.invoke('plugin:notification|request_permission');
      permission = answer === 'prompt' || answer === 'prompt-with-rationale' ? 'default' : answer;
      if (typeof callback === 'function') callback(answer);
      return answer;
    }
  }

  Object.defineProperty(window, 'Notification', { value: Notification, writable: false, configurable: false });
})();
