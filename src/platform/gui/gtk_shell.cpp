#include "platform/gui/gtk_shell.h"

#include <libsoup/soup.h>
#include <sys/mman.h>
#include <unistd.h>

#include <filesystem>

#include "commands.h"
#include "event_names.h"
#include "pages.h"
#include "platform/gui/main_thread.h"
#include "platform/uri_list.h"
#include "shell_commands.h"
#include "util/http.h"
#include "util/json.h"
#include "util/log.h"

namespace qvx::platform::gui {

namespace {

std::string page_url(const std::string& page) { return std::string(kPageOrigin) + "/" + page; }

bool is_page_url(const std::string& uri) { return uri.starts_with(std::string(kPageOrigin) + "/"); }

// Whether the machine has a GPU to render with. Without a render node
// WebKit's accelerated compositing runs on Mesa's software rasterizer, which
// costs the web process about 110 MB and CPU for nothing the pages need
// (no WebGL, no video): such views draw without it.
bool gpu_rendering() {
  static const bool has = [] {
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator("/dev/dri", ec))
      if (e.path().filename().string().starts_with("renderD")) return true;
    return false;
  }();
  return has;
}

// The pages' bytes are read-only data of the program file. Once WebKit has
// read a page they are dropped from the program's memory (the whole memory
// pages inside it): a later load reads them from the file again.
void drop_page_bytes(gpointer page) {
  const std::string_view bytes = static_cast<const pages::Page*>(page)->bytes;
  const auto size = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
  const auto begin = reinterpret_cast<uintptr_t>(bytes.data());
  const uintptr_t first = (begin + size - 1) / size * size, last = (begin + bytes.size()) / size * size;
  if (last > first) madvise(reinterpret_cast<void*>(first), last - first, MADV_DONTNEED);
}

std::string view_uri(WebKitWebView* v) {
  const char* u = webkit_web_view_get_uri(v);
  return u ? u : "";
}

// ---- GObject callbacks ----

void scheme_cb(WebKitURISchemeRequest* request, gpointer self) { static_cast<GtkShell*>(self)->serve(request); }

gboolean bridge_cb(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer view) {
  auto* v = WEBKIT_WEB_VIEW(view);
  auto* shell = static_cast<GtkShell*>(g_object_get_data(G_OBJECT(v), "qvx-shell"));
  if (shell) shell->on_bridge_message(v, value, reply);
  return TRUE;
}

gboolean page_policy_cb(WebKitWebView*, WebKitPolicyDecision* d, WebKitPolicyDecisionType type, gpointer self) {
  return static_cast<GtkShell*>(self)->decide_page_policy(d, type);
}

// The login view stays on the portal's origin; it opens no windows.
gboolean login_policy_cb(WebKitWebView*, WebKitPolicyDecision* d, WebKitPolicyDecisionType type, gpointer origin) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    webkit_policy_decision_ignore(d);
    return TRUE;
  }
  WebKitNavigationAction* a = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(d));
  const std::string uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(a));
  const std::string o = http::origin_of(uri);
  if (!o.empty() && o == *static_cast<std::string*>(origin)) {
    webkit_policy_decision_use(d);
  } else {
    log::line("shell", "login window: navigation off the portal refused: " + uri);
    webkit_policy_decision_ignore(d);
  }
  return TRUE;
}

gboolean deny_permission_cb(WebKitWebView*, WebKitPermissionRequest* r, gpointer) {
  webkit_permission_request_deny(r);
  return TRUE;
}

// Seen before WebKit handles the button, which it still does.
gboolean button_cb(GtkWidget* view, GdkEventButton* e, gpointer self) {
  static_cast<GtkShell*>(self)->on_button(WEBKIT_WEB_VIEW(view), *e);
  return FALSE;
}

