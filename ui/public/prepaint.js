// Runs before the page's bundle so the first paint already has the stored
// skin and theme. A separate file, not inline: the pages allow no inline
// script. Any failure leaves the defaults.
(function () {
  var skin = 'classic';
  var theme = 'light';
  try {
    if (window.matchMedia && window.matchMedia('(prefers-color-scheme: dark)').matches) theme = 'dark';
  } catch (e) {}
  try {
    if (localStorage.getItem('qvx.skin') === 'retro') skin = 'retro';
    var stored = localStorage.getItem('qvx.theme');
    if (skin === 'retro') theme = 'light';
    else if (stored === 'light' || stored === 'dark') theme = stored;
  } catch (e) {}
  document.documentElement.setAttribute('data-skin', skin);
  document.documentElement.setAttribute('data-theme', theme);
})();
