// The sanitizer build's leak checker: GStreamer and GLib keep their plugin
// registry and type system for the life of the process, by design.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libgst\nleak:libglib\nleak:libgobject\nleak:libgio\nleak:libgmodule\n";
}
