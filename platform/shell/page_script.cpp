#include "page_script.hpp"

#include "base/json.hpp"
#include "bridge.hpp"
#include "events_script.hpp"
#include "page_events.hpp"
#include "web/utf8.hpp"

namespace shell {
namespace {

// Every function the script uses is taken when the script runs, before any page script, so a
// page that later replaces fetch, JSON, Promise or Response methods cannot see or change the
// calls. The object is frozen and the property can be neither written nor redefined.
constexpr std::string_view script = R"js({
  'use strict';
  const apply = Reflect.apply;
  const fetchFn = window.fetch;
  const stringify = JSON.stringify;
  const parse = JSON.parse;
  const encode = encodeURIComponent;
  const toText = String;
  const PromiseCtor = Promise;
  const then = Promise.prototype.then;
  const responseText = Response.prototype.text;
  const responseOk = Object.getOwnPropertyDescriptor(Response.prototype, 'ok').get;
  const freeze = Object.freeze;
  const define = Object.defineProperty;
  const messageOf = (error) => {
    try {
      return toText(error && error.message !== undefined ? error.message : error);
    } catch (_) {
      return 'bridge error';
    }
  };
  const invoke = function invoke(command, args) {
    return new PromiseCtor((resolve, reject) => {
      let body;
      try {
        body = stringify(args ?? {});
      } catch (error) {
        reject(messageOf(error));
        return;
      }
      const url = BRIDGE_URL + encode(toText(command));
      let pending;
      try {
        pending = apply(fetchFn, window, [url, { method: 'POST', body: body }]);
      } catch (error) {
        reject(messageOf(error));
        return;
      }
      apply(then, pending, [(response) => {
        const ok = apply(responseOk, response, []);
        apply(then, apply(responseText, response, []), [(text) => {
          let value;
          try {
            value = parse(text);
          } catch (_) {
            reject(text);
            return;
          }
          if (ok) {
            resolve(value);
          } else {
            reject(value);
          }
        }, (error) => reject(messageOf(error))]);
      }, (error) => reject(messageOf(error))]);
    });
  };
  const events = EVENTS({ apply, fetchFn, stringify, parse, responseText, responseOk, then,
                          url: BRIDGE_URL + encode(EVENTS_COMMAND) });
  define(window, PAGE_GLOBAL, {
    value: freeze({
      invoke: invoke,
      addEventListener: events.addEventListener,
      removeEventListener: events.removeEventListener,
    }),
    writable: false,
    configurable: false,
    enumerable: false,
  });
})js";

}  // namespace

std::string json_string(std::string_view text) {
    if (web::is_valid_utf8(text)) return base::json_string(text);
    return base::json_string(web::to_utf8_lossy(text));
}

std::string bridge_script(std::string_view ipc_scheme, std::string_view page_global) {
    // The two names go in as JavaScript string literals (JSON's are), whatever they hold.
    const std::string url = json_string(bridge_prefix(ipc_scheme));
    const std::string global = json_string(page_global);
    return "((BRIDGE_URL, PAGE_GLOBAL, EVENTS_COMMAND, EVENTS) => " + std::string(script) + ")(" +
           url + ", " + global + ", " + json_string(events_command) + ", " +
           std::string(events_script()) + ");\n";
}

}  // namespace shell
