/*
 * Puts the web interface in a GTK window and carries calls between its page and the program.
 * build() connects WebKit's signals to Impl's static callbacks, runs the setup hook and only then
 * loads the page. A page message enters on_message, which checks where it came from and its kind,
 * then passes it on with a Responder whose answer settles the page's promise on the main thread;
 * emit() and evaluate() go the other way. The callbacks hold a raw pointer to Impl, so it must
 * outlive the window. on_destroy nulls the window, view and content pointers, which later calls
 * test before use.
 */
#include "app_lib/shell/shell.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "app_lib/shell/asset_response.h"
#include "app_lib/shell/page_choices.h"
#include "app_lib/shell/private_dirs.h"
#include "app_lib/ui/assets.h"
#include "base/log.h"
#include "json/reader.h"
#include "json/writer.h"

namespace app_lib {
namespace {

// Used twice in build(), as the detail of the reply signal and as the registered handler's name;
// the two must agree or no message reaches on_message.
constexpr const char* kMessageChannel = "tavrin";

std::string page_origin_prefix() { return std::string(kAssetOrigin) + "/"; }

template <class T>
struct GFree {
  void operator()(T* p) const { g_free(p); }
};
using GString_ = std::unique_ptr<char, GFree<char>>;

// Hands an answer back to the main thread, where WebKit's objects live.
void on_main_thread(std::function<void()> work) {
  // The closure moves to the heap because GLib carries a single pointer; the destroy callback
  // frees it once the work has run. While the main loop runs, a call from another thread is queued
  // to it, but a call on the loop's own thread runs before on_main_thread returns.
  auto* heap = new std::function<void()>(std::move(work));
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      heap, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

// A responder whose answers reach the page's promise: values as JSON text that the bridge
// parses, failures as the plain error text. Values are made in the message's own context.
Responder responder_for(WebKitScriptMessageReply* reply, JSCContext* context) {
  // WebKit lends the reply and the context for the length of the signal only. An answer may come
  // much later, so both are referenced here and released by the deleter below.
  webkit_script_message_reply_ref(reply);
  g_object_ref(context);
  struct Held {
    WebKitScriptMessageReply* reply;
    JSCContext* context;
  };
  // The last copy of the responder may go away on any thread, so the deleter posts the unrefs to
  // the main thread instead of doing them in place.
  auto held = std::shared_ptr<Held>(new Held{reply, context}, [](Held* h) {
    on_main_thread([h] {
      webkit_script_message_reply_unref(h->reply);
      g_object_unref(h->context);
      delete h;
    });
  });
  return Responder([held](Responder::Answer answer) {
    // Capturing `held` again keeps the reply alive until the queued answer has been delivered,
    // even if the Responder itself is gone by then.
    on_main_thread([held, answer = std::move(answer)] {
      if (answer.ok) {
        JSCValue* value = jsc_value_new_string(held->context, answer.text.c_str());
        webkit_script_message_reply_return_value(held->reply, value);
        g_object_unref(value);
      } else {
        webkit_script_message_reply_return_error_message(held->reply, answer.text.c_str());
      }
    });
  });
}

std::optional<std::string> string_property(JSCValue* object, const char* name) {
  JSCValue* value = jsc_value_object_get_property(object, name);
  std::optional<std::string> out;
  // A missing property reads as undefined, which is not a string, so it gives nullopt just as a
  // number would; nothing is converted. The temporary GString_ lives to the end of the statement,
  // after the text has been copied.
  if (jsc_value_is_string(value)) out = GString_(jsc_value_to_string(value)).get();
  g_object_unref(value);
  return out;
}

std::string json_property(JSCValue* object, const char* name) {
  JSCValue* value = jsc_value_object_get_property(object, name);
  // An undefined value has no JSON form and yields a null pointer, so an absent property comes
  // back as the text "null".
  GString_ json(jsc_value_to_json(value, 0));
  g_object_unref(value);
  return json ? json.get() : "null";
}

// The embedded image at `path` as a 64-pixel icon; null when it cannot be drawn.
GdkPixbuf* load_icon(const std::string& path) {
  const ui::Asset* asset = ui::find_asset("/" + path);
  auto bytes = asset ? ui::decompress(*asset) : std::nullopt;
  if (!bytes) return nullptr;
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
  // The size must be set before the first write, as the loader fixes its scale while it reads the
  // image.
  gdk_pixbuf_loader_set_size(loader, 64, 64);
  GdkPixbuf* icon = nullptr;
  if (gdk_pixbuf_loader_write(loader, bytes->data(), bytes->size(), nullptr) &&
      gdk_pixbuf_loader_close(loader, nullptr)) {
    icon = gdk_pixbuf_loader_get_pixbuf(loader);
    // The loader owns the pixbuf it returns. The extra reference lets the icon outlive the loader,
    // and the caller has to drop it.
    if (icon) g_object_ref(icon);
  } else {
    // A loader has to be closed before its last reference goes, also after a failed write.
    gdk_pixbuf_loader_close(loader, nullptr);
  }
  g_object_unref(loader);
  return icon;
}

}  // namespace

struct Shell::Impl {
  ShellOptions options;
  CallsInFlight calls;  // counts every call handed to options.handler
  WebKitWebContext* context = nullptr;
  GtkWidget* window = nullptr;  // null once destroyed
  // Borrowed: the window's container owns the view, except while the ended notice is shown, when
  // show_ended_notice's own reference keeps it alive.
  WebKitWebView* view = nullptr;
  WebKitUserContentManager* content = nullptr;  // the view's
  std::optional<PageChoices> choices;
  // Set only while run() is inside the loop; quit() and on_destroy test it before stopping the
  // loop.
  GMainLoop* loop = nullptr;
  bool quit_requested = false;
  std::vector<std::shared_ptr<void>> kept;  // released first, while the window exists
  int page_ends = 0;                // times the page process ended since the page was started
  GtkWidget* ended_notice = nullptr;  // in the view's place after the page ended twice

