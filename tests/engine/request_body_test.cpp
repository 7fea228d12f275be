// Every kind of body a page can send to the shell's schemes, by every means
// and from every place a page's code runs: the program keeps running, and
// the page keeps getting its answers.
//
// The engine's own reader of a scheme request's body ends the process for a
// body backed by blob data (a Blob, a File, a form holding one), so the shell
// reads a body only from its own bridge, which it knows by the invoke key.

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include <nlohmann/json.hpp>

#include "engine/support/bridge_tap.hpp"
#include "engine/support/harness.hpp"

namespace kelmora::test {
namespace {

using nlohmann::json;

// The cases, as a script that runs in a window, a dedicated worker and a
// service worker alike: `tryAll(means)` sends every body kind by each of
// `means` to both schemes and settles to {"<means> <kind> <scheme>": outcome}.
constexpr std::string_view kCases = R"JS(
const bodyKinds = {
  string: () => '{}',
  arrayBuffer: () => new ArrayBuffer(2),
  typedArray: () => new Uint8Array([1, 2]),
  dataView: () => new DataView(new ArrayBuffer(2)),
  emptyBlob: () => new Blob([]),
  blob: () => new Blob(['ab']),
  jsonBlob: () => new Blob(['{}'], { type: 'application/json' }),
  file: () => new File(['x'], 'f.txt'),
  emptyFile: () => new File([], 'e.bin'),
  formData: () => { const f = new FormData(); f.append('a', 'b'); return f; },
  formDataBlob: () => { const f = new FormData(); f.append('f', new Blob(['x']), 'x.txt'); return f; },
  searchParams: () => new URLSearchParams('a=b'),
  stream: () => new ReadableStream({ start(c) { c.enqueue(new Uint8Array([1])); c.close(); } }),
};
const targets = { ipc: 'ipc://localhost/plugin%3Aprobe%7Cecho', shell: 'shell://localhost/index.html' };
// Headers as the bridge sends them, with a key that is not the shell's: the
// request goes as far as a request without the key can go.
const forged = { 'Content-Type': 'application/json', 'Shell-Callback': '1', 'Shell-Error': '2',
                 'Shell-Invoke-Key': 'forged' };
const status = (r) => 'status ' + r.status;
const means = {
  fetch: (url, body) => fetch(url, { method: 'POST', body, headers: forged, duplex: 'half' }).then(status),
  bareFetch: (url, body) => fetch(url, { method: 'POST', body, duplex: 'half' }).then(status),
  putFetch: (url, body) => fetch(url, { method: 'PUT', body, headers: forged, duplex: 'half' }).then(status),
  request: (url, body) => fetch(new Request(url, { method: 'POST', body, headers: forged, duplex: 'half' })).then(status),
  xhr: (url, body) => new Promise((resolve) => {
    const x = new XMLHttpRequest();
    x.open('POST', url);
    for (const [name, value] of Object.entries(forged)) x.setRequestHeader(name, value);
    x.onload = () => resolve('status ' + x.status);
    x.onerror = () => resolve('network error');
    x.send(body);
  }),
  beacon: (url, body) => Promise.resolve(navigator.sendBeacon(url, body) ? 'queued' : 'refused'),
};
const settle = (make) => {
  let p;
  try { p = Promise.resolve(make()); } catch (e) { return Promise.resolve('threw ' + e.name); }
  return Promise.race([p.catch((e) => 'rejected ' + e.name),
                       new Promise((r) => setTimeout(() => r('pending'), 8000))]);
};
self.tryAll = async (names) => {
  const results = {};
  const jobs = [];
  for (const name of names) {
    if (name === 'xhr' && typeof XMLHttpRequest === 'undefined') continue;
    if (name === 'beacon' && !(self.navigator && navigator.sendBeacon)) continue;
    for (const [scheme, url] of Object.entries(targets)) {
      for (const [kind, make] of Object.entries(bodyKinds)) {
        jobs.push(settle(() => means[name](url, make())).then((r) => { results[name + ' ' + kind + ' ' + scheme] = r; }));
      }
    }
  }
  await Promise.all(jobs);
  return results;
};
// A form with a file, posted to each scheme into a frame of its own.
self.submitForms = () => {
  for (const url of Object.values(targets)) {
    const sink = document.createElement('iframe');
    sink.name = 'sink' + Math.random();
    document.body.appendChild(sink);
    const form = document.createElement('form');
    form.method = 'post';
    form.enctype = 'multipart/form-data';
    form.action = url;
    form.target = sink.name;
    const input = document.createElement('input');
    input.type = 'file';
    input.name = 'f';
    const files = new DataTransfer();
    files.items.add(new File(['x'], 'f.txt'));
    input.files = files.files;
    form.appendChild(input);
    document.body.appendChild(form);
    form.submit();
  }
  return 'submitted';
};
)JS";

// Messages a worker or a frame answers: "run <means,...>" runs tryAll and
// answers with its results.
constexpr std::string_view kWorker = R"JS(
importScripts('/cases.js');
const reply = (e, value) => (e.source || self).postMessage(value);
self.onmessage = async (e) => reply(e, await tryAll(e.data.split(',')));
)JS";

constexpr std::string_view kServiceWorker = R"JS(
importScripts('/cases.js');
self.addEventListener('install', () => self.skipWaiting());
self.addEventListener('activate', (e) => e.waitUntil(clients.claim()));
self.addEventListener('message', (e) => e.waitUntil(tryAll(e.data.split(',')).then((r) => e.source.postMessage(r))));
)JS";

