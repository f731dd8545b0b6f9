// Injected into the demo service's pages by the bridge benchmark, in halmo-test: 10,000
// sequential vault_stat calls through window.halmoDesktop.invoke, each awaited before the next,
// with a report to /report (logged by the service as "REPORT <json>") before and after the loop.
// It starts a moment after the page's load so that the page's own first calls are done.
addEventListener("load", () => setTimeout(async () => {
  const calls = 10000;
  const args = { path: "note.md" };
  const report = (result) => fetch("/report", {
    method: "POST", body: JSON.stringify({ bench: "bridge", mode: "invoke", ...result }) });
  try {
    // The answer must be a real stat object, or the benchmark would time an error path.
    const first = await window.halmoDesktop.invoke("vault_stat", args);
    if (!first || typeof first !== "object") throw "vault_stat answered " + JSON.stringify(first);
    await report({ phase: "start" });  // the runner reads the tree's CPU time here
    const start = performance.now();
    for (let i = 0; i < calls; ++i) await window.halmoDesktop.invoke("vault_stat", args);
    const ms = performance.now() - start;
    await report({ phase: "end", calls, ms, per_second: calls / (ms / 1000), sample: first });
  } catch (e) {
    await report({ phase: "end", error: String(e && e.message !== undefined ? e.message : e) });
  }
}, 500));
