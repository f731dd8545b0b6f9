// Injected into the demo service's memo page by the tray benchmark: a few bridge calls a minute
// (the listing and one note), as a page that refreshes its list would make, on top of the page's
// own timers and its vault events. TRAY_CALLS_PER_MINUTE is set by the runner in a line before
// this one. It reports when it has started, and any call that fails.
addEventListener("load", () => {
  if (location.pathname !== "/home") return;
  const report = (result) => fetch("/report", {
    method: "POST", body: JSON.stringify({ bench: "tray", ...result }) });
  let calls = 0;
  setInterval(async () => {
    try {
      const notes = await window.halmoDesktop.invoke("vault_list", {});
      await window.halmoDesktop.invoke("vault_read_text", { path: "note.md" });
      calls += 2;
      if (!Array.isArray(notes)) throw "vault_list answered " + JSON.stringify(notes);
    } catch (e) {
      report({ phase: "error", error: String(e && e.message !== undefined ? e.message : e) });
    }
  }, 60000 / TRAY_CALLS_PER_MINUTE);
  setInterval(() => report({ phase: "calls", calls }), 60000);
  report({ phase: "ready" });
});