std::string page(const std::string& body) {
  return "<!doctype html><html><head><meta charset=utf-8><title>bodies</title><script src=\"/cases.js\"></script>"
         "</head><body>" +
         body + "</body></html>";
}

void serve_cases(LoopbackServer& server) {
  server.route("/cases.js", HttpResponse{200, "text/javascript", std::string(kCases), {}});
  server.route("/worker.js", HttpResponse{200, "text/javascript", std::string(kWorker), {}});
  server.route("/sw.js", HttpResponse{200, "text/javascript", std::string(kServiceWorker), {}});
}

TEST(RequestBodies, NoBodyFromAnyPlaceEndsTheProgramOrIsReadWithoutTheKey) {
  LoopbackServer server;
  LoopbackServer other;  // another port: another origin
  serve_cases(server);
  serve_cases(other);
  other.route("/frame", HttpResponse{200,
                                     "text/html",
                                     page(R"(<script>
    addEventListener('message', async (e) => {
      const answer = e.data === 'forms' ? submitForms() : await tryAll(e.data.split(','));
      parent.postMessage(answer, '*');
    });
    parent.postMessage('ready', '*');
  </script>)"),
                                     {}});
  server.route("/", HttpResponse{200,
                                 "text/html",
                                 page(R"(<script>
    window.said = [];
    addEventListener('message', (e) => said.push(e.data));
    // Asks `target` (a worker, a frame, a service worker) and waits for its answer.
    window.ask = (target, question, from = self) => new Promise((resolve) => {
      const listen = (e) => { if (e.data !== 'ready') { from.removeEventListener('message', listen); resolve(e.data); } };
      from.addEventListener('message', listen);
      // A window takes the target origin, a worker its transfer list.
      if (from === self) target.postMessage(question, '*'); else target.postMessage(question);
    });
  </script>)") + "<iframe src=\"" + other.url("/frame") +
                                     "\"></iframe>",
                                 {}});

  auto tap = std::make_shared<WireTap>();
  auto probe = std::make_shared<Probe>();
  ShellUnderTest shell(server.url("/"), bridge_test_options(tap, probe));
  const int status = shell.run([&](ShellUnderTest& s) {
    ASSERT_TRUE(wait_until([&] { return s.eval_async_json("return said.includes('ready')") == true; }));
    const std::string all = "fetch,bareFetch,putFetch,request,xhr,beacon";
    const std::pair<const char*, std::string> places[] = {
        {"main frame", "return await tryAll('" + all + "'.split(','));"},
        {"cross-origin frame", "return await ask(frames[0], '" + all + "');"},
        {"dedicated worker", "const w = new Worker('/worker.js'); return await ask(w, '" + all + "', w);"},
        {"service worker",
         "const r = await navigator.serviceWorker.register('/sw.js');"
         "const sw = (await navigator.serviceWorker.ready).active;"
         "return await ask(sw, '" +
             all + "', navigator.serviceWorker);"},
    };
    for (const auto& [place, script] : places) {
      SCOPED_TRACE(place);
      // Said before each place, so that a crash names where it happened.
      std::fprintf(stderr, "request bodies: from the %s\n", place);
      const json results = s.eval_async_json(script, 60s);
      ASSERT_TRUE(results.is_object()) << results.dump();
      EXPECT_GE(results.size(), 13u * 2 * 4) << results.dump();
      for (const auto& [name, outcome] : results.items()) {
        SCOPED_TRACE(name);
        // Every request is answered: a wrong key with a network error, a
        // missing one with the header's message, the local scheme with its
        // page; nothing is left waiting.
        EXPECT_NE(outcome, "pending");
      }
      // Still running and answering after each place.
      EXPECT_EQ(s.eval_async_json("return 1 + 1"), 2);
    }
    std::fprintf(stderr, "request bodies: forms\n");
    EXPECT_EQ(s.eval_async_json("return submitForms()"), "submitted");
    EXPECT_EQ(s.eval_async_json("return await ask(frames[0], 'forms')"), "submitted");
    pump_for(1s);

    // The page's own calls still get their answers: bytes and JSON both ways,
    // and the refusal of a command no page may use. A Blob dressed up as an
    // ArrayBuffer goes out as JSON.
    const json answers = s.eval_async_json(R"(
      const invoke = (...a) => window.__SHELL_INTERNALS__.invoke(...a).catch((e) => 'refused: ' + e);
      const disguised = Object.setPrototypeOf(new Blob(['x']), ArrayBuffer.prototype);
      return [Array.from(new Uint8Array(await invoke('plugin:probe|echo', new Uint8Array([1, 2, 255])))),
              await invoke('plugin:probe|echo', { a: 1 }),
              typeof (await invoke('plugin:probe|echo', disguised)),
              await invoke('plugin:webview|print')];)");
    EXPECT_EQ(answers, json::parse(R"([[1, 2, 255], {"a": 1}, "object",
                                       "refused: Command plugin:webview|print not allowed by ACL"])"));

    // Only the bridge's own requests, which carry the key, had their body read.
    int with_key = 0;
    for (const auto& request : tap->requests) {
      const auto key = request->header("Shell-Invoke-Key");
      const bool own = key && *key != "forged";
      SCOPED_TRACE(request->method + " " + request->uri + " key " + key.value_or("(none)"));
      EXPECT_EQ(request->body_reads, own && request->method == "POST" ? 1 : 0);
      with_key += own ? 1 : 0;
    }
    EXPECT_EQ(with_key, 4);
    EXPECT_GT(tap->requests.size(), 100u);
    s.close_main();
  });
  EXPECT_EQ(status, 0);
}

}  // namespace
}  // namespace kelmora::test
