// In-process timings of the paths every page request and every local page
// load goes through: turning an HTTP-like request into an invoke request,
// building the reply, the local content lookup with its Brotli
// decompression, the classification of a request's origin, and the reading
// of the kept notification answers a web view's start pays for.
#include <benchmark/benchmark.h>
#include <brotli/encode.h>
#include <glib.h>
#include <glib/gstdio.h>

#include <memory>
#include <optional>
#include <string>

#include "bridge/authority.hpp"
#include "bridge/transport.hpp"
#include "content/local_content.hpp"
#include "shell/notifications.hpp"
#include "support/url.hpp"

namespace {

using namespace kelmora;

const bridge::InvokeKey& run_key() {
  static const bridge::InvokeKey key = std::move(*bridge::InvokeKey::generate());
  return key;
}

// Answers like the dispatch when no grant applies, or keeps nothing.
class Sink : public bridge::RequestSink {
 public:
  explicit Sink(bool answer) : m_answer(answer) {}
  void dispatch(const bridge::PageRef&, bridge::InvokeRequest request, bridge::Responder responder) override {
    if (m_answer)
      responder.respond(bridge::InvokeResponse::error_message("Command " + request.cmd + " not allowed by ACL"));
    benchmark::DoNotOptimize(request);
  }

 private:
  bool m_answer;
};

// Holds the request's body as the engine would (the shell reads it through
// the responder) and drops the answer. Used again for every request.
class DiscardingResponder : public platform::SchemeResponder {
 public:
  explicit DiscardingResponder(std::string body = {}) : m_body(std::move(body)) {}
  void respond(platform::SchemeResponse response) override { benchmark::DoNotOptimize(response); }
  std::optional<std::string> read_body(std::size_t limit) override {
    if (m_body.size() > limit) return std::nullopt;
    return m_body;
  }

 private:
  std::string m_body;
};

// What the page bridge sends for window.print() from a remote page.
platform::SchemeRequest print_request() {
  platform::SchemeRequest request;
  request.method = "POST";
  request.uri = "ipc://localhost/plugin%3Awebview%7Cprint";
  request.headers = {{"Accept", "*/*"},
                     {"Content-Type", "application/json"},
                     {"Origin", "https://drevanta.com"},
                     {"Referer", "https://drevanta.com/kelmora/"},
                     {"Shell-Callback", "3735928559"},
                     {"Shell-Error", "4027435774"},
                     {"Shell-Invoke-Key", run_key().text()},
                     {"User-Agent", "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15 (KHTML, like Gecko)"}};
  return request;
}

// Request in, invoke request built and its key checked; no reply.
void BM_SchemeRequestToInvoke(benchmark::State& state) {
  Sink sink(false);
  bridge::IpcSchemeHandler handler(
      run_key(), {"main", "main"}, [] { return true; }, sink);
  const std::string body = state.range(0) ? "{\"data\":\"" + std::string(state.range(0), 'x') + "\"}" : "{}";
  auto responder = std::make_shared<DiscardingResponder>(body);
  for (auto _ : state) handler.handle(print_request(), responder);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(body.size()));
}
// The largest: a body of exactly the 1 MiB a request may carry.
BENCHMARK(BM_SchemeRequestToInvoke)->Arg(0)->Arg(1024)->Arg((1 << 20) - 11);

// The whole scheme round inside the shell: request, refusal, HTTP reply.
void BM_SchemeRequestAndReply(benchmark::State& state) {
  Sink sink(true);
  bridge::IpcSchemeHandler handler(
      run_key(), {"main", "main"}, [] { return true; }, sink);
  auto responder = std::make_shared<DiscardingResponder>("{}");
  for (auto _ : state) handler.handle(print_request(), responder);
}
BENCHMARK(BM_SchemeRequestAndReply);

// The message channel: JSON text in, request built, refusal script out.
void BM_MessageRequestAndReply(benchmark::State& state) {
  Sink sink(true);
  bridge::IpcMessageHandler handler(
      run_key(), {"main", "main"}, [] { return true; }, sink);
  const bridge::IpcMessageHandler::Evaluate reply = [](std::string script) { benchmark::DoNotOptimize(script); };
  const std::string text =
      "{\"cmd\":\"plugin:webview|print\",\"callback\":3735928559,\"error\":4027435774,"
      "\"payload\":{},\"options\":null,\"__SHELL_INVOKE_KEY__\":\"" +
      run_key().text() + "\"}";
  for (auto _ : state) handler.handle(text, "https://drevanta.com/kelmora/", reply);
}
BENCHMARK(BM_MessageRequestAndReply);

// Reply scripts: the refusal, and JSON replies around and far above the size
// where they go through JSON.parse.
void BM_CallbackScript(benchmark::State& state) {
  const auto size = static_cast<std::size_t>(state.range(0));
  const bridge::InvokeResponse response =
      size == 0 ? bridge::InvokeResponse::error_message("Command plugin:webview|print not allowed by ACL")
                : bridge::InvokeResponse::json("[\"" + std::string(size, 'y') + "\"]");
  for (auto _ : state) benchmark::DoNotOptimize(bridge::callback_script(1, 2, response));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(response.payload.size()));
}
BENCHMARK(BM_CallbackScript)->Arg(0)->Arg(10 * 1024)->Arg(1 << 20);

