// Injected into the demo service's pages by the bridge benchmark, in halmo-test. The runner puts
// a line before it that sets BENCH_PLAN = {calls, warmup, commands: [{command, args}]}. For each
// command in turn: BENCH_PLAN.warmup untimed calls, then BENCH_PLAN.calls sequential calls
// through window.halmoDesktop.invoke, each awaited before the next, with a report to /report
// (logged by the service as "REPORT <json>") before and after the timed loop; the first carries
// the command's answer, which the bare transport then gives to the same call. It starts a moment
// after the page's load (BENCH_PLAN.start_ms), once the page's own start-up work is over.
addEventListener("load", () => setTimeout(async () => {
  const report = (result) => fetch("/report", {
    method: "POST", body: JSON.stringify({ bench: "bridge", mode: "invoke", ...result }) });
  for (const { command, args } of BENCH_PLAN.commands) {
    try {
      // The answer must be a real result, or the benchmark would time an error path.
      const first = await window.halmoDesktop.invoke(command, args);
      if (first === null || first === undefined) throw command + " answered " + first;
      // Untimed calls first, so that the program's own start-up work and the engine's first
      // compilation of the call path are over before the loop is timed.
      for (let i = 0; i < BENCH_PLAN.warmup; ++i) await window.halmoDesktop.invoke(command, args);
      // The runner reads the tree's CPU time here, and keeps the answer for the bare transport.
      await report({ command, phase: "start", answer: JSON.stringify(first) });
      if (BENCH_PLAN.pause_ms) await new Promise((done) => setTimeout(done, BENCH_PLAN.pause_ms));
      const start = performance.now();
      for (let i = 0; i < BENCH_PLAN.calls; ++i) await window.halmoDesktop.invoke(command, args);
      const ms = performance.now() - start;
      const sample = JSON.stringify(first).slice(0, 200);
      await report({ command, phase: "end", calls: BENCH_PLAN.calls, ms,
                     per_second: BENCH_PLAN.calls / (ms / 1000), sample });
    } catch (e) {
      await report({ command, phase: "end",
                     error: String(e && e.message !== undefined ? e.message : e) });
    }
  }
}, BENCH_PLAN.start_ms));
