// The on-screen message list and the program clock it reads.
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "data/data_local.h"

namespace gr {

MessageList messages;

namespace {
double program_seconds = 0;  // advanced by the main loop
}

double program_clock() { return program_seconds; }
void program_clock_set(double seconds) { program_seconds = seconds; }

// Reads line_setting before the reset and writes it back afterwards, so the limit on how many
// lines may show survives a clear while the ring, its cursor and the timer start over.
void messages_clear() {
    int setting = messages.line_setting;
    memset(messages.lines, 0, sizeof messages.lines);
    messages.next = 0;
    messages.shown = 0;
    messages.new_until = 0;
    messages.line_setting = setting;
}

void msg_print(const char* text) {
    size_t len = strlen(text);
    // When the text holds an escape character, the log copy gets an ANSI reset appended so its
    // colour does not carry into later log lines; a trailing newline is added only if the text
    // lacks one.
    const char* reset = strchr(text, '\x1b') ? "\x1b[0m" : "";
    if (len && text[len - 1] == '\n') log_printf("%s%s", text, reset);
    else log_printf("%s%s\n", text, reset);

    char* line = messages.lines[messages.next];
    // The slot at next is overwritten, so once the ring wraps the oldest line goes; snprintf cuts
    // the text to MESSAGE_CHARS including the terminator.
    snprintf(line, MESSAGE_CHARS, "%s", text);
    messages.next = (messages.next + 1) % MESSAGE_RING;
    // One more line shows per message, up to line_setting.
    if (messages.shown < messages.line_setting) messages.shown++;
    messages.new_until = program_seconds + 2.0;
}

// A new message holds for 2 seconds, then one line drops per 5 seconds: a message at 10.0 sets
// new_until to 12.0, a call at 12.1 drops a line and sets 17.1.
void messages_expire(double now) {
    if (messages.shown > 0 && now > messages.new_until) {
        messages.shown--;
        messages.new_until = now + 5.0;
    }
}

void msg_printf(const char* format, ...) {
    char text[1024];
    va_list ap;
    va_start(ap, format);
    // Text past 1023 characters is cut off.
    vsnprintf(text, sizeof text, format, ap);
    va_end(ap);
    msg_print(text);
}

}  // namespace gr