  ~Impl() {
    while (!kept.empty()) kept.pop_back();
    // Destroying the window runs on_destroy at once, which still writes to this object's fields,
    // so it has to happen here in the destructor's body. The context goes last because the view
    // was made from it.
    if (window) gtk_widget_destroy(window);
    if (context) g_object_unref(context);
  }

  void load_page() {
    const std::string start = page_origin_prefix() + options.config.window.content;
    webkit_web_view_load_uri(view, start.c_str());
  }

  // A page process that ended (a crash, or the system taking its memory) leaves a window that
  // shows its last picture and answers nothing. The page is loaded again once; a page that
  // ends again has something wrong with it that another load would repeat, so the window says
  // so plainly and offers to start the page afresh.
  static void on_page_ended(WebKitWebView*, WebKitWebProcessTerminationReason reason,
                            gpointer data) {
    auto* self = static_cast<Impl*>(data);
    // Ends that the program itself asked for are not failures, and without a window there is
    // nothing to reload or to put a notice in.
    if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API || !self->window) return;
    // The first end makes the count 1, so `again` is false and the page is reloaded; the second
    // makes it 2 and brings the notice. Only the restart button sets the count back to 0, so a
    // second end counts however long after the first it comes.
    const bool again = ++self->page_ends > 1;
    base::diag("shell", again ? "the page process ended again; the window offers a restart"
                              : "the page process ended; the page is loaded again");
    if (!again) return self->load_page();
    if (!self->ended_notice) self->show_ended_notice();
  }

