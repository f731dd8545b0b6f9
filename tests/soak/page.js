// The page half of the soak run: scripts/soak has the demo service add this to every page it
// serves, with SOAK_SEED and SOAK_PAUSE_MS filled in. In a window of the program (where
// window.halmoDesktop exists) it calls the vault commands in a random mix for as long as the page
// lives, and checks every answer against a model of the files it has written. Its reports go to
// the service's log, where the driver reads them:
//
//   SOAK-START <tag> <href>         once per page load
//   SOAK-COUNTS {"command": n, ...} calls answered as expected since the last counts report
//   SOAK-FAIL <tag> <what>          an answer that the model did not expect
//
// Every page works in a folder of its own, soak/<tag>/, so that the main window and the quick
// window never touch each other's files; the driver removes the folder of a page that a link
// navigated away.
(() => {
  if (!window.halmoDesktop || location.pathname !== '/home') return;
  const seed = SOAK_SEED;
  const pause_ms = SOAK_PAUSE_MS;

  const report = (text) =>
    fetch('/report', {method: 'POST', body: String(text), keepalive: true}).catch(() => {});
  const sleep = (ms) => new Promise((done) => setTimeout(done, ms));
  const invoke = (command, args) => window.halmoDesktop.invoke(command, args);
  // Resolves to {value} or {error}, so that an expected failure can be checked like a value.
  // When a link navigates the window, WebKit cancels the calls that are under way, and they fail
  // with the fetch layer's "Load failed" while the old page runs on for a moment; such a failure
  // is held back for five seconds and counts only if the page is still there by then.
  const outcome = async (command, args) => {
    const result = await invoke(command, args).then((value) => ({value}),
                                                    (error) => ({error: String(error)}));
    if (result.error === 'Load failed') await sleep(5000);
    return result;
  };

  // mulberry32: small, seedable and good enough to pick operations and contents.
  const load_number = Number(localStorage.getItem('soak-loads') || 0) + 1;
  localStorage.setItem('soak-loads', String(load_number));
  let state = (seed * 2654435761 + load_number * 40503) >>> 0;
  const random = () => {
    state = (state + 0x6d2b79f5) >>> 0;
    let t = state;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
  const below = (n) => Math.floor(random() * n);
  const pick = (list) => list[below(list.length)];

  const tag = 'p' + load_number + '-' + Math.floor(random() * 1e9).toString(36);
  const folder = 'soak/' + tag;
  const names = ['메모', 'note', '할 일', 'a.b', '.hidden', '모음/안쪽', 'x/y/z'];
  const pieces = ['가', '나다', '할모 ', 'memo ', '\n', '\r\n', '😀', 'é', ' ', '#', '\t', '- [ ] '];

  const encoder = new TextEncoder();
  const strict = new TextDecoder('utf-8', {fatal: true});
  const base64 = (bytes) => {
    let binary = '';
    for (let i = 0; i < bytes.length; i += 0x8000)
      binary += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
    return btoa(binary);
  };
  const random_text = () => {
    const parts = [];
    for (let n = below(5) === 0 ? 0 : 1 + below(400); n > 0; --n) parts.push(pick(pieces));
    return parts.join('');
  };
  const random_bytes = () => {
    const bytes = new Uint8Array(below(4) === 0 ? below(4) : below(6000));
    // Half of the byte files are valid UTF-8 text, so that vault_read_text of them succeeds.
    if (below(2) === 0) return encoder.encode(random_text());
    for (let i = 0; i < bytes.length; ++i) bytes[i] = below(256);
    return bytes;
  };

  // The model: path -> the bytes that the vault must hold there.
  const files = new Map();
  let counts = {};
  let failed = 0;
  const ok = (command) => {
    counts[command] = (counts[command] || 0) + 1;
  };
  const fail = (command, args, what, got) => {
    ++failed;
    const shown = {...args};
    if (shown.text !== undefined) shown.text = shown.text.length + ' chars';
    if (shown.data !== undefined) shown.data = shown.data.length + ' symbols';
    report('SOAK-FAIL ' + tag + ' ' + command + ' ' + JSON.stringify(shown) + ': ' + what +
           ', got ' + JSON.stringify(got).slice(0, 300));
  };
  const expect_value = (command, args, result, check) => {
    if ('error' in result) return fail(command, args, 'unexpected error', result);
    const problem = check(result.value);
    if (problem) return fail(command, args, problem, result);
    ok(command);
  };
  // vault_list names Markdown files only, and passes over hidden names and what is under them.
  const listed = (path) => path.endsWith('.md') && !path.split('/').some((n) => n.startsWith('.'));

  const new_path = (extension) =>
    folder + '/' + pick(names) + '-' + below(1000) + extension;
  const known = () => [...files.keys()];

  const steps = {
    async write_text() {
      const path = files.size && below(3) === 0 ? pick(known()) : new_path('.md');
      const text = random_text();
      const args = {path, text};
      const bytes = encoder.encode(text);
      expect_value('vault_write_text', args, await outcome('vault_write_text', args), (stat) =>
        !stat || stat.size !== bytes.length ? 'size is not ' + bytes.length
        : !Number.isInteger(stat.mtime) || stat.mtime <= 0 ? 'no modification time' : '');
      files.set(path, bytes);
    },
    async write_bytes() {
      const path = files.size && below(3) === 0 ? pick(known()) : new_path('.bin');
      const bytes = random_bytes();
      const args = {path, data: base64(bytes)};
      expect_value('vault_write_bytes', args, await outcome('vault_write_bytes', args),
                   (value) => value === null ? '' : 'answer is not null');
      files.set(path, bytes);
    },
    async read_text() {
      if (!files.size) return;
      const path = pick(known());
      const bytes = files.get(path);
      let text = null;
      try {
        text = strict.decode(bytes);
      } catch (_) {
        // Not UTF-8: the command must refuse it with the reader's own text.
      }
      const args = {path};
      const result = await outcome('vault_read_text', args);
      if (text === null) {
        if (result.error === 'stream did not contain valid UTF-8') ok('vault_read_text');
        else fail('vault_read_text', args, 'expected the invalid UTF-8 error', result);
      } else {
        expect_value('vault_read_text', args, result,
                     (value) => value === text ? '' : 'text differs from what was written');
      }
    },
    async read_bytes() {
      if (!files.size) return;
      const path = pick(known());
      const args = {path};
      expect_value('vault_read_bytes', args, await outcome('vault_read_bytes', args),
                   (value) => value === base64(files.get(path)) ? '' : 'bytes differ');
    },
    async stat() {
      // A removed or never written path answers null; a known one its size.
      const path = files.size && below(4) !== 0 ? pick(known()) : new_path('.md');
      const args = {path};
      const bytes = files.get(path);
      expect_value('vault_stat', args, await outcome('vault_stat', args), (stat) =>
        bytes === undefined ? (stat === null ? '' : 'a missing file has a stat')
        : !stat || stat.size !== bytes.length ? 'size is not ' + bytes.length : '');
    },
    async read_missing() {
      const path = new_path('.md');
      if (files.has(path)) return;
      const args = {path};
      const result = await outcome('vault_read_text', args);
      if ('error' in result && /\(os error 2\)$/.test(result.error)) ok('vault_read_text');
      else fail('vault_read_text', args, 'a missing file must fail with os error 2', result);
    },
    async list() {
      const result = await outcome('vault_list', {});
      expect_value('vault_list', {}, result, (entries) => {
        if (!Array.isArray(entries)) return 'not an array';
        const mine = new Map();
        for (const entry of entries) {
          if (entry.path.startsWith(folder + '/')) mine.set(entry.path, entry.size);
        }
        for (const [path, bytes] of files) {
          if (!listed(path)) continue;
          if (mine.get(path) !== bytes.length) return 'missing or wrong size: ' + path;
          mine.delete(path);
        }
        if (mine.size) return 'lists files that are not there: ' + [...mine.keys()].join(', ');
        if (entries.some((e) => !listed(e.path))) return 'lists a hidden file or one that is not .md';
        return '';
      });
    },
    async remove() {
      if (!files.size) return;
      const path = pick(known());
      const args = {path};
      expect_value('vault_remove', args, await outcome('vault_remove', args),
                   (value) => value === null ? '' : 'answer is not null');
      files.delete(path);
    },
  };
  // Writes outweigh removes a little, so the page holds a handful of files most of the time.
  const mix = [
    ['write_text', 4], ['write_bytes', 3], ['read_text', 4], ['read_bytes', 3],
    ['stat', 3], ['read_missing', 1], ['list', 2], ['remove', 3],
  ];
  const total_weight = mix.reduce((sum, [, w]) => sum + w, 0);
  const next_step = () => {
    if (files.size > 12) return 'remove';
    let r = below(total_weight);
    for (const [name, weight] of mix) {
      if ((r -= weight) < 0) return name;
    }
    return 'stat';
  };

  const flush = () => {
    if (Object.keys(counts).length) report('SOAK-COUNTS ' + JSON.stringify(counts));
    counts = {};
  };

  (async () => {
    report('SOAK-START ' + tag + ' ' + location.href);
    let last_flush = Date.now();
    while (failed < 20) {
      await steps[next_step()]();
      if (Date.now() - last_flush > 2000) {
        flush();
        last_flush = Date.now();
      }
      if (pause_ms) await sleep(below(pause_ms * 2));
    }
    flush();
    report('SOAK-FAIL ' + tag + ' stopped after 20 failures');
  })();
  addEventListener('pagehide', flush);
})();
