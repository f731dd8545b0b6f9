// The page script of the command bridge, run in JavaScriptCore with a stand-in fetch: what it
// sends, how it settles, and that a page cannot replace it or the functions it relies on.
#include <gtest/gtest.h>
#include <jsc/jsc.h>

#include <nlohmann/json.hpp>
#include <string>

#include "shell/page_script.hpp"

namespace shell {
namespace {

// A window with a fetch that records each request and answers from `answers`, as the bridge
// scheme would: a status flag and a body text per command.
constexpr const char* page_prelude = R"js(
var window = globalThis;
var calls = [];
var answers = {};
var log = [];
class Response {
  constructor(ok, text) { this._ok = ok; this._text = text; }
  get ok() { return this._ok; }
  text() { return Promise.resolve(this._text); }
}
globalThis.Response = Response;
globalThis.fetch = function (url, init) {
  calls.push({ url: url, method: init.method, body: init.body });
  const command = decodeURIComponent(url.substring('halmo-ipc://localhost/'.length));
  if (command === 'offline') return Promise.reject(new TypeError('Load failed'));
  const answer = answers[command] || { ok: true, text: 'null' };
  return Promise.resolve(new Response(answer.ok, answer.text));
};
)js";

class BridgeScript : public ::testing::Test {
protected:
    void SetUp() override {
        m_context = jsc_context_new();
        run(page_prelude);
        const std::string script = bridge_script("halmo-ipc", "halmoDesktop");
        run(script);
    }
    void TearDown() override { g_object_unref(m_context); }

    // Runs code and returns its value as JSON; the promise jobs it queues have run by then.
    nlohmann::json run(const std::string& code) {
        JSCValue* value = jsc_context_evaluate(m_context, code.c_str(), -1);
        if (JSCException* exception = jsc_context_get_exception(m_context)) {
            ADD_FAILURE() << jsc_exception_get_message(exception) << " in:\n" << code;
            jsc_context_clear_exception(m_context);
        }
        gchar* json = jsc_value_to_json(value, 0);
        g_object_unref(value);
        nlohmann::json result = json != nullptr ? nlohmann::json::parse(json) : nlohmann::json();
        g_free(json);
        return result;
    }

    JSCContext* m_context = nullptr;
};

TEST_F(BridgeScript, PostsTheArgumentsAndSettlesWithTheAnswer) {
    run(R"js(
      answers.vault_stat = { ok: true, text: '{"mtime":1,"size":2}' };
      answers.vault_read_text = { ok: false, text: '"허용되지 않는 경로예요."' };
      answers.vault_list = { ok: false, text: 'not json' };
      halmoDesktop.invoke('vault_stat', { path: 'a.md' })
        .then(v => log.push(['stat', v]), e => log.push(['stat rejected', e]));
      halmoDesktop.invoke('vault_read_text', { path: '../x' })
        .then(v => log.push(['read resolved', v]), e => log.push(['read', typeof e, e]));
      halmoDesktop.invoke('vault_list')
        .then(v => log.push(['list resolved', v]), e => log.push(['list', e]));
      halmoDesktop.invoke('offline', null)
        .then(v => log.push(['offline resolved', v]), e => log.push(['offline', typeof e, e]));
    )js");
    EXPECT_EQ(run("calls"), nlohmann::json::parse(R"([
      {"url": "halmo-ipc://localhost/vault_stat", "method": "POST", "body": "{\"path\":\"a.md\"}"},
      {"url": "halmo-ipc://localhost/vault_read_text", "method": "POST", "body": "{\"path\":\"../x\"}"},
      {"url": "halmo-ipc://localhost/vault_list", "method": "POST", "body": "{}"},
      {"url": "halmo-ipc://localhost/offline", "method": "POST", "body": "{}"}
    ])"));
    EXPECT_EQ(run("log"), nlohmann::json::parse(R"([
      ["offline", "string", "Load failed"],
      ["stat", {"mtime": 1, "size": 2}],
      ["read", "string", "허용되지 않는 경로예요."],
      ["list", "not json"]
    ])"));
}

TEST_F(BridgeScript, EncodesTheCommandNameAsOnePathSegment) {
    run("halmoDesktop.invoke('a/b c?d#e')");
    EXPECT_EQ(run("calls[0].url"), "halmo-ipc://localhost/a%2Fb%20c%3Fd%23e");
}

TEST_F(BridgeScript, RejectsArgumentsThatAreNotJson) {
    run(R"js(
      const cyclic = {}; cyclic.self = cyclic;
      halmoDesktop.invoke('vault_stat', cyclic).then(() => log.push('resolved'),
                                                     e => log.push(typeof e));
    )js");
    EXPECT_EQ(run("log"), nlohmann::json::parse(R"(["string"])"));
    EXPECT_EQ(run("calls.length"), 0);
}

// After the page has overwritten everything it can reach, calls still go out through the
// original fetch and settle through the original JSON and promise functions.
TEST_F(BridgeScript, APageCannotReplaceOrInterceptIt) {
    const auto outcome = run(R"js(
      const results = {};
      try { window.halmoDesktop = { invoke: () => 'fake' }; } catch (e) {}
      try { halmoDesktop.invoke = () => 'fake'; } catch (e) {}
      try { Object.defineProperty(window, 'halmoDesktop', { value: 1 }); results.redefined = true; }
      catch (e) { results.redefined = false; }
      try { results.deleted = delete window.halmoDesktop; } catch (e) { results.deleted = false; }
      results.frozen = Object.isFrozen(window.halmoDesktop);
      window.fetch = () => { globalThis.hijacked = true; return Promise.reject('hijacked'); };
      JSON.parse = () => { globalThis.hijacked = true; return 'hijacked'; };
      JSON.stringify = () => { globalThis.hijacked = true; return 'hijacked'; };
      Promise.prototype.then = function () { globalThis.hijacked = true; };
      Response.prototype.text = () => { globalThis.hijacked = true; return Promise.resolve('1'); };
      results;
    )js");
    EXPECT_EQ(outcome,
              nlohmann::json::parse(R"({"redefined": false, "deleted": false, "frozen": true})"));
    // Awaiting uses the engine's own promise steps, not the replaced "then".
    run(R"js(
      answers.vault_current = { ok: true, text: '"/home/me/memo"' };
      (async () => { globalThis.settled = await halmoDesktop.invoke('vault_current', { a: 1 }); })();
    )js");
    EXPECT_EQ(run("settled"), "/home/me/memo");
    EXPECT_EQ(run("calls"), nlohmann::json::parse(R"([
      {"url": "halmo-ipc://localhost/vault_current", "method": "POST", "body": "{\"a\":1}"}
    ])"));
    EXPECT_EQ(run("typeof globalThis.hijacked"), "undefined");
}

}  // namespace
}  // namespace shell
