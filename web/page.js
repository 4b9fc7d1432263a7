// The page around the game: the canvas, the browser's back and sound rules, the service worker,
// and window.tetrad, through which tests (and anyone at the console) drive the game.
"use strict";

(function () {
  const params = new URLSearchParams(location.search);
  const canvas = document.getElementById("canvas");
  const loaded = performance.now();
  let started;
  const ready = new Promise((resolve) => (started = resolve));

  window.Module = {
    canvas: canvas,
    // The backend the game signs in to: the page's own origin unless ?services= names another.
    tetradServices: params.get("services") || undefined,
    tetradSeed: params.has("seed") ? Number(params.get("seed")) : undefined,
    print: (text) => console.log(text),
    printErr: (text) => console.warn(text),
    onGameStarted: (ok) => {
      document.getElementById("loading").classList.add("gone");
      started(ok);
    },
  };

  // Browsers start sound only after a gesture: the game's audio context resumes on the first.
  function resumeSound() {
    const sdl = window.Module.SDL2;
    if (sdl && sdl.audioContext && sdl.audioContext.state === "suspended") {
      sdl.audioContext.resume();
    }
  }
  for (const kind of ["pointerdown", "touchend", "keydown"]) {
    window.addEventListener(kind, resumeSound, { capture: true, passive: true });
  }

  // The browser's back does what the screen's back button does; the page itself stays.
  history.pushState({ tetrad: true }, "");
  window.addEventListener("popstate", () => {
    history.pushState({ tetrad: true }, "");
    if (window.Module._tetrad_web_back) {
      window.Module._tetrad_web_back();
    }
  });

  // What changed in the store is written before the page goes away.
  function flush() {
    if (window.Module._tetrad_web_flush_store) {
      window.Module._tetrad_web_flush_store();
    }
  }
  window.addEventListener("pagehide", flush);
  document.addEventListener("visibilitychange", () => {
    if (document.visibilityState === "hidden") {
      flush();
    }
  });

  if ("serviceWorker" in navigator && params.get("offline") !== "never") {
    navigator.serviceWorker.register("sw.js").catch((err) => {
      console.warn("tetrad: no offline copy of the page: " + err);
    });
  }

  // The exit code of a script still waiting in real time; scripts run one after the other.
  const SCRIPT_WAITING = -1;
  let scripts = Promise.resolve();

  function call(name, ...args) {
    const M = window.Module;
    const types = args.map((a) => (typeof a === "number" ? "number" : "string"));
    return M.ccall(name, name === "tetrad_web_script_code" ? "number" : "string", types, args);
  }

  window.tetrad = {
    // Resolves once the game has started (true) or failed to (false).
    ready: ready,
    // When the page script ran, and when the game drew its first frame (ms on the page's clock).
    loadedAt: loaded,
    framesPresented: () => window.Module._tetrad_web_frames_presented(),
    // Script lines for the scripted driver: resolves with its JSON lines parsed and the exit code.
    // `until` and `autoplay` wait in real time while the page runs; the rest of the script goes on
    // after them. One script at a time: a second waits for the first.
    script: (text) => {
      const run = scripts.catch(() => {}).then(
        () =>
          new Promise((resolve) => {
            let out = call("tetrad_web_script", text);
            const settle = () => {
              const code = call("tetrad_web_script_code");
              if (code !== SCRIPT_WAITING) {
                const lines = out
                  .split("\n")
                  .filter((l) => l.length > 0)
                  .map((l) => JSON.parse(l));
                resolve({ code: code, lines: lines });
                return;
              }
              // A timer, not the frame callback: a hidden page still gets it.
              setTimeout(() => {
                out += call("tetrad_web_script_resume");
                settle();
              }, 16);
            };
            settle();
          }),
      );
      scripts = run;
      return run;
    },
    // Where the object at `path` is on the page (CSS pixels), or null when it is not shown.
    point: (path) => {
      const text = call("tetrad_web_object_point", path);
      if (!text) {
        return null;
      }
      const [x, y] = text.split(" ").map(Number);
      const box = canvas.getBoundingClientRect();
      return { x: box.left + x, y: box.top + y };
    },
    back: () => window.Module._tetrad_web_back(),
    // Resolves once the store's last change is in IndexedDB.
    stored: () =>
      new Promise((resolve) => {
        window.Module.onStoreWritten = () => {
          window.Module.onStoreWritten = null;
          resolve();
        };
        flush();
        if (!window.Module.tetradSyncing) {
          // Nothing was waiting to be written.
          window.Module.onStoreWritten = null;
          resolve();
        }
      }),
  };
})();