// A raw reply of bytes turned into a script (a JSON array of byte values).
void BM_CallbackScriptRaw(benchmark::State& state) {
  const auto response = bridge::InvokeResponse::raw(std::string(static_cast<std::size_t>(state.range(0)), '\x7f'));
  for (auto _ : state) benchmark::DoNotOptimize(bridge::callback_script(1, 2, response));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_CallbackScriptRaw)->Arg(1024)->Arg(1 << 20);

support::WorkerPool& pool() {
  static support::WorkerPool workers(1);
  return workers;
}

// The local page as the scheme serves it: path, fallbacks, decompression,
// content type and headers.
void BM_LocalContentRespond(benchmark::State& state, const char* uri) {
  static const config::SecuritySettings security;
  const content::LocalContentHandler handler(content::embedded_assets(), security, "https://drevanta.com", pool());
  for (auto _ : state) benchmark::DoNotOptimize(handler.respond(uri));
}
BENCHMARK_CAPTURE(BM_LocalContentRespond, index, "shell://localhost/index.html");
BENCHMARK_CAPTURE(BM_LocalContentRespond, root, "shell://localhost/");
BENCHMARK_CAPTURE(BM_LocalContentRespond, fallback, "shell://localhost/app/%69mage.js?v=1");

// One local content request as the program answers it, measured in wall
// time: the main thread hands the request to a worker, the worker builds the
// response and hands it back through the main loop (a high-priority idle
// source), where the main thread, asleep in the loop meanwhile, takes it.
// The two hand-overs are what a request costs beyond the response itself.
void BM_LocalContentHandOver(benchmark::State& state) {
  static const config::SecuritySettings security;
  const content::LocalContentHandler handler(content::embedded_assets(), security, "https://drevanta.com", pool());
  GMainContext* loop = g_main_context_default();
  struct Answer {
    bool done = false;
    platform::SchemeResponse response;
  };
  for (auto _ : state) {
    auto answer = std::make_shared<Answer>();
    pool().post([&handler, answer] {
      auto* handed = new std::shared_ptr<Answer>(answer);
      (*handed)->response = handler.respond("shell://localhost/");
      g_idle_add_full(
          G_PRIORITY_HIGH,
          [](gpointer data) -> gboolean {
            (*static_cast<std::shared_ptr<Answer>*>(data))->done = true;
            return G_SOURCE_REMOVE;
          },
          handed, [](gpointer data) { delete static_cast<std::shared_ptr<Answer>*>(data); });
    });
    while (!answer->done) g_main_context_iteration(loop, TRUE);
    benchmark::DoNotOptimize(answer->response);
  }
}
BENCHMARK(BM_LocalContentHandOver)->UseRealTime();

std::string brotli(std::string_view plain) {
  std::size_t size = BrotliEncoderMaxCompressedSize(plain.size()) + 16;
  std::string out(size, '\0');
  BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT, plain.size(),
                        reinterpret_cast<const std::uint8_t*>(plain.data()), &size,
                        reinterpret_cast<std::uint8_t*>(out.data()));
  out.resize(size);
  return out;
}

// Brotli decompression alone: the embedded page, and a 1 MB script-like
// text for scale.
void BM_BrotliDecompress(benchmark::State& state) {
  std::string plain;
  if (state.range(0) == 0) {
    plain = *content::embedded_assets().get("/index.html");
  } else {
    for (int i = 0; plain.size() < static_cast<std::size_t>(state.range(0)); ++i)
      plain += "function f" + std::to_string(i) + "(a, b) { return a * " + std::to_string(i % 97) + " + b; }\n";
  }
  const std::string compressed = brotli(plain);
  for (auto _ : state) benchmark::DoNotOptimize(content::brotli_decompress(compressed));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(plain.size()));
}
BENCHMARK(BM_BrotliDecompress)->Arg(0)->Arg(1 << 20);

// Origin classification of an already parsed request address.
void BM_ClassifyOrigin(benchmark::State& state, const char* address) {
  const auto parsed = url::parse(address);
  for (auto _ : state) benchmark::DoNotOptimize(bridge::classify_origin(*parsed));
}
BENCHMARK_CAPTURE(BM_ClassifyOrigin, remote, "https://drevanta.com");
BENCHMARK_CAPTURE(BM_ClassifyOrigin, local, "shell://localhost");

// Parsing the Origin header value, which every scheme request pays for.
void BM_ParseOrigin(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(url::parse("https://drevanta.com"));
}
BENCHMARK(BM_ParseOrigin);

// What a web view's start pays for the kept notification answers: reading
// the answers file of its website data folder (ten sites) and turning it
// into the lists handed to the engine.
void BM_NotificationAnswersAtStart(benchmark::State& state) {
  gchar* folder = g_dir_make_tmp("kelmora-bench-XXXXXX", nullptr);
  std::string origins;
  for (int i = 0; i < 10; ++i)
    origins += std::string(i ? ", " : "") + "\"https://site" + std::to_string(i) + ".example\": \"" +
               (i % 2 ? "deny" : "allow") + "\"";
  const std::string path = std::string(folder) + "/" + std::string(shell::notifications::PermissionStore::kFileName);
  const std::string text =
      R"({"kind": "kelmora notification permissions", "version": 1, "origins": {)" + origins + "}}";
  g_file_set_contents(path.c_str(), text.c_str(), static_cast<gssize>(text.size()), nullptr);
  for (auto _ : state) {
    shell::notifications::PermissionStore store(std::string(folder), "bench");
    benchmark::DoNotOptimize(store.permissions());
  }
  g_remove(path.c_str());
  g_rmdir(folder);
  g_free(folder);
}
BENCHMARK(BM_NotificationAnswersAtStart);

}  // namespace
