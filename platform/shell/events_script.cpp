#include "events_script.hpp"

namespace shell {
namespace {

// While a frame has listeners it asks for events twice a second (see page_events.hpp for why no
// request is kept open); each answer moves its position on. A refusal (a frame the access policy
// does not admit) ends the requests until a listener is added again. Listeners run in the order
// added, each with the event's detail; one that throws is reported as an uncaught error and does
// not keep the others from running. Like the rest of the page script, it uses only what it took
// before the page's own scripts ran.
constexpr std::string_view script = R"js((taken) => {
  'use strict';
  const { apply, fetchFn, stringify, parse, responseText, responseOk, then, url } = taken;
  const setTimer = window.setTimeout;
  const toText = String;
  const listeners = Object.create(null);
  // How long a change may wait before the page hears of it, besides the watch's own gathering.
  const intervalMs = 500;
  let cursor = null;
  let running = false;
  const wantedNames = () => {
    const names = [];
    for (const name in listeners) {
      if (listeners[name].length > 0) names[names.length] = name;
    }
    return names;
  };
  const deliver = (name, detail) => {
    const list = listeners[name];
    if (list === undefined) return;
    const copy = [];
    for (let i = 0; i < list.length; i++) copy[i] = list[i];
    for (let i = 0; i < copy.length; i++) {
      try {
        apply(copy[i], window, [detail]);
      } catch (error) {
        apply(setTimer, window, [() => { throw error; }, 0]);
      }
    }
  };
  const poll = () => {
    const names = wantedNames();
    if (names.length === 0) {
      running = false;
      cursor = null;
      return;
    }
    running = true;
    const next = () => apply(setTimer, window, [poll, intervalMs]);
    let pending;
    try {
      pending = apply(fetchFn, window, [url, {
        method: 'POST', body: stringify({ after: cursor, names: names }) }]);
    } catch (_) {
      running = false;
      return;
    }
    apply(then, pending, [(response) => {
      const ok = apply(responseOk, response, []);
      apply(then, apply(responseText, response, []), [(text) => {
        if (!ok) {
          running = false;
          return;
        }
        let answer;
        try {
          answer = parse(text);
        } catch (_) {
          next();
          return;
        }
        cursor = answer.next;
        const events = answer.events;
        for (let i = 0; i < events.length; i++) deliver(events[i].name, events[i].detail);
        next();
      }, next]);
    }, next]);
  };
  const addEventListener = function addEventListener(type, listener) {
    if (typeof listener !== 'function') return;
    const name = toText(type);
    let list = listeners[name];
    if (list === undefined) {
      list = [];
      listeners[name] = list;
    }
    for (let i = 0; i < list.length; i++) {
      if (list[i] === listener) return;
    }
    list[list.length] = listener;
    if (!running) poll();
  };
  const removeEventListener = function removeEventListener(type, listener) {
    const list = listeners[toText(type)];
    if (list === undefined) return;
    for (let i = 0; i < list.length; i++) {
      if (list[i] !== listener) continue;
      for (let j = i; j + 1 < list.length; j++) list[j] = list[j + 1];
      list.length = list.length - 1;
      return;
    }
  };
  return { addEventListener, removeEventListener };
})js";

}  // namespace

std::string_view events_script() {
    return script;
}

}  // namespace shell
