// A small StatusNotifier host for the desktop tests: on the session bus it
// is the org.kde.StatusNotifierWatcher (with a host registered, as a panel
// makes it), takes the items' registrations, and does what a panel does with
// an item on request: read its properties, left-click it (Activate), read
// its menu (com.canonical.dbusmenu GetLayout) and click a menu entry.
//
// Standard output: "ready" once the watcher's name is held, "registered
// <json>" for each registration, and an answer per request. Requests on
// standard input, one a line: "<seq> item|props|activate|menu|click <id>",
// answered "<seq> ok <json>" or "<seq> err <text>". Ends with its input.
#include <gio/gio.h>
#include <unistd.h>

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>

using nlohmann::json;

namespace {

constexpr const char* kWatcher = "org.kde.StatusNotifierWatcher";
constexpr const char* kIntrospection = R"xml(<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
    <signal name="StatusNotifierItemUnregistered"><arg type="s"/></signal>
    <signal name="StatusNotifierHostRegistered"/>
  </interface>
</node>)xml";

struct Item {
  std::string service;
  std::string path;
};

GDBusConnection* bus = nullptr;
GMainLoop* loop = nullptr;
std::optional<Item> item;

void out(const std::string& line) {
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

json to_json(GVariant* v) {
  if (g_variant_is_of_type(v, G_VARIANT_TYPE_VARIANT)) {
    GVariant* inner = g_variant_get_variant(v);
    json j = to_json(inner);
    g_variant_unref(inner);
    return j;
  }
  if (g_variant_is_of_type(v, G_VARIANT_TYPE_STRING) || g_variant_is_of_type(v, G_VARIANT_TYPE_OBJECT_PATH))
    return g_variant_get_string(v, nullptr);
  if (g_variant_is_of_type(v, G_VARIANT_TYPE_BOOLEAN)) return bool(g_variant_get_boolean(v));
  if (g_variant_is_of_type(v, G_VARIANT_TYPE_INT32)) return g_variant_get_int32(v);
  if (g_variant_is_of_type(v, G_VARIANT_TYPE_UINT32)) return g_variant_get_uint32(v);
  if (g_variant_is_of_type(v, G_VARIANT_TYPE_BYTESTRING)) return json::object({{"bytes", g_variant_get_size(v)}});
  if (g_variant_is_of_type(v, G_VARIANT_TYPE("a{sv}"))) {
    json o = json::object();
    GVariantIter it;
    g_variant_iter_init(&it, v);
    const char* key;
    GVariant* value;
    while (g_variant_iter_next(&it, "{&sv}", &key, &value)) {
      o[key] = to_json(value);
      g_variant_unref(value);
    }
    return o;
  }
  if (g_variant_is_container(v)) {
    json a = json::array();
    const gsize n = g_variant_n_children(v);
    for (gsize i = 0; i < n; ++i) {
      GVariant* c = g_variant_get_child_value(v, i);
      a.push_back(to_json(c));
      g_variant_unref(c);
    }
    return a;
  }
  gchar* text = g_variant_print(v, FALSE);
  json j = std::string(text);
  g_free(text);
  return j;
}

// The method call's answer, or the error's text.
GVariant* call(const std::string& path, const char* iface, const char* method, GVariant* params, std::string& why) {
  GError* e = nullptr;
  GVariant* r = g_dbus_connection_call_sync(bus, item->service.c_str(), path.c_str(), iface, method, params, nullptr,
                                            G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &e);
  if (!r) {
    why = e ? e->message : "no answer";
    if (e) g_error_free(e);
  }
  return r;
}

// A dbusmenu layout node (ia{sv}av) as {id, type, label, enabled, visible,
// children}, with the protocol's defaults filled in.
json layout_node(GVariant* node) {
  gint32 id = 0;
  GVariant* props = nullptr;
  GVariant* children = nullptr;
  g_variant_get(node, "(i@a{sv}@av)", &id, &props, &children);
  json p = to_json(props);
  json n = {{"id", id},
            {"type", p.value("type", "standard")},
            {"label", p.value("label", "")},
            {"enabled", p.value("enabled", true)},
            {"visible", p.value("visible", true)},
            {"children", json::array()}};
  GVariantIter it;
  g_variant_iter_init(&it, children);
  GVariant* child;
  while (g_variant_iter_next(&it, "v", &child)) {
    n["children"].push_back(layout_node(child));
    g_variant_unref(child);
  }
  g_variant_unref(props);
  g_variant_unref(children);
  return n;
}

void handle(const std::string& line) {
  std::istringstream in(line);
  std::string seq, op, arg;
  in >> seq >> op >> arg;
  auto ok = [&](const json& j) { out(seq + " ok " + j.dump()); };
  auto fail = [&](const std::string& why) { out(seq + " err " + why); };
  if (op == "item") return ok(item ? json{{"service", item->service}, {"path", item->path}} : json(nullptr));
  if (!item) return fail("no item has registered");
  std::string why;
  if (op == "props") {
    GVariant* r = call(item->path, "org.freedesktop.DBus.Properties", "GetAll", g_variant_new("(s)", "org.kde.StatusNotifierItem"), why);
    if (!r) return fail(why);
    GVariant* all = g_variant_get_child_value(r, 0);
    json j = to_json(all);
    g_variant_unref(all);
    g_variant_unref(r);
    return ok(j);
  }
  if (op == "activate") {
    GVariant* r = call(item->path, "org.kde.StatusNotifierItem", "Activate", g_variant_new("(ii)", 0, 0), why);
    if (!r) return fail(why);
    g_variant_unref(r);
    return ok(nullptr);
  }
  // The menu's object, as the item names it.
  GVariant* m = call(item->path, "org.freedesktop.DBus.Properties", "Get", g_variant_new("(ss)", "org.kde.StatusNotifierItem", "Menu"), why);
  if (!m) return fail(why);
  const std::string menu = to_json(m)[0].get<std::string>();
  g_variant_unref(m);
  if (op == "menu") {
    const char* none[] = {nullptr};
    GVariant* r = call(menu, "com.canonical.dbusmenu", "GetLayout", g_variant_new("(ii^as)", 0, -1, none), why);
    if (!r) return fail(why);
    GVariant* root = g_variant_get_child_value(r, 1);
    json j = layout_node(root);
    g_variant_unref(root);
    g_variant_unref(r);
    return ok(j);
  }
  if (op == "click") {
    int id = 0;
    auto [end, ec] = std::from_chars(arg.data(), arg.data() + arg.size(), id);
    if (ec != std::errc() || end != arg.data() + arg.size()) return fail("click <item id>");
    GVariant* r = call(menu, "com.canonical.dbusmenu", "Event",
                       g_variant_new("(isvu)", id, "clicked", g_variant_new_int32(0), 0u), why);
    if (!r) return fail(why);
    g_variant_unref(r);
    return ok(nullptr);
  }
  fail("unknown request " + op);
}

void method_cb(GDBusConnection* c, const gchar* sender, const gchar*, const gchar*, const gchar* method, GVariant* params,
               GDBusMethodInvocation* inv, gpointer) {
  if (std::string(method) == "RegisterStatusNotifierItem") {
    const gchar* s = nullptr;
    g_variant_get(params, "(&s)", &s);
    // A path stands for an item on the caller's own connection.
    item = s[0] == '/' ? Item{sender, s} : Item{s, "/StatusNotifierItem"};
    g_dbus_method_invocation_return_value(inv, nullptr);
    const std::string id = item->service + item->path;
    g_dbus_connection_emit_signal(c, nullptr, "/StatusNotifierWatcher", kWatcher, "StatusNotifierItemRegistered",
                                  g_variant_new("(s)", id.c_str()), nullptr);
    out("registered " + json{{"service", item->service}, {"path", item->path}, {"sender", sender}}.dump());
    return;
  }
  g_dbus_method_invocation_return_value(inv, nullptr);
}

GVariant* property_cb(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name, GError**, gpointer) {
  const std::string n = name;
  if (n == "IsStatusNotifierHostRegistered") return g_variant_new_boolean(TRUE);
  if (n == "ProtocolVersion") return g_variant_new_int32(0);
  GVariantBuilder b;
  g_variant_builder_init(&b, G_VARIANT_TYPE("as"));
  if (item) g_variant_builder_add(&b, "s", (item->service + item->path).c_str());
  return g_variant_builder_end(&b);
}

const GDBusInterfaceVTable kVtable = {method_cb, property_cb, nullptr, {}};

gboolean stdin_cb(GIOChannel* ch, GIOCondition, gpointer) {
  gchar* line = nullptr;
  gsize len = 0;
  const GIOStatus s = g_io_channel_read_line(ch, &line, &len, nullptr, nullptr);
  if (s == G_IO_STATUS_EOF || s == G_IO_STATUS_ERROR) {
    g_main_loop_quit(loop);
    return G_SOURCE_REMOVE;
  }
  if (line) {
    std::string l(line, len);
    g_free(line);
    while (!l.empty() && (l.back() == '\n' || l.back() == '\r')) l.pop_back();
    if (!l.empty()) handle(l);
  }
  return G_SOURCE_CONTINUE;
}

void acquired_cb(GDBusConnection*, const gchar*, gpointer) { out("ready"); }

void lost_cb(GDBusConnection*, const gchar*, gpointer) {
  std::fprintf(stderr, "[sni-host] the watcher's name is not ours\n");
  std::exit(2);
}

}  // namespace

int main() {
  GError* e = nullptr;
  bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &e);
  if (!bus) {
    std::fprintf(stderr, "[sni-host] no session bus: %s\n", e ? e->message : "?");
    return 2;
  }
  GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
  if (!g_dbus_connection_register_object(bus, "/StatusNotifierWatcher", node->interfaces[0], &kVtable, nullptr, nullptr, &e)) {
    std::fprintf(stderr, "[sni-host] %s\n", e ? e->message : "cannot export the watcher");
    return 2;
  }
  g_bus_own_name_on_connection(bus, kWatcher, G_BUS_NAME_OWNER_FLAGS_DO_NOT_QUEUE, acquired_cb, lost_cb, nullptr, nullptr);
  loop = g_main_loop_new(nullptr, FALSE);
  GIOChannel* ch = g_io_channel_unix_new(STDIN_FILENO);
  g_io_add_watch(ch, GIOCondition(G_IO_IN | G_IO_HUP | G_IO_ERR), stdin_cb, nullptr);
  g_main_loop_run(loop);
  return 0;
}
