// GLib allocates once while GStreamer starts and never frees it; with the fast unwinder the leak
// checker sees only GLib's frames, so GLib's allocations are not counted as leaks.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libglib-2.0.so\n";
}
