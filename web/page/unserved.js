// Opened from a file, the browser loads no module script (app.js) and starts no Worker: this
// plain script, which it still runs, says so instead of leaving a page that looks ready.
'use strict';
if (location.protocol === 'file:') {
  document.addEventListener('DOMContentLoaded', () => {
    const box = document.getElementById('broken');
    const line = document.createElement('code');
    line.textContent = 'cd build/web/page && python3 -m http.server';
    box.replaceChildren(Object.assign(document.createElement('strong'), { textContent: 'This page cannot convert anything here. ' }),
                        'It was opened as a file, and browsers start no Worker from a file: address.',
                        ' Serve this folder over http, for example: ', line, ', then open http://localhost:8000/.');
    box.hidden = false;
    document.getElementById('choose').disabled = true;
  });
}
