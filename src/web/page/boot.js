'use strict';
// Loaded first, before the page's other scripts. On a screen on the wall (/?kiosk=1) nobody is there to press
// reload: a script that fails to load (the server restarting, say) has the page load itself again 10 s later, and so
// does a page whose own script has not started within 20 s.
(() => {
  if (!new URLSearchParams(location.search).has('kiosk')) return;
  let reloading = false;
  const reloadSoon = () => {
    if (reloading) return;
    reloading = true;
    setTimeout(() => location.reload(), 10000);
  };
  window.addEventListener('error', event => {
    if (event.target instanceof HTMLScriptElement) reloadSoon();
  }, true);
  setTimeout(() => { if (!window.linePageStarted) reloadSoon(); }, 20000);
})();
