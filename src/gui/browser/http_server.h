#pragma once

#include <asio/awaitable.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "core/base/result.h"
#include "gui/browser/event_stream.h"
#include "gui/browser/http_request.h"

// The browser shell's HTTP/1.1 server on 127.0.0.1. One thread serves every connection without
// blocking, so connections that send slowly, idle ones and open event streams hold no thread
// and cannot keep a call from being answered. What a client may send is bounded: the request
// line, the header block and the number of fields, a deadline for the head and an idle
// connection, and bodies, which are read only for requests the screen lets through. So are the
// connections: they take the descriptors the process may open but a reserve, and when they run
// short the one that has waited longest without a complete request is closed, so that idle
// connections cannot keep a new one from being accepted.
namespace tarnwick::gui::browser {

using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

struct HttpResponse {
  int status = 200;
  std::string content_type = "application/json";
  std::string body;
  HttpHeaders headers;
  // An event stream: the body is the subscriber's frames, written as they come until it closes;
  // `ended` runs once the stream is over.
  std::shared_ptr<EventStreams::Subscriber> events;
  std::function<void()> ended;
};

// An answer whose body is `text` as a JSON string: the form of every refusal and error.
HttpResponse text_answer(int status, std::string_view text);

// Takes an answer from any thread, once.
using Respond = std::function<void(HttpResponse)>;

struct HttpHandlers {
  // Judges a request whose head has arrived. An answer refuses it: it is sent, the connection
  // closes and the body is never read.
  std::function<std::optional<HttpResponse>(const HttpRequest& request)> screen;
  // Answers an admitted request, body read. Runs on the serving thread, so it must not block.
  std::function<void(HttpRequest request, Respond respond)> handle;
  // Sent with every answer, the server's own refusals included.
  HttpHeaders common_headers;
};

class HttpServer {
 public:
  // Listens on 127.0.0.1 (`port`, or a free one when none is given); connections wait in the
  // queue until `serve`.
  static core::TextResult<std::unique_ptr<HttpServer>> listen(std::optional<std::uint16_t> port);
  // Starts serving with these handlers, once.
  void serve(HttpHandlers handlers);
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  std::uint16_t port() const { return port_; }

  // Stops accepting, gives the requests in progress a few seconds to be answered (one whose
  // handler has not answered by then gets 503), then closes every connection.
  void stop();

  class Connection;
  class Relay;

 private:
  HttpServer();

  asio::awaitable<void> accept_loop();
  // Closes the connection that has waited longest without a request being answered; false when
  // every connection is answering one or streaming.
  bool close_oldest_waiting();
  asio::awaitable<void> serve(std::shared_ptr<Connection> connection);
  // The handler's answer, or 503 once a stop has given up waiting for it.
  asio::awaitable<HttpResponse> answer(HttpRequest request);
  asio::awaitable<bool> write_response(Connection& connection, const HttpResponse& response, bool head_only,
                                       bool closing);
  asio::awaitable<void> stream_events(Connection& connection, const HttpResponse& response);

  HttpHandlers handlers_;
  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> work_;
  asio::ip::tcp::acceptor acceptor_;
  std::uint16_t port_ = 0;
  std::shared_ptr<Relay> relay_;
  std::vector<std::weak_ptr<Connection>> connections_;  // touched on the serving thread only
  std::size_t connection_limit_ = 0;
  std::atomic<bool> stopping_{false};
  // Set when a stop's grace is over: handlers that have not answered are answered for.
  std::atomic<bool> cut_off_{false};
  std::atomic<int> busy_{0};
  std::thread thread_;
};

}  // namespace tarnwick::gui::browser