  void show_ended_notice() {
    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 12);
    gtk_widget_set_halign(box, GTK_ALIGN_CENTER);
    gtk_widget_set_valign(box, GTK_ALIGN_CENTER);
    GtkWidget* text = gtk_label_new("Окно Tavrin перестало работать.");
    GtkWidget* restart = gtk_button_new_with_label("Перезапустить");
    gtk_widget_set_name(restart, "restart-page");
    gtk_box_pack_start(GTK_BOX(box), text, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(box), restart, FALSE, FALSE, 0);
    g_signal_connect(restart, "clicked", G_CALLBACK(on_restart_page), this);
    // The window holds the reference that keeps the view alive, and removing the view would drop
    // it. This one is handed back in on_restart_page, or in on_destroy if the window closes while
    // the notice is up. A GTK window holds one child, so the view must leave before the box goes
    // in.
    g_object_ref(view);
    gtk_container_remove(GTK_CONTAINER(window), GTK_WIDGET(view));
    gtk_container_add(GTK_CONTAINER(window), box);
    ended_notice = box;
    gtk_widget_show_all(box);
  }

  static void on_restart_page(GtkButton*, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    gtk_container_remove(GTK_CONTAINER(self->window), self->ended_notice);  // destroys it
    // Cleared so that on_destroy does not release the view's extra reference a second time.
    self->ended_notice = nullptr;
    gtk_container_add(GTK_CONTAINER(self->window), GTK_WIDGET(self->view));
    // The window holds the view again, so the reference taken in show_ended_notice is dropped only
    // after the add.
    g_object_unref(self->view);
    gtk_widget_show(GTK_WIDGET(self->view));
    self->page_ends = 0;
    self->load_page();
  }

  // Judged by the address the view shows when the message arrives. Once the window is destroyed
  // there is no view and the answer is false.
  bool from_own_page() const {
    const char* uri = view ? webkit_web_view_get_uri(view) : nullptr;
    return uri && is_interface_uri(uri);
  }

  // Turns a message into a PageCall. An array in "bytes" becomes a binary body, so [1, 255] gives
  // two bytes while [256] is rejected; otherwise the body is the JSON text of "args", or "null"
  // when there is none.
  void handle_invoke(JSCValue* message, Responder responder) {
    auto name = string_property(message, "command");
    if (!name) return responder.reject("command name must be a text");
    PageCall call{*name, std::string(), std::move(responder)};
    JSCValue* bytes = jsc_value_object_get_property(message, "bytes");
    if (jsc_value_is_array(bytes)) {
      base::Bytes body;
      const std::string text = json_property(message, "bytes");
      wire_json::Reader reader(text);
      if (!reader.read_byte_array(body) || !reader.finish()) {
        g_object_unref(bytes);
        return call.responder.reject("a byte body holds values 0 to 255");
      }
      call.body = std::move(body);
    } else {
      call.body = json_property(message, "args");
    }
    g_object_unref(bytes);
    // A handler that returns false has not taken the command, and it must leave the responder in
    // the call usable, because the rejection below goes through it.
    if (!options.handler || !options.handler(call))
      call.responder.reject("Command " + call.name + " not found");
  }