// No page opens windows of its own.
GtkWidget* no_new_view_cb(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

// Drops onto a page view. WebKit fetches the dragged data while the pointer
// moves and handles the drop itself; a handler of ours could be cut off by
// WebKit's own (a drop handler that answers stops the emission), so these
// are emission hooks: they see every emission, change nothing and let
// WebKit go on. The file paths of a drag are kept on its context, and the
// drop sends them once, whichever of data and drop comes last.
constexpr const char* kWatchDrops = "qvx-watch-drops";
constexpr const char* kDropPaths = "qvx-drop-paths";
constexpr const char* kDropDone = "qvx-drop-done";
constexpr const char* kDropSent = "qvx-drop-sent";

void maybe_send_drop(GdkDragContext* ctx, GtkShell* shell) {
  auto* paths = static_cast<std::vector<std::string>*>(g_object_get_data(G_OBJECT(ctx), kDropPaths));
  if (!paths || !g_object_get_data(G_OBJECT(ctx), kDropDone) || g_object_get_data(G_OBJECT(ctx), kDropSent)) return;
  std::vector<std::string> taken = std::move(*paths);
  g_object_set_data(G_OBJECT(ctx), kDropSent, GINT_TO_POINTER(1));
  g_object_set_data(G_OBJECT(ctx), kDropPaths, nullptr);  // frees the stash
  if (!taken.empty()) shell->on_files_dropped(taken);
}

// The shell watching the emitting widget, or null for other widgets.
GtkShell* watcher(const GValue* params) {
  auto* w = static_cast<GObject*>(g_value_get_object(&params[0]));
  return w ? static_cast<GtkShell*>(g_object_get_data(w, kWatchDrops)) : nullptr;
}

// drag-data-received (widget, context, x, y, selection data, info, time)
gboolean drag_data_hook(GSignalInvocationHint*, guint n, const GValue* params, gpointer) {
  GtkShell* shell = n >= 5 ? watcher(params) : nullptr;
  if (!shell) return TRUE;
  auto* ctx = GDK_DRAG_CONTEXT(g_value_get_object(&params[1]));
  auto* data = static_cast<GtkSelectionData*>(g_value_get_boxed(&params[4]));
  if (!ctx || !data || gtk_selection_data_get_data_type(data) != gdk_atom_intern_static_string("text/uri-list")) return TRUE;
  const guchar* raw = gtk_selection_data_get_data(data);
  const gint len = gtk_selection_data_get_length(data);
  if (!raw || len <= 0) return TRUE;
  auto paths = platform::file_paths_of_uri_list(std::string_view(reinterpret_cast<const char*>(raw), static_cast<size_t>(len)));
  g_object_set_data_full(G_OBJECT(ctx), kDropPaths, new std::vector<std::string>(std::move(paths)),
                         [](gpointer p) { delete static_cast<std::vector<std::string>*>(p); });
  maybe_send_drop(ctx, shell);
  return TRUE;  // stay installed
}

// drag-drop (widget, context, x, y, time)
gboolean drag_drop_hook(GSignalInvocationHint*, guint n, const GValue* params, gpointer) {
  GtkShell* shell = n >= 2 ? watcher(params) : nullptr;
  if (!shell) return TRUE;
  auto* ctx = GDK_DRAG_CONTEXT(g_value_get_object(&params[1]));
  if (!ctx) return TRUE;
  g_object_set_data(G_OBJECT(ctx), kDropDone, GINT_TO_POINTER(1));
  maybe_send_drop(ctx, shell);
  return TRUE;
}

struct Forget {
  GtkShell* shell;
  std::string label;
};

void window_destroyed_cb(GtkWidget*, gpointer p) {
  auto* f = static_cast<Forget*>(p);
  f->shell->forget_window(f->label);
}

void delete_forget(gpointer p, GClosure*) { delete static_cast<Forget*>(p); }

void delete_string(gpointer p, GClosure*) { delete static_cast<std::string*>(p); }

GtkWidget* new_window(const std::string& title, int w, int h) {
  GtkWidget* win = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(win), title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(win), w, h);
  return win;
}

