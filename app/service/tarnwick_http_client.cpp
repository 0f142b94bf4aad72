/*
 * Runs a blocking transfer on the transferThreads() pool and suspends the calling coroutine until
 * its result is ready, so the event loop stays free.
 */
#include "app/service/tarnwick_http_client.h"

#include <QCoroFuture>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include "app/service/tarnwick_blocking_threads.h"

namespace tarnwick::app {

QCoro::Task<std::expected<base::http::Response, base::http::Error>> TarnwickHttpClient::perform(base::http::Request request,
                                                                                                 base::http::StreamLimits limits) {
  using Result = std::expected<base::http::Response, base::http::Error>;
  // Checked before queuing, so a closed client takes up no worker thread.
  if (closed()) co_return std::unexpected(base::http::Error{base::http::ErrorKind::Aborted, "client closed"});
  if (request.caFile.empty()) request.caFile = _caFile;
  // Replaces the caller's own stop token; through this one, close() reaches transfers already
  // queued or running.
  request.stop = _stop.get_token();
  QFuture<Result> future = QtConcurrent::run(&transferThreads(), [request = std::move(request), limits]() -> Result {
    return base::http::performWithLimits(request, limits);
  });
  co_return co_await future;
}

}  // namespace tarnwick::app
