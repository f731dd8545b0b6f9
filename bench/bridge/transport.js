// Injected into the demo service's pages by the bridge benchmark, in bare-bridge: the baseline.
// 10,000 sequential fetches to the bridge scheme in the same form as halmoDesktop.invoke sends
// them (POST to halmo-ipc://localhost/<command>, JSON arguments, JSON answer read and parsed);
// bare-bridge answers each at once with null. Timed and reported as invoke.js does.
addEventListener("load", () => setTimeout(async () => {
  const calls = 10000;
  const url = "halmo-ipc://localhost/vault_stat";
  const body = JSON.stringify({ path: "note.md" });
  const call = async () => JSON.parse(await (await fetch(url, { method: "POST", body })).text());
  const report = (result) => fetch("/report", {
    method: "POST", body: JSON.stringify({ bench: "bridge", mode: "transport", ...result }) });
  try {
    const first = await call();
    if (first !== null) throw "the bridge answered " + JSON.stringify(first);
    await report({ phase: "start" });  // the runner reads the tree's CPU time here
    const start = performance.now();
    for (let i = 0; i < calls; ++i) await call();
    const ms = performance.now() - start;
    await report({ phase: "end", calls, ms, per_second: calls / (ms / 1000), sample: first });
  } catch (e) {
    await report({ phase: "end", error: String(e && e.message !== undefined ? e.message : e) });
  }
}, 500));