void remove_cookies_cb(GObject* source, GAsyncResult* res, gpointer) {
  auto* cm = WEBKIT_COOKIE_MANAGER(source);
  GError* e = nullptr;
  GList* cookies = webkit_cookie_manager_get_cookies_finish(cm, res, &e);
  if (e) {
    log::line("shell", std::string("cookies of the portal not read: ") + e->message);
    g_error_free(e);
    return;
  }
  for (GList* c = cookies; c; c = c->next) webkit_cookie_manager_delete_cookie(cm, static_cast<SoupCookie*>(c->data), nullptr, nullptr, nullptr);
  g_list_free_full(cookies, reinterpret_cast<GDestroyNotify>(soup_cookie_free));
}

constexpr auto kSessionData = static_cast<WebKitWebsiteDataTypes>(WEBKIT_WEBSITE_DATA_SESSION_STORAGE);

void remove_session_cb(GObject* source, GAsyncResult* res, gpointer host) {
  std::unique_ptr<std::string> h(static_cast<std::string*>(host));
  auto* mgr = WEBKIT_WEBSITE_DATA_MANAGER(source);
  GList* all = webkit_website_data_manager_fetch_finish(mgr, res, nullptr);
  GList* mine = nullptr;
  for (GList* d = all; d; d = d->next) {
    auto* data = static_cast<WebKitWebsiteData*>(d->data);
    const char* name = webkit_website_data_get_name(data);
    if (name && *h == name) mine = g_list_prepend(mine, data);
  }
  if (mine) webkit_website_data_manager_remove(mgr, kSessionData, mine, nullptr, nullptr, nullptr);
  g_list_free(mine);
  g_list_free_full(all, reinterpret_cast<GDestroyNotify>(webkit_website_data_unref));
}

}  // namespace