  // The bridge, then the kept interface choices, at the start of every page load.
  void install_scripts() {
    if (!content) return;
    // User scripts cannot be edited in place, so the whole set is dropped and added anew. The
    // bridge goes in first and so runs before the restore script. A page that is already loaded is
    // not touched; the new set takes effect at the next load.
    webkit_user_content_manager_remove_all_scripts(content);
    auto add = [this](const std::string& source) {
      WebKitUserScript* script = webkit_user_script_new(
          source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
          WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
      webkit_user_content_manager_add_script(content, script);
      webkit_user_script_unref(script);
    };
    add(std::string(ui::page_bridge_script()));
    if (choices)
      if (std::string restore = choices->restore_script(); !restore.empty()) add(restore);
  }

  void handle_choice(JSCValue* message, Responder responder) {
    auto key = string_property(message, "key");
    auto value = string_property(message, "value");
    if (!key || !value) return responder.reject("a choice is a key and a value, both texts");
    // A key that is not kept is no error for the page: it gets false, the same answer as when
    // remember() reports failure.
    if (!choices || !kept_choice_key(*key)) return responder.resolve("false");
    const bool kept = choices->remember(*key, *value);
    // The restore script is built from the kept choices, so it is made again here; otherwise a
    // reload would bring back the older values.
    install_scripts();
    responder.resolve(kept ? "true" : "false");
  }

  void handle_dialog(JSCValue* message, Responder responder) {
    auto mode = string_property(message, "mode");
    // No dialog provider, a missing mode or an unknown one all resolve to null rather than reject,
    // so the page's promise does not fail.
    if (!options.dialogs || !mode || (*mode != "open" && *mode != "save"))
      return responder.resolve("null");
    DialogRequest request{*mode == "open" ? DialogRequest::Mode::Open : DialogRequest::Mode::Save,
                          json_property(message, "options")};
    // The answer comes through a callback that may run after this method has returned, so the
    // responder moves into shared ownership that the callback can be copied with.
    auto shared = std::make_shared<Responder>(std::move(responder));
    options.dialogs->show(request, window,
                          [shared](std::string answer) { shared->resolve(std::move(answer)); });
  }

  static gboolean on_message(WebKitUserContentManager*, JSCValue* message,
                             WebKitScriptMessageReply* reply, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    Responder responder = responder_for(reply, jsc_value_get_context(message));
    // Only the interface served by this shell may reach the core.
    if (!self->from_own_page()) {
      responder.reject("calls are accepted from the interface only");
      return TRUE;
    }
    if (!jsc_value_is_object(message)) {
      responder.reject("malformed bridge message");
      return TRUE;
    }
    // A missing or non-text kind is nullopt, which equals none of the names below and ends in the
    // final rejection.
    auto kind = string_property(message, "kind");
    if (kind == "invoke") {
      self->handle_invoke(message, std::move(responder));
    } else if (kind == "dialog") {
      self->handle_dialog(message, std::move(responder));
    } else if (kind == "choice") {
      self->handle_choice(message, std::move(responder));
    } else {
      responder.reject("malformed bridge message");
    }
    // TRUE tells WebKit that the reply is taken care of, though the answer may be given later
    // through the responder.
    return TRUE;
  }

  static void on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    std::string_view uri = webkit_uri_scheme_request_get_uri(request);
    if (!is_interface_uri(uri)) {
      GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "unknown origin");
      webkit_uri_scheme_request_finish_error(request, error);
      g_error_free(error);
      return;
    }
    const char* path = webkit_uri_scheme_request_get_path(request);
    if (self->options.on_asset_request) self->options.on_asset_request(path ? path : "");
    AssetResponse asset = serve_asset(path);
    // WebKit reads the stream after this function returns, so the body lives on the heap and
    // belongs to the GBytes, whose free function deletes it with the last reference.
    auto* body = new base::Bytes(std::move(asset.body));
    GBytes* bytes = g_bytes_new_with_free_func(body->data(), body->size(),
                                               [](gpointer p) { delete static_cast<base::Bytes*>(p); },
                                               body);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* response =
        webkit_uri_scheme_response_new(stream, gint64(g_bytes_get_size(bytes)));
    std::string content_type(asset.content_type);
    webkit_uri_scheme_response_set_content_type(response, content_type.c_str());
    webkit_uri_scheme_response_set_status(response, 200, nullptr);
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", content_type.c_str());
    // The policy governs a document, so it is sent with pages and left off scripts, styles and
    // images.
    if (asset.page)
      soup_message_headers_append(headers, "Content-Security-Policy",
                                  self->options.config.content_security_policy.c_str());
    webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(bytes);
  }

  // The main frame stays on the interface; nothing opens new windows.
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer) {
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    // FALSE leaves the decision to WebKit's default; TRUE says that it has been made here.
    // Response decisions therefore keep the default, and so do navigations within the interface.
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
    auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(navigation);
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    if (uri && is_interface_uri(uri)) return FALSE;
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }

  // Runs when the window is closed and also from ~Impl. It must read ended_notice and view before
  // clearing them, since together they tell whether the extra view reference is still held. Ending
  // the loop here makes run() return once the window is gone.
  static void on_destroy(GtkWidget*, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    if (self->ended_notice && self->view) g_object_unref(self->view);  // held out of the window
    self->ended_notice = nullptr;
    self->window = nullptr;
    self->view = nullptr;
    self->content = nullptr;
    if (self->loop) g_main_loop_quit(self->loop);
  }
};

