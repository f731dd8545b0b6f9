// Injected into the demo service's pages by the memo benchmark, in every subject alike. A moment
// after the load (once the page's own start is over) it lays a text area with spell checking on
// over the page, focuses it and reports (the service logs "REPORT <json>"); the runner then types
// the English part of the memo (MEMO_TYPED) with xdotool; the page then writes the Korean part
// (MEMO_WRITTEN) a character at a time through the editor's own typing command, which checks the
// spelling as keys do (xdotool's keys for Hangul are not reliable). It reports how long after the
// focus the first key reached the page's handler (the key's own time stamp is the X server's, in
// which a stall of the UI process, which forwards the keys, would not show; the runner's delay in
// typing is the same for every subject), and when the whole memo is in the field.
addEventListener("load", () => setTimeout(() => {
  const report = (result) => fetch("/report", {
    method: "POST", body: JSON.stringify({ bench: "memo", ...result }) });
  const field = document.createElement("textarea");
  field.spellcheck = true;
  field.style.cssText = "position: fixed; inset: 0; width: 100%; height: 100%; margin: 0; " +
      "z-index: 2147483647; background: white; font-size: 20px";
  document.body.appendChild(field);
  let focusedAt = 0;
  let firstKey = true;
  field.addEventListener("keydown", (event) => {
    if (!firstKey) return;
    firstKey = false;
    report({ phase: "first_key", ms: performance.now() - focusedAt });
  });
  // The whole memo, or what arrived when the keys have stopped for two seconds (a failure).
  let quiet = 0;
  let writing = false;
  const write = async () => {
    writing = true;
    for (const character of MEMO_WRITTEN) {
      document.execCommand("insertText", false, character);
      await new Promise((done) => setTimeout(done, 30));
    }
    report({ phase: "typed", length: field.value.length });
  };
  field.addEventListener("input", () => {
    clearTimeout(quiet);
    if (writing) return;
    if (field.value === MEMO_TYPED) {
      write();
    } else {
      quiet = setTimeout(() => report({ phase: "stopped", value: field.value }), 2000);
    }
  });
  focusedAt = performance.now();
  field.focus();
  report({ phase: "focused" });
}, 3000));