GtkShell::GtkShell(AppState& app, Dispatcher& dispatcher, std::shared_ptr<const Context> ctx,
                   std::shared_ptr<Opener> opener)
    : app_(app), dispatcher_(dispatcher), ctx_(std::move(ctx)), opener_(std::move(opener)) {
  web_ = webkit_web_context_get_default();
  // The pages are compiled in, and the portal's sign-in page is the only
  // remote one: WebKit's resource and page caches would mostly hold copies
  // of bytes the program keeps anyway (about 6 MB of the web process).
  webkit_web_context_set_cache_model(web_, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  webkit_web_context_register_uri_scheme(web_, "qvx", scheme_cb, this, nullptr);
  WebKitSecurityManager* sm = webkit_web_context_get_security_manager(web_);
  webkit_security_manager_register_uri_scheme_as_secure(sm, "qvx");
  webkit_security_manager_register_uri_scheme_as_cors_enabled(sm, "qvx");
  // Every event reaches every page view, by script evaluation on the loop.
  subscription_ = app_.events().subscribe([this](const std::string& name, const std::optional<json>& payload) {
    ordered_json e = ordered_json::object();
    e["event"] = name;
    e["id"] = ++event_id_;
    e["payload"] = jsonx::or_null(payload);
    std::string script = "window.__qvxDeliver && window.__qvxDeliver(" + jsonx::compact(e) + ");";
    post([this, script = std::move(script)] { deliver_event(script); });
  });
}

GtkShell::~GtkShell() { app_.events().unsubscribe(subscription_); }

void GtkShell::deliver_event(const std::string& script) {
  for (auto& [label, v] : views_)
    if (page_views_[label]) webkit_web_view_evaluate_javascript(v, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
}

// ---- pages ----

void GtkShell::serve(WebKitURISchemeRequest* request) {
  const std::string uri = webkit_uri_scheme_request_get_uri(request);
  const pages::Page* page = is_page_url(uri) ? pages::find_page(uri.substr(std::string(kPageOrigin).size())) : nullptr;
  if (!page) {
    GError* e = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "no page %s", uri.c_str());
    webkit_uri_scheme_request_finish_error(request, e);
    g_error_free(e);
    return;
  }
  GBytes* data = g_bytes_new_with_free_func(page->bytes.data(), page->bytes.size(), drop_page_bytes,
                                            const_cast<pages::Page*>(page));
  GInputStream* body = g_memory_input_stream_new_from_bytes(data);
  g_bytes_unref(data);
  WebKitURISchemeResponse* res = webkit_uri_scheme_response_new(body, static_cast<gint64>(page->bytes.size()));
  const std::string mime(page->mime.substr(0, page->mime.find(';')));
  webkit_uri_scheme_response_set_content_type(res, mime.c_str());
  webkit_uri_scheme_response_set_status(res, 200, "OK");
  SoupMessageHeaders* h = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(h, "Content-Type", std::string(page->mime).c_str());
  auto policy = ctx_->policies.find(page->path);
  soup_message_headers_append(h, "Content-Security-Policy",
                              policy != ctx_->policies.end() ? policy->second.c_str() : std::string(pages::kDefaultPolicy).c_str());
  soup_message_headers_append(h, "X-Content-Type-Options", "nosniff");
  soup_message_headers_append(h, "Cache-Control", "no-cache");
  webkit_uri_scheme_response_set_http_headers(res, h);
  webkit_uri_scheme_request_finish_with_response(request, res);
  g_object_unref(res);
  g_object_unref(body);
}

// ---- the bridge ----

void GtkShell::on_bridge_message(WebKitWebView* from, JSCValue* value, WebKitScriptMessageReply* reply) {
  auto answer_now = [&](const std::string& error) {
    ordered_json r = ordered_json::object();
    r["ok"] = false;
    r["error"] = error;
    JSCValue* text = jsc_value_new_string(jsc_value_get_context(value), jsonx::compact(r).c_str());
    webkit_script_message_reply_return_value(reply, text);
    g_object_unref(text);
  };
  // Commands come only from the program's own pages.
  if (!is_page_url(view_uri(from))) {
    log::line("shell", "bridge message from a page that is not the program's refused: " + view_uri(from));
    answer_now("bridge closed to this page");
    return;
  }
  char* raw = jsc_value_to_json(value, 0);
  auto parsed = jsonx::parse(raw ? raw : "null");
  g_free(raw);
  // {shell, args}: a call of the window shell itself, not a command.
  if (parsed && parsed.value().is_object() && parsed.value().contains("shell")) {
    const json& m = parsed.value();
    if (!m["shell"].is_string()) {
      answer_now("bad message: expected {shell, args}");
      return;
    }
    JSCContext* js = JSC_CONTEXT(g_object_ref(jsc_value_get_context(value)));
    webkit_script_message_reply_ref(reply);
    shell_call(from, m["shell"].get<std::string>(), m.contains("args") ? m["args"] : json::object(), js, reply);
    return;
  }
  if (!parsed || !parsed.value().is_object() || !parsed.value().contains("name") || !parsed.value()["name"].is_string()) {
    answer_now("bad message: expected {name, args}");
    return;
  }
  const std::string name = parsed.value()["name"].get<std::string>();
  json args = parsed.value().contains("args") ? parsed.value()["args"] : json::object();
  JSCContext* js = JSC_CONTEXT(g_object_ref(jsc_value_get_context(value)));
  webkit_script_message_reply_ref(reply);
  const bool known = dispatcher_.invoke(name, std::move(args), [js, reply](CommandResult r) {
    post([js, reply, text = reply_text(r)] {
      JSCValue* v = jsc_value_new_string(js, text.c_str());
      webkit_script_message_reply_return_value(reply, v);
      g_object_unref(v);
      webkit_script_message_reply_unref(reply);
      g_object_unref(js);
    });
  });
  if (!known) {
    answer_now("Command " + name + " not found");
    webkit_script_message_reply_unref(reply);
    g_object_unref(js);
  }
}

namespace {

// Answers a held bridge reply once, on the main loop, whatever thread the
// answer comes from; a reply dropped unanswered says so.
class HeldReply {
 public:
  HeldReply(JSCContext* js, WebKitScriptMessageReply* reply) : js_(js), reply_(reply) {}
  HeldReply(const HeldReply&) = delete;
  HeldReply& operator=(const HeldReply&) = delete;
  ~HeldReply() {
    if (js_) answer(false, "the dialog went away without an answer");
  }
  void answer(bool ok, ordered_json value) {
    if (!js_) return;
    ordered_json out = ordered_json::object();
    out["ok"] = ok;
    out[ok ? "value" : "error"] = std::move(value);
    post([js = js_, reply = reply_, text = jsonx::compact(out)] {
      JSCValue* v = jsc_value_new_string(js, text.c_str());
      webkit_script_message_reply_return_value(reply, v);
      g_object_unref(v);
      webkit_script_message_reply_unref(reply);
      g_object_unref(js);
    });
    js_ = nullptr;
    reply_ = nullptr;
  }

 private:
  JSCContext* js_;
  WebKitScriptMessageReply* reply_;
};

}  // namespace

void GtkShell::shell_call(WebKitWebView* from, const std::string& name, const json&, JSCContext* js,
                          WebKitScriptMessageReply* reply) {
  auto held = std::make_shared<HeldReply>(js, reply);
  if (name == "start_window_drag") {
    Status s = start_window_drag(from);
    held->answer(s.ok(), s ? ordered_json(nullptr) : ordered_json(s.error()));
    return;
  }
  if (name == "open_files" && dialogs_) {
    dialogs_->open_files([held](std::vector<std::filesystem::path> files) {
      ordered_json paths = ordered_json::array();
      for (const auto& f : files)
        if (f.is_absolute()) paths.push_back(f.string());
      held->answer(true, std::move(paths));
    });
    return;
  }
  held->answer(false, name == "open_files" ? "no dialogs in this shell" : "Shell call " + name + " not found");
}

void GtkShell::on_button(WebKitWebView* view, const GdkEventButton& e) {
  if (e.button != GDK_BUTTON_PRIMARY) return;
  if (e.type == GDK_BUTTON_PRESS)
    press_ = Press{view, e.button, e.x_root, e.y_root, e.time};
  else if (e.type == GDK_BUTTON_RELEASE)
    press_.reset();
}

// A page asks, from its handler of the press, to move its window as a title
// bar would. The page's message comes after the press, by way of the web
// process; the move starts from that press itself (its button, place and
// time), which the window system needs, and only while it is still held.
Status GtkShell::start_window_drag(WebKitWebView* from) {
  if (!press_ || press_->view != from) return err("no button is held in this view");
  GtkWidget* top = gtk_widget_get_toplevel(GTK_WIDGET(from));
  if (!GTK_IS_WINDOW(top)) return err("the view is in no window");
  gtk_window_begin_move_drag(GTK_WINDOW(top), static_cast<gint>(press_->button), static_cast<gint>(press_->x_root),
                             static_cast<gint>(press_->y_root), press_->time);
  press_.reset();
  return {};
}

void GtkShell::on_files_dropped(const std::vector<std::string>& paths) {
  json payload = json::object();
  payload["paths"] = paths;
  app_.events().emit(event_names::kFileDrop, std::move(payload));
}

void GtkShell::watch_drops(WebKitWebView* v) {
  static const bool hooked = [] {
    g_type_class_unref(g_type_class_ref(GTK_TYPE_WIDGET));
    g_signal_add_emission_hook(g_signal_lookup("drag-data-received", GTK_TYPE_WIDGET), 0, drag_data_hook, nullptr, nullptr);
    g_signal_add_emission_hook(g_signal_lookup("drag-drop", GTK_TYPE_WIDGET), 0, drag_drop_hook, nullptr, nullptr);
    return true;
  }();
  (void)hooked;
  g_object_set_data(G_OBJECT(v), kWatchDrops, this);
}

// Page views never leave the program's pages: a link to the web, mail or a
// phone number goes to the system's handler, anything else is refused.
bool GtkShell::decide_page_policy(WebKitPolicyDecision* d, WebKitPolicyDecisionType type) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  WebKitNavigationAction* a = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(d));
  const std::string uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(a));
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && (is_page_url(uri) || uri == "about:blank")) {
    webkit_policy_decision_use(d);
    return TRUE;
  }
  const bool link = webkit_navigation_action_get_navigation_type(a) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED ||
                    webkit_navigation_action_is_user_gesture(a);
  if (link && shell::link_allowed(uri) && opener_) {
    if (auto s = opener_->open_url(uri); !s) log::line("shell", "link not opened: " + s.error());
  }
  webkit_policy_decision_ignore(d);
  return TRUE;
}