Shell::Shell(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

// Defaulted here because deleting the unique_ptr needs the complete Impl.
Shell::~Shell() = default;

base::Result<std::unique_ptr<Shell>, std::string> Shell::build(ShellOptions options) {
  auto impl = std::make_unique<Impl>();
  impl->options = std::move(options);
  // Wrapped before any message can arrive, so calls_in_flight() covers the page's calls from the
  // first one on.
  impl->options.handler = impl->calls.counting(std::move(impl->options.handler));
  const ShellConfig& config = impl->options.config;

  create_private_dirs(impl->options.web_data_dir);
  std::string data_dir = impl->options.web_data_dir.string();
  std::string cache_dir = (impl->options.web_data_dir / "cache").string();
  WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
      "base-data-directory", data_dir.c_str(), "base-cache-directory", cache_dir.c_str(), nullptr);
  impl->context = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);

  std::string scheme(kAssetScheme);
  // The raw pointer stays valid when the unique_ptr is later moved into the Shell, because the
  // Impl itself does not move.
  webkit_web_context_register_uri_scheme(impl->context, scheme.c_str(), Impl::on_scheme_request,
                                         impl.get(), nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(impl->context);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  impl->content = content;
  if (!impl->options.page_choices_file.empty())
    impl->choices.emplace(impl->options.page_choices_file);
  impl->install_scripts();
  g_signal_connect(content, (std::string("script-message-with-reply-received::") + kMessageChannel).c_str(),
                   G_CALLBACK(Impl::on_message), impl.get());
  webkit_user_content_manager_register_script_message_handler_with_reply(content, kMessageChannel,
                                                                         nullptr);

  impl->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", impl->context,
                                            "user-content-manager", content, nullptr));
  // The view holds its own reference to the manager; impl->content is borrowed from here on and
  // cleared in on_destroy.
  g_object_unref(content);
  g_signal_connect(impl->view, "decide-policy", G_CALLBACK(Impl::on_decide_policy), nullptr);
  g_signal_connect(impl->view, "web-process-terminated", G_CALLBACK(Impl::on_page_ended),
                   impl.get());

  impl->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(impl->window), config.window.title.c_str());
  gtk_window_set_role(GTK_WINDOW(impl->window), config.window.label.c_str());
  if (GdkPixbuf* icon = config.window.icon.empty() ? nullptr : load_icon(config.window.icon)) {
    gtk_window_set_icon(GTK_WINDOW(impl->window), icon);
    g_object_unref(icon);
  }
  gtk_window_set_default_size(GTK_WINDOW(impl->window), config.window.width, config.window.height);
  GdkGeometry hints{};
  hints.min_width = config.window.min_width;
  hints.min_height = config.window.min_height;
  gtk_window_set_geometry_hints(GTK_WINDOW(impl->window), nullptr, &hints, GDK_HINT_MIN_SIZE);
  gtk_container_add(GTK_CONTAINER(impl->window), GTK_WIDGET(impl->view));
  g_signal_connect(impl->window, "destroy", G_CALLBACK(Impl::on_destroy), impl.get());

  std::unique_ptr<Shell> shell(new Shell(std::move(impl)));
  if (shell->impl_->options.setup) {
    // Setup gets a finished Shell with its window and view but no page yet, so what it registers
    // is in place before the page's first command. If it fails, the returning unique_ptr destroys
    // the shell and its window.
    auto done = shell->impl_->options.setup(*shell);
    if (!done) return base::fail(std::move(done).error());
  }
  shell->impl_->load_page();
  shell->show();
  return shell;
}

