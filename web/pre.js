// Before the game starts: the browser's store (IndexedDB) mounted where the game keeps its
// settings, and read in, so the first frame already knows the player.
Module.preRun = [].concat(Module.preRun || []);
Module.preRun.push(function () {
  FS.mkdir("/data");
  FS.mount(IDBFS, {}, "/data");
  addRunDependency("tetrad-store");
  FS.syncfs(true, function (err) {
    if (err) {
      console.error("tetrad: cannot read the browser's storage: " + err);
    }
    removeRunDependency("tetrad-store");
  });
});