WebKitWebView* GtkShell::page_view(const std::string& label, const std::string& page) {
  WebKitUserContentManager* ucm = webkit_user_content_manager_new();
  webkit_user_content_manager_register_script_message_handler_with_reply(ucm, "qvx", nullptr);
  auto* v = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_, "user-content-manager", ucm, nullptr));
  g_object_unref(ucm);
  if (!gpu_rendering())
    webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(v), WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  g_object_set_data(G_OBJECT(v), "qvx-shell", this);
  g_signal_connect(ucm, "script-message-with-reply-received::qvx", G_CALLBACK(bridge_cb), v);
  g_signal_connect(v, "decide-policy", G_CALLBACK(page_policy_cb), this);
  g_signal_connect(v, "create", G_CALLBACK(no_new_view_cb), nullptr);
  g_signal_connect(v, "button-press-event", G_CALLBACK(button_cb), this);
  g_signal_connect(v, "button-release-event", G_CALLBACK(button_cb), this);
  views_[label] = v;
  page_views_[label] = true;
  webkit_web_view_load_uri(v, page_url(page).c_str());
  return v;
}

void GtkShell::forget_window(const std::string& label) {
  windows_.erase(label);
  press_.reset();
  auto drop = [&](const std::string& l) {
    views_.erase(l);
    page_views_.erase(l);
  };
  drop(label);
  if (label == "main") {
    drop("dashboard");
    drop("editor");
    overlay_ = nullptr;
  }
}

