// The Worker's jobs for "Make it play on…" (play_on.js): brimlet-image's writer in the compiled
// module. A classic script, as the Worker is, which worker.js takes in beside brimlet.js.
'use strict';

self.imageJobs = {
  async imageBoards(brimlet, { table }) {
    return { boards: typeof brimlet.imageBoards === 'function' ? brimlet.imageBoards(table) : [] };
  },
  async boardImage(brimlet, { table, board, prebuilt, name, stream, rate }) {
    return brimlet.boardImage(table, board, prebuilt, name, stream, rate);
  },
  async sketchFiles(brimlet, { name, stream }) {
    return brimlet.sketchFiles(name, stream);
  },
};
