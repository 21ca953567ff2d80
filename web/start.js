// The page's first module. It loads the page (app.js, and through it the
// quendral package and the chart library) and, should that fail, says why
// on the page, naming each file of the page's folder that the server does
// not give, instead of leaving the page at "loading…".
const HINTS = {
  'lightweight-charts': 'the chart library, which the wasm32 build copies into the folder from its npm ' +
                        'packages: cmake --build --preset wasm32 --target quendral-web-vendor',
  quendral: 'the quendral package, which the wasm32 build copies into the folder',
};

window.quendralStart = import('./app.js').catch(async (error) => {
  const message = document.getElementById('message');
  document.getElementById('source').textContent = 'The page could not start.';
  let missing = [];
  try {
    missing = await missingFiles();
  } catch { /* the error alone, then */ }
  message.textContent = missing.length
    ? `The page cannot start: its folder lacks ${missing.join('; ')}.`
    : `The page cannot start: ${error.message}`;
  message.hidden = false;
  document.body.dataset.state = 'broken';
});

// The page's own modules and those its import map names, asked for again
// one by one: those the server answers with an error.
async function missingFiles() {
  const map = JSON.parse(document.querySelector('script[type="importmap"]')?.textContent || '{}');
  const files = [['app.js', null], ['csv.js', null], ...Object.entries(map.imports ?? {}).map(([k, v]) => [v, k])];
  const answers = await Promise.all(files.map(async ([file, name]) => {
    const url = new URL(file, document.baseURI);
    const response = await fetch(url, { method: 'HEAD', cache: 'no-store' });
    if (response.ok) return null;
    const path = url.pathname.replace(new URL('.', document.baseURI).pathname, '');
    return `${path} (${response.status} ${response.statusText}${name && HINTS[name] ? `: ${HINTS[name]}` : ''})`;
  }));
  return answers.filter(Boolean);
}