WebKitWebView* GtkShell::create_editor() {
  WebKitWebView* editor = page_view("editor", "editor.html");
  watch_drops(editor);
  // Above the dashboard, filling the window like it; hidden until shown.
  gtk_overlay_add_overlay(GTK_OVERLAY(overlay_), GTK_WIDGET(editor));
  return editor;
}

// ---- windows ----

WebKitWebView* GtkShell::view(const std::string& label) {
  auto it = views_.find(label);
  return it == views_.end() ? nullptr : it->second;
}

GtkWidget* GtkShell::window(const std::string& label) {
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : it->second;
}

// A window's label wins over its web view's (settings, login name both).
GtkWidget* GtkShell::widget(const std::string& label) {
  if (GtkWidget* w = window(label)) return w;
  if (WebKitWebView* v = view(label)) return GTK_WIDGET(v);
  return nullptr;
}

bool GtkShell::exists(const std::string& label) {
  return on_main<bool>([this, label] { return widget(label) != nullptr || (label == "editor" && editor_pending()); }, false);
}

Status GtkShell::create_main() {
  return on_main_status([this]() -> Status {
    if (window("main")) return err("a window labelled main already exists");
    GtkWidget* win = new_window("", 1280, 800);
    GdkGeometry g{};
    g.min_width = 800;
    g.min_height = 600;
    gtk_window_set_geometry_hints(GTK_WINDOW(win), nullptr, &g, GDK_HINT_MIN_SIZE);
    // Both views fill the window whatever its size or scale; the editor
    // lies above, made when it is first shown.
    overlay_ = gtk_overlay_new();
    WebKitWebView* dashboard = page_view("dashboard", "dashboard.html");
    watch_drops(dashboard);
    gtk_container_add(GTK_CONTAINER(overlay_), GTK_WIDGET(dashboard));
    gtk_container_add(GTK_CONTAINER(win), overlay_);
    gtk_widget_show(overlay_);
    gtk_widget_show(GTK_WIDGET(dashboard));
    // Closing hides: the program lives on in the tray.
    g_signal_connect(win, "delete-event", G_CALLBACK(gtk_widget_hide_on_delete), nullptr);
    g_signal_connect_data(win, "destroy", G_CALLBACK(window_destroyed_cb), new Forget{this, "main"}, delete_forget,
                          GConnectFlags(0));
    windows_["main"] = win;
    gtk_widget_show(win);
    gtk_window_present(GTK_WINDOW(win));
    return {};
  });
}

