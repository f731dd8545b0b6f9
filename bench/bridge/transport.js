// Injected into the demo service's pages by the bridge benchmark, in bare-bridge: the baseline.
// The same plan as invoke.js (BENCH_PLAN, set by the runner in a line before this script), each
// call a fetch in the form halmoDesktop.invoke sends (POST to halmo-ipc://localhost/<command>,
// JSON arguments, JSON answer read and parsed); bare-bridge answers each at once with the answer
// the program gave to the same call (BENCH_PLAN's answer of the command). Timed and reported as
// invoke.js does.
addEventListener("load", () => setTimeout(async () => {
  const report = (result) => fetch("/report", {
    method: "POST", body: JSON.stringify({ bench: "bridge", mode: "transport", ...result }) });
  for (const { command, args, answer } of BENCH_PLAN.commands) {
    const url = "halmo-ipc://localhost/" + encodeURIComponent(command);
    const body = JSON.stringify(args);
    const call = async () => JSON.parse(await (await fetch(url, { method: "POST", body })).text());
    try {
      const first = await call();
      if (JSON.stringify(first) !== answer) throw "the bridge answered " + JSON.stringify(first);
      // Untimed calls first, as invoke.js makes them.
      for (let i = 0; i < BENCH_PLAN.warmup; ++i) await call();
      await report({ command, phase: "start" });  // the runner reads the tree's CPU time here
      if (BENCH_PLAN.pause_ms) await new Promise((done) => setTimeout(done, BENCH_PLAN.pause_ms));
      const start = performance.now();
      for (let i = 0; i < BENCH_PLAN.calls; ++i) await call();
      const ms = performance.now() - start;
      await report({ command, phase: "end", calls: BENCH_PLAN.calls, ms,
                     per_second: BENCH_PLAN.calls / (ms / 1000), sample: answer.slice(0, 200) });
    } catch (e) {
      await report({ command, phase: "end",
                     error: String(e && e.message !== undefined ? e.message : e) });
    }
  }
}, BENCH_PLAN.start_ms));
