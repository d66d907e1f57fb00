// What third-party libraries keep until a test program ends (Mesa's software
// GL, Xlib, D-Bus) is not reported as a leak: the list is lsan.supp beside this file.
extern "C" const char* __lsan_default_suppressions() { return GR_LSAN_TEXT; }