Status GtkShell::create_settings(const std::string& title) {
  return on_main_status([this, title]() -> Status {
    if (window("settings")) return err("a window labelled settings already exists");
    GtkWidget* win = new_window(title, 520, 700);
    WebKitWebView* v = page_view("settings", "index.html");
    gtk_container_add(GTK_CONTAINER(win), GTK_WIDGET(v));
    g_signal_connect_data(win, "destroy", G_CALLBACK(window_destroyed_cb), new Forget{this, "settings"}, delete_forget,
                          GConnectFlags(0));
    windows_["settings"] = win;
    gtk_widget_show_all(win);
    return {};
  });
}

Status GtkShell::create_login(const std::string& url, const std::string& title, const std::string& user_agent) {
  std::string origin = http::origin_of(url);
  if (origin.empty()) return err("invalid login address: " + url);
  return on_main_status([this, url, title, user_agent, origin = std::move(origin)]() -> Status {
    if (window("login")) return err("a window labelled login already exists");
    GtkWidget* win = new_window(title, 1280, 800);
    // Its own content manager: no bridge, no scripts of ours.
    WebKitUserContentManager* ucm = webkit_user_content_manager_new();
    auto* v = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_, "user-content-manager", ucm, nullptr));
    g_object_unref(ucm);
    webkit_settings_set_user_agent(webkit_web_view_get_settings(v), user_agent.c_str());
    g_signal_connect_data(v, "decide-policy", G_CALLBACK(login_policy_cb), new std::string(origin), delete_string,
                          GConnectFlags(0));
    g_signal_connect(v, "permission-request", G_CALLBACK(deny_permission_cb), nullptr);
    g_signal_connect(v, "create", G_CALLBACK(no_new_view_cb), nullptr);
    gtk_container_add(GTK_CONTAINER(win), GTK_WIDGET(v));
    g_signal_connect_data(win, "destroy", G_CALLBACK(window_destroyed_cb), new Forget{this, "login"}, delete_forget,
                          GConnectFlags(0));
    windows_["login"] = win;
    views_["login"] = v;
    page_views_["login"] = false;
    webkit_web_view_load_uri(v, url.c_str());
    gtk_widget_show_all(win);
    return {};
  });
}

Status GtkShell::show(const std::string& label) {
  return on_main_status([this, label]() -> Status {
    if (label == "editor" && editor_pending()) create_editor();
    GtkWidget* w = widget(label);
    if (!w) return err("no window or web view labelled " + label);
    gtk_widget_show(w);
    return {};
  });
}

Status GtkShell::hide(const std::string& label) {
  return on_main_status([this, label]() -> Status {
    if (label == "editor" && editor_pending()) return {};  // not made yet: hidden already
    GtkWidget* w = widget(label);
    if (!w) return err("no window or web view labelled " + label);
    gtk_widget_hide(w);
    return {};
  });
}

Status GtkShell::focus(const std::string& label) {
  return on_main_status([this, label]() -> Status {
    if (GtkWidget* w = window(label)) {
      gtk_window_present(GTK_WINDOW(w));
      return {};
    }
    if (WebKitWebView* v = view(label)) {
      gtk_widget_grab_focus(GTK_WIDGET(v));
      return {};
    }
    if (label == "editor" && editor_pending()) return {};  // hidden: nothing to focus
    return err("no window or web view labelled " + label);
  });
}

Status GtkShell::unminimize(const std::string& label) {
  return on_main_status([this, label]() -> Status {
    GtkWidget* w = window(label);
    if (!w) return err("no window labelled " + label);
    gtk_window_deiconify(GTK_WINDOW(w));
    return {};
  });
}

