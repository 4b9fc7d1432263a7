// Keeps the page so that it starts without a network: the local modes need nothing else. The
// cache is this build's (the name carries its digest); the API is never cached.
"use strict";

const CACHE = "tetrad-@BUILD@";
const FILES = [
  "./",
  "index.html",
  "page.js",
  "page.css",
  "tetrad.js",
  "tetrad.wasm",
  "tetrad.data",
  "manifest.webmanifest",
  "icon-192.png",
  "icon-512.png",
];

self.addEventListener("install", (event) => {
  event.waitUntil(
    caches
      .open(CACHE)
      .then((cache) => cache.addAll(FILES))
      .then(() => self.skipWaiting()),
  );
});

self.addEventListener("activate", (event) => {
  event.waitUntil(
    caches
      .keys()
      .then((names) =>
        Promise.all(names.filter((n) => n.startsWith("tetrad-") && n !== CACHE).map((n) => caches.delete(n))),
      )
      .then(() => self.clients.claim()),
  );
});

self.addEventListener("fetch", (event) => {
  const request = event.request;
  const url = new URL(request.url);
  if (request.method !== "GET" || url.origin !== self.location.origin || url.pathname.includes("/v1/")) {
    return;  // the API and everything else go to the network as they are
  }
  // The page's own files: the kept copy, else the network. A navigation takes the kept page
  // whatever its query.
  const key = request.mode === "navigate" ? "./" : request;
  event.respondWith(
    caches.open(CACHE).then((cache) =>
      cache.match(key, { ignoreSearch: request.mode === "navigate" }).then((hit) => hit || fetch(request)),
    ),
  );
});
