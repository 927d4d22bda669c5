/*
 * Lets a client run scripts in the page over a Unix socket: one JSON string per line in, one JSON
 * object per line out. Channel owns the listening service and gives each accepted socket to a
 * Connection, which repeats read, evaluate, answer until the client goes or the shared cancellable
 * is raised. GLib callbacks drive the reads, so a main loop has to run. Releasing the returned
 * handle closes the channel.
 */
#include "app_lib/shell/automation_channel.h"

#include <gio/gio.h>
#include <gio/gunixsocketaddress.h>
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "app_lib/shell/shell.h"
#include "base/log.h"
#include "json/reader.h"
#include "json/writer.h"

namespace app_lib {
namespace {

// A script line longer than this ends the connection.
constexpr gsize kMaxRequest = 4 * 1024 * 1024;

// One client connection: reads a line, evaluates it in the page, writes the answer, reads the
// next. Owns a reference to the connection; deletes itself when the client goes away.
struct Connection {
  Shell* shell;
  GSocketConnection* socket;
  GDataInputStream* in;
  GCancellable* stop;  // the channel's, raised when it closes

  ~Connection() {
    g_object_unref(in);
    g_object_unref(socket);
    g_object_unref(stop);
  }

  void read_next() {
    g_data_input_stream_read_line_async(in, G_PRIORITY_DEFAULT, stop, &Connection::on_line, this);
  }

  static void on_line(GObject* source, GAsyncResult* result, gpointer data) {
    auto* self = static_cast<Connection*>(data);
    gsize length = 0;
    char* line = g_data_input_stream_read_line_finish(G_DATA_INPUT_STREAM(source), result, &length,
                                                      nullptr);
    // Null stands for end of stream, a read error or a raised stop; g_free accepts null, so these
    // share the path of an overlong line.
    if (!line || length > kMaxRequest) {
      g_free(line);
      delete self;
      return;
    }
    std::string body;
    std::string_view text(line, length);
    wire_json::Reader reader(text);
    bool parsed = reader.read_string(body).has_value() && reader.finish().has_value();
    // body holds the decoded text, so the line can go; text still points into it and must not be
    // used below.
    g_free(line);
    if (!parsed) return self->answer(false, "a request is one JSON string");
    // Once the channel has closed, no further script goes to the page; the connection ends
    // unanswered.
    if (g_cancellable_is_cancelled(self->stop)) {
      delete self;
      return;
    }
    self->shell->evaluate(body, [self](bool ok, std::string value) { self->answer(ok, value); });
  }

  // Writes one line, such as {"ok":true,"value":"2"}, and waits for the next request; a failed
  // request is answered too and leaves the connection open. It may delete the connection, so
  // callers must not touch self afterwards. Call it once per request: a second call would start a
  // read while one is pending.
  void answer(bool ok, std::string_view text) {
    wire_json::Writer out;
    out.begin_object();
    out.key("ok");
    out.boolean(ok);
    out.comma();
    out.key(ok ? "value" : "error");
    out.string(text);
    out.end_object();
    std::string line = out.take() + "\n";
    GOutputStream* stream = g_io_stream_get_output_stream(G_IO_STREAM(socket));
    if (!g_output_stream_write_all(stream, line.data(), line.size(), nullptr, stop, nullptr)) {
      delete this;
      return;
    }
    read_next();
  }
};

struct Channel {
  Shell* shell;
  GSocketService* service;
  GCancellable* stop;
  std::filesystem::path path;

  // Cancelling ends the pending reads of open connections; these hold their own references to stop
  // and delete themselves, so they may outlive the channel.
  ~Channel() {
    g_cancellable_cancel(stop);
    g_socket_service_stop(service);
    g_socket_listener_close(G_SOCKET_LISTENER(service));
    g_object_unref(service);
    g_object_unref(stop);
    std::error_code ec;
    std::filesystem::remove(path, ec);
  }

  static gboolean on_incoming(GSocketService*, GSocketConnection* socket, GObject*, gpointer data) {
    auto* self = static_cast<Channel*>(data);
    g_object_ref(socket);
    g_object_ref(self->stop);
    auto* in = g_data_input_stream_new(g_io_stream_get_input_stream(G_IO_STREAM(socket)));
    g_data_input_stream_set_newline_type(in, G_DATA_STREAM_NEWLINE_TYPE_LF);
    (new Connection{self->shell, socket, in, self->stop})->read_next();
    return TRUE;
  }
};

}  // namespace

// Only the exact value "1" asks for the channel; unset, "0" or "true" set neither flag.
AutomationChoice choose_automation(bool release_build) {
  const char* value = std::getenv(std::string(kAutomationVariable).c_str());
  if (!value || std::strcmp(value, "1") != 0) return {};
  if (!release_build) return {.open = true};
  return {.refused = true};
}

base::Result<std::shared_ptr<void>, std::string> open_automation_channel(
    Shell& shell, const std::filesystem::path& state_root) {
  auto channel = std::make_shared<Channel>();
  channel->shell = &shell;
  channel->path = state_root / kAutomationSocket;
  std::error_code ec;
  // A socket file left by an earlier run would make the bind fail.
  std::filesystem::remove(channel->path, ec);
  channel->stop = g_cancellable_new();
  channel->service = g_socket_service_new();
  GSocketAddress* address = g_unix_socket_address_new(channel->path.c_str());
  GError* error = nullptr;
  gboolean bound = g_socket_listener_add_address(G_SOCKET_LISTENER(channel->service), address,
                                                 G_SOCKET_TYPE_STREAM, G_SOCKET_PROTOCOL_DEFAULT,
                                                 nullptr, nullptr, &error);
  g_object_unref(address);
  // Only the user may connect: the socket 0600, and until the chmod the 0700 state root keeps
  // everyone else out.
  if (bound && ::chmod(channel->path.c_str(), 0600) != 0) {
    // Both failure returns drop the channel, whose destructor closes the service and removes the
    // file.
    return base::fail(std::string("automation channel: cannot make the socket private"));
  }
  if (!bound) {
    std::string text = error ? error->message : "cannot listen";
    if (error) g_error_free(error);
    return base::fail("automation channel: " + text);
  }
  // The signal holds a bare pointer, so the returned handle must live as long as connections are
  // to be accepted.
  g_signal_connect(channel->service, "incoming", G_CALLBACK(Channel::on_incoming), channel.get());
  g_socket_service_start(channel->service);
  base::diag("automation", "listening on " + channel->path.string());
  return std::shared_ptr<void>(channel);
}

}  // namespace app_lib
