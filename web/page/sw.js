// Lets the page load again without a network: every file of the page is kept as it was last
// fetched, and given from there only when the network fails, so that a new build is always
// what a connected browser gets.
'use strict';

const CACHE = 'brimlet-page';
const FILES = ['./', 'index.html', 'style.css', 'app.js', 'picture.js', 'worker.js', 'unserved.js', 'icon.svg',
               'brimlet.js', 'brimlet.wasm', 'fflate.js', 'boards.tsv', 'play_on.js', 'image_jobs.js'];

self.addEventListener('install', (e) => {
  e.waitUntil(caches.open(CACHE).then((c) => c.addAll(FILES)).then(() => self.skipWaiting()));
});

self.addEventListener('activate', (e) => e.waitUntil(self.clients.claim()));

self.addEventListener('fetch', (e) => {
  const url = new URL(e.request.url);
  if (e.request.method !== 'GET' || url.origin !== location.origin) return;
  e.respondWith(fetch(e.request).then((response) => {
    if (response.ok) {
      const copy = response.clone();
      caches.open(CACHE).then((c) => c.put(e.request, copy));
    }
    return response;
  }, () => caches.match(e.request, { ignoreSearch: true }).then((kept) => kept || Response.error())));
});
