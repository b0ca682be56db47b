// GLib allocates once while GStreamer starts and never frees it; with the fast unwinder the leak
// checker sees only GLib's frames, so GLib's allocations are not counted as leaks.
// When GStreamer's plugin scanner is slow (a loaded machine, a fresh registry), GStreamer loads the
// plugins into the process itself; the SRT library keeps one allocation of its start-up.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libglib-2.0.so\n"
           "leak:libsrt-gnutls.so\n";
}