Status GtkShell::destroy(const std::string& label) {
  return on_main_status([this, label]() -> Status {
    GtkWidget* w = window(label);
    if (!w) return err("no window labelled " + label);
    gtk_widget_destroy(w);  // the destroy handler forgets its labels
    return {};
  });
}

std::optional<bool> GtkShell::on_screen(const std::string& label) {
  return on_main<std::optional<bool>>(
      [this, label]() -> std::optional<bool> {
        GtkWidget* w = label == "editor" && editor_pending() ? overlay_ : widget(label);
        if (!w) return std::nullopt;
        GtkWidget* top = gtk_widget_get_toplevel(w);
        if (!gtk_widget_get_visible(top)) return false;
        GdkWindow* gw = gtk_widget_get_window(top);
        return !(gw && (gdk_window_get_state(gw) & GDK_WINDOW_STATE_ICONIFIED));
      },
      std::nullopt);
}

Result<std::string> GtkShell::url(const std::string& label) {
  return on_main<Result<std::string>>(
      [this, label]() -> Result<std::string> {
        WebKitWebView* v = view(label);
        if (!v) return err("no web view labelled " + label);
        return view_uri(v);
      },
      err("the window shell is not answering"));
}

namespace {

using CookieAnswer = std::promise<Result<std::vector<Cookie>>>;

void cookies_read_cb(GObject* source, GAsyncResult* res, gpointer p) {
  std::unique_ptr<CookieAnswer> answer(static_cast<CookieAnswer*>(p));
  GError* e = nullptr;
  GList* list = webkit_cookie_manager_get_cookies_finish(WEBKIT_COOKIE_MANAGER(source), res, &e);
  if (e) {
    answer->set_value(err(std::string("cookies: ") + e->message));
    g_error_free(e);
    return;
  }
  std::vector<Cookie> out;
  for (GList* c = list; c; c = c->next) {
    auto* k = static_cast<SoupCookie*>(c->data);
    out.push_back({soup_cookie_get_name(k), soup_cookie_get_value(k), soup_cookie_get_domain(k), soup_cookie_get_path(k),
                   soup_cookie_get_secure(k) != FALSE, soup_cookie_get_http_only(k) != FALSE});
  }
  g_list_free_full(list, reinterpret_cast<GDestroyNotify>(soup_cookie_free));
  answer->set_value(std::move(out));
}

}  // namespace

Result<std::vector<Cookie>> GtkShell::cookies(const std::string& url) {
  // The store answers on the main loop, so the main loop cannot wait here.
  if (on_main_thread()) return err("cookies: call from a task, not the main thread");
  auto answer = std::make_unique<CookieAnswer>();
  auto result = answer->get_future();
  post([this, url, a = answer.release()] {
    webkit_cookie_manager_get_cookies(webkit_web_context_get_cookie_manager(web_), url.c_str(), nullptr, cookies_read_cb, a);
  });
  if (result.wait_for(std::chrono::seconds(15)) != std::future_status::ready) return err("cookies: no answer");
  return result.get();
}

Status GtkShell::clear_origin_data(const std::string& origin) {
  std::string o = http::origin_of(origin);
  if (o.empty()) return err("invalid origin: " + origin);
  return on_main_status([this, origin = std::move(o), host = http::host_of(origin)]() -> Status {
    // The cookies the portal would receive, one by one, and its session
    // storage: the pages' own storage under qvx://app is another origin.
    WebKitCookieManager* cm = webkit_web_context_get_cookie_manager(web_);
    webkit_cookie_manager_get_cookies(cm, (origin + "/").c_str(), nullptr, remove_cookies_cb, nullptr);
    WebKitWebsiteDataManager* mgr = webkit_web_context_get_website_data_manager(web_);
    webkit_website_data_manager_fetch(mgr, kSessionData, nullptr, remove_session_cb, new std::string(host));
    return {};
  });
}

void GtkShell::quit(int status) {
  exit_status_ = status;
  post([] { gtk_main_quit(); });
}

}  // namespace qvx::platform::gui
