// "Make it play on…": for each stream, a board of the table, and the .uf2 or .hex that plays it
// there, written by brimlet-image's own code in the Worker from the board's prebuilt player
// (images/, built with the page), with the two lines of what to do with it.

// The boards with a prebuilt player, and the table the writer reads, once.
let boardsPromise = null;

function loadBoards(ask) {
  boardsPromise ??= (async () => {
    const table = await fetch('boards.tsv').then((r) => (r.ok ? r.text() : ''), () => '');
    const { boards } = await ask({ type: 'imageBoards', table });
    return { table, boards };
  })();
  return boardsPromise;
}

// Adds the choice to `card.li` (after its actions): `ask` sends a job to the Worker, `save` hands a
// file to the user, `element` and `button` make the page's elements.
export async function addPlayOn(card, { ask, save, element, button }) {
  const { table, boards } = await loadBoards(ask);
  if (!boards.length) return;
  const box = element('div', 'play-on');
  const id = `play-on-${Math.random().toString(36).slice(2)}`;
  const label = element('label', '', 'Make it play on… ');
  label.htmlFor = id;
  const select = element('select');
  select.id = id;
  for (const b of boards) {
    const o = document.createElement('option');
    o.value = b.name;
    o.textContent = `${b.name} (${b.chip}, .${b.kind})`;
    select.append(o);
  }
  const how = element('pre', 'play-on-how mono');
  // The avrdude line is long: it wraps rather than widen a narrow page.
  how.style.whiteSpace = 'pre-wrap';
  how.style.overflowWrap = 'anywhere';
  how.hidden = true;
  // A refusal, shown as the page shows a card's errors, and only while it stands.
  let note = null;
  const refuse = (text) => {
    note = element('p', 'error', text);
    box.insertBefore(note, how);
  };
  const make = button('Make the file', async () => {
    if (note) note.remove();
    note = null;
    how.hidden = true;
    const board = boards.find((b) => b.name === select.value);
    const prebuilt = await fetch(`images/${board.prebuilt}`).then((r) => (r.ok ? r.arrayBuffer() : null), () => null);
    if (!prebuilt) {
      refuse(`No prebuilt player for the ${board.name} came with this page.`);
      return;
    }
    const result = await ask({
      type: 'boardImage', table, board: board.name, prebuilt: new Uint8Array(prebuilt),
      name: card.name, stream: card.stream.slice(), rate: card.playRate || 0,
    });
    if (result.error) {
      refuse(result.error);
      return;
    }
    card.boardImage = { name: result.name, bytes: result.file };
    save(result.name, result.file);
    how.textContent = result.instructions;
    how.hidden = false;
  });
  // For an Arduino sketch with the BrimletPlayer library: NAME.h and NAME.S, brimlet-image
  // --sketch's bytes.
  const sketch = button('Sketch files (.h, .S)', async () => {
    if (note) note.remove();
    note = null;
    const result = await ask({ type: 'sketchFiles', name: card.name, stream: card.stream.slice() });
    if (result.error) {
      refuse(result.error);
      return;
    }
    card.sketchFiles = { [result.header]: result.headerFile, [result.assembly]: result.assemblyFile };
    save(result.assembly, result.assemblyFile);
    save(result.header, result.headerFile);
  });
  box.append(label, select, make, sketch, how);
  card.li.append(box);
}
