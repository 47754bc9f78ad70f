#include "app_context.h"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>

namespace velmora {

Result<AppContext> build_app_context(AssetTable assets, AssetTable scripts, std::string dev_url) {
  AppContext ctx;
  ctx.window.title = ctx.identity.product_name;
  ctx.window.entry_url = dev_url.empty() ? kEntryUrl : dev_url;
  ctx.assets = assets;
  for (const char* name : kInjectedScripts) {
    const AssetEntry* entry = find_asset(scripts, name);
    if (!entry) return fail(std::string("injected script ") + name + " is missing");
    Result<std::string> source = decompress_asset(*entry);
    if (!source) return fail(source.error());
    ctx.scripts.push_back(std::move(source.value()));
  }
  return ctx;
}

namespace {

struct Job {
  AssetTable assets, scripts;
  std::string dev_url;
  std::optional<Result<AppContext>> result;
};

void* build_job(void* data) {
  auto* job = static_cast<Job*>(data);
  try {
    job->result.emplace(build_app_context(job->assets, job->scripts, job->dev_url));
  } catch (const std::exception& e) {
    job->result.emplace(fail(e.what()));
  }
  return nullptr;
}

}  // namespace

AppContext load_app_context_on_thread(AssetTable assets, AssetTable scripts, std::string dev_url) {
  constexpr std::size_t kStackSize = 8 * 1024 * 1024;
  Job job{assets, scripts, std::move(dev_url), std::nullopt};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kStackSize);
  pthread_t thread;
  int rc = pthread_create(&thread, &attr, build_job, &job);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    std::fprintf(stderr, "velmora-agent: fatal: cannot start the thread (8 MiB stack) that builds the application context: %s\n",
                 std::strerror(rc));
    std::exit(1);
  }
  pthread_join(thread, nullptr);
  if (!job.result || !job.result->ok()) {
    std::fprintf(stderr, "velmora-agent: cannot create the application context: %s\n",
                 job.result ? job.result->error().c_str() : "the building thread failed");
    std::exit(101);
  }
  return std::move(job.result->value());
}

}  // namespace velmora