// Null for a label other than the configured one, and for the right label once the window is
// destroyed.
void* Shell::window(std::string_view label) const {
  return label == impl_->options.config.window.label ? impl_->window : nullptr;
}

void* Shell::web_view() const { return impl_->view; }

void Shell::show() {
  if (!impl_->window) return;
  gtk_widget_show_all(impl_->window);
  gtk_window_present(GTK_WINDOW(impl_->window));
}

void Shell::hide() {
  if (impl_->window) gtk_widget_hide(impl_->window);
}

// Unlike show(), it also restores a minimized window before raising it.
void Shell::present() {
  if (!impl_->window) return;
  gtk_widget_show_all(impl_->window);
  gtk_window_deiconify(GTK_WINDOW(impl_->window));
  gtk_window_present(GTK_WINDOW(impl_->window));
}

void Shell::quit() {
  // Remembered because quit() may come before run() has made its loop, for example during setup;
  // run() then returns at once.
  impl_->quit_requested = true;
  if (impl_->loop) g_main_loop_quit(impl_->loop);
}

const CallsInFlight& Shell::calls_in_flight() const { return impl_->calls; }

// Objects are released in reverse order of arrival, when run() leaves its loop or else in ~Impl.
void Shell::keep_alive(std::shared_ptr<void> object) { impl_->kept.push_back(std::move(object)); }

void Shell::emit(std::string_view event, std::string_view payload_json) {
  if (!impl_->view) return;
  wire_json::Writer event_text, payload_text;
  event_text.string(event);
  // The payload is quoted as a JavaScript string, so the page's function receives JSON text and
  // not an object: {"a":1} goes out as "{\"a\":1}". The guard in the call drops an event when the
  // page has no dispatch function yet.
  payload_text.string(payload_json);
  const std::string call = "window.__TAVRIN_DISPATCH__ && window.__TAVRIN_DISPATCH__(" +
                           event_text.take() + ", " + payload_text.take() + ");";
  webkit_web_view_evaluate_javascript(impl_->view, call.c_str(), gssize(call.size()), nullptr,
                                      nullptr, nullptr, nullptr, nullptr);
}

// The body is run as the body of an async function, so it needs a return to give a value: "return
// 1 + 1" ends in done(true, "2"). With the window closed, done is called before evaluate()
// returns.
void Shell::evaluate(std::string_view body, std::function<void(bool ok, std::string text)> done) {
  if (!impl_->view) return done(false, "the window is closed");
  auto* callback = new std::function<void(bool, std::string)>(std::move(done));
  std::string text(body);
  webkit_web_view_call_async_javascript_function(
      impl_->view, text.c_str(), gssize(text.size()), nullptr, nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        // Takes back ownership of the callback, so it is freed on the failure path as well as
        // after success.
        std::unique_ptr<std::function<void(bool, std::string)>> done(
            static_cast<std::function<void(bool, std::string)>*>(data));
        GError* error = nullptr;
        JSCValue* value = webkit_web_view_call_async_javascript_function_finish(
            WEBKIT_WEB_VIEW(source), result, &error);
        if (!value) {
          std::string message = error ? error->message : "evaluation failed";
          if (error) g_error_free(error);
          return (*done)(false, message);
        }
        GString_ json(jsc_value_is_undefined(value) ? nullptr : jsc_value_to_json(value, 0));
        g_object_unref(value);
        (*done)(true, json ? json.get() : "null");
      },
      callback);
}

void Shell::run() {
  if (!impl_->window || impl_->quit_requested) return;
  impl_->loop = g_main_loop_new(nullptr, FALSE);
  g_main_loop_run(impl_->loop);
  g_main_loop_unref(impl_->loop);
  // Cleared so that a later quit() or window destruction does not touch the freed loop.
  impl_->loop = nullptr;
  // The tray and the key grab end with the loop, so that their last answers are delivered.
  while (!impl_->kept.empty()) impl_->kept.pop_back();
}

}  // namespace app_lib
