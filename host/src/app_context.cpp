/*
 * Assembles the application context from the embedded tables, on a helper thread with a chosen
 * stack size. build_app_context reports a missing or corrupt script as an error.
 * load_app_context_on_thread waits for that result, then either moves the finished context out or
 * ends the process with a message.
 */
#include "app_context.h"

#include <pthread.h>

#include <cerrno>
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
    // One missing script fails the whole build, so a partial list is not returned.
    if (!entry) return fail(std::string("injected script ") + name + " is missing");
    Result<std::string> source = decompress_asset(*entry);
    if (!source) return fail(source.error());
    ctx.scripts.push_back(std::move(source.value()));
  }
  return ctx;
}

namespace {

struct Job {
  const std::function<void()>* work;
};

void* run_job(void* data) {
  (*static_cast<Job*>(data)->work)();
  return nullptr;
}

}  // namespace

bool run_on_thread_with_stack(std::size_t stack_size, const std::function<void()>& work) {
  // The job points at the caller's work and lives in this frame, which holds only because the join
  // below waits for the thread.
  Job job{&work};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, stack_size);
  pthread_t thread;
  int rc = pthread_create(&thread, &attr, run_job, &job);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    // pthread_create returns its error instead of setting errno; storing it after the destroy call
    // keeps it intact for the caller's strerror.
    errno = rc;
    return false;
  }
  pthread_join(thread, nullptr);
  return true;
}

AppContext load_app_context_on_thread(AssetTable assets, AssetTable scripts, std::string dev_url) {
  std::optional<Result<AppContext>> result;
  bool started = run_on_thread_with_stack(kContextStackSize, [&] {
    // An exception leaving the thread's start function would terminate the process, so it is
    // carried back as an error.
    try {
      result.emplace(build_app_context(assets, scripts, dev_url));
    } catch (const std::exception& e) {
      result.emplace(fail(e.what()));
    }
  });
  if (!started) {
    std::fprintf(
        stderr, "velmora-agent: fatal: cannot start the thread (8 MiB stack) that builds the application context: %s\n",
        std::strerror(errno));
    std::exit(1);
  }
  if (!result || !result->ok()) {
    std::fprintf(stderr, "velmora-agent: cannot create the application context: %s\n",
                 result ? result->error().c_str() : "the building thread failed");
    std::exit(101);
  }
  return std::move(result->value());
}

}  // namespace velmora
