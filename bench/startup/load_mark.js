// Injected into the demo service's pages by the start-up benchmark. Chromium has no load hook of
// ours, so this line on its console (logged to standard error with --enable-logging=stderr)
// marks the end of its first page load: it is written in the task after the window's load event,
// the point where WebKit reports a finished load. The WebKit programs print their own line and
// ignore this one.
addEventListener("load", () => setTimeout(() => console.log("halmo-bench loaded " + location.href)));
