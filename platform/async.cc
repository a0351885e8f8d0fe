/*
 * Moves callables between the GLib main loop and thread pools. postToMain boxes a function in an
 * idle source that runs it once and then deletes it. A pooled job runs its work on a worker, then
 * returns to the main loop through an idle source, where either finish runs or the caught
 * exception is printed.
 */
#include "platform/async.h"

#include <cstdio>

#include <glib.h>

namespace vandrel::async {
namespace {

gboolean runPosted(gpointer data) {
  (*static_cast<std::function<void()>*>(data))();
  return G_SOURCE_REMOVE;
}

void deletePosted(gpointer data) { delete static_cast<std::function<void()>*>(data); }

gboolean finishJob(gpointer data) {
  auto* job = static_cast<detail::Job*>(data);
  if (!job->thrown) {
    job->finish();
    return G_SOURCE_REMOVE;
  }
  try {
    std::rethrow_exception(job->thrown);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "vandrel: background work failed: %s\n", e.what());
  } catch (...) {
    std::fprintf(stderr, "vandrel: background work failed\n");
  }
  return G_SOURCE_REMOVE;
}

void deleteJob(gpointer data) { delete static_cast<detail::Job*>(data); }

void runJob(gpointer data, gpointer) {
  auto* job = static_cast<detail::Job*>(data);
  try {
    job->work();
  } catch (...) {
    job->thrown = std::current_exception();
  }
  // The idle source's destroy notify deletes the job, so it is freed on the main loop whether or
  // not finish ran.
  g_idle_add_full(G_PRIORITY_DEFAULT, finishJob, job, deleteJob);
}

}  // namespace

void postToMain(std::function<void()> fn) {
  g_idle_add_full(G_PRIORITY_DEFAULT, runPosted, new std::function<void()>(std::move(fn)), deletePosted);
}

namespace detail {

void submit(GThreadPool* pool, std::unique_ptr<Job> job) {
  g_thread_pool_push(pool, job.release(), nullptr);
}

GThreadPool* sharedPool() {
  // Blocking file walks, large reads and writes and CUPS calls run here; a
  // handful of threads keeps a slow call from holding up the others.
  static GThreadPool* pool = g_thread_pool_new(runJob, nullptr, 8, FALSE, nullptr);
  return pool;
}

}  // namespace detail

SerialQueue::SerialQueue() : pool_(g_thread_pool_new(runJob, nullptr, 1, FALSE, nullptr)) {}

// FALSE still lets queued jobs run, and TRUE blocks until the worker has finished them.
SerialQueue::~SerialQueue() { g_thread_pool_free(pool_, FALSE, TRUE); }

}  // namespace vandrel::async
