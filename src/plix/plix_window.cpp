// The window and its OpenGL compatibility context, the frame protocol, the
// display-mode list and full-screen switching, and the optional message
// thread that owns the window and pumps its events.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "data/data.h"
#include "plix/plix_local.h"

namespace gr {

// Zero until init_video registers it with SDL_RegisterEvents; plix_set_display pushes events of
// this type, and the window's thread turns each one into a call to plix_apply_display.
uint32_t plix_display_event = 0;

namespace {

// Set only once the OpenGL context exists and cleared by plix_close_window, so close_on_fatal
// never closes a window twice.
PlixWindow* open_window = nullptr;  // for the fatal-error clean-up
// Built once by build_modes and ended by a {0, 0, 0} entry, which is where plix_pick_mode stops;
// desktop_w and desktop_h stay 0 when the desktop mode could not be read.
std::vector<PlixVideoMode> mode_list;
bool modes_built = false;
int desktop_w = 0, desktop_h = 0;

// The same set is initialised in init_video and quit in destroy_window, so the two calls stay
// paired.
const uint32_t video_systems = SDL_INIT_VIDEO | SDL_INIT_JOYSTICK | SDL_INIT_GAMECONTROLLER;

// Which display system to use: the user's SDL_VIDEODRIVER, else X11 where
// there is an X display (SDL's own preference, also under XWayland), else
// Wayland; with neither there is no display, and the layer says so instead
// of letting SDL fall back to an invisible off-screen driver.
bool choose_video_driver() {
    // A driver the user set is left as it is, even if it names no working display.
    if (getenv("SDL_VIDEODRIVER")) return true;
    const char* x = getenv("DISPLAY");
    const char* wayland = getenv("WAYLAND_DISPLAY");
    if (x && *x) {
        // The overwrite argument is 0, and with both displays present Wayland is listed after X11
        // as SDL's fallback.
        setenv("SDL_VIDEODRIVER", wayland && *wayland ? "x11,wayland" : "x11", 0);
        return true;
    }
    if (wayland && *wayland) {
        setenv("SDL_VIDEODRIVER", "wayland", 0);
        return true;
    }
    return false;
}

bool accepted_depth(int bits) { return bits == 8 || bits == 15 || bits == 16 || bits == 24 || bits == 32; }

// Modes differing only in refresh rate count as one: 1920x1080x32@60 and 1920x1080x32@144 give a
// single entry, and only the first is logged as found.
void add_mode(const SDL_DisplayMode& m, const char* what) {
    const int bits = int(SDL_BITSPERPIXEL(m.format));
    if (!accepted_depth(bits)) {
        log_printf("%s %dx%dx%d@%dhz (ignored)\n", what, m.w, m.h, bits, m.refresh_rate);
        return;
    }
    for (const PlixVideoMode& e : mode_list)
        if (e.width == m.w && e.height == m.h && e.bits == bits) return;
    mode_list.push_back({m.w, m.h, bits});
    log_printf("%s %dx%dx%d@%dhz\n", what, m.w, m.h, bits, m.refresh_rate);
}

// Reads the desktop mode and every mode of the first display.
void build_modes() {
    // Marked built before any query, so a display that cannot report its modes is not asked again.
    modes_built = true;
    mode_list.clear();
    SDL_DisplayMode desk;
    // The desktop mode goes first, ahead of the display's own list, and add_mode then drops its
    // duplicate.
    if (SDL_GetDesktopDisplayMode(0, &desk) == 0) {
        desktop_w = desk.w;
        desktop_h = desk.h;
        const int bits = int(SDL_BITSPERPIXEL(desk.format));
        if (accepted_depth(bits)) {
            mode_list.push_back({desk.w, desk.h, bits});
            log_printf("Registry mode is %dx%dx%d@%dhz\n", desk.w, desk.h, bits, desk.refresh_rate);
        } else {
            log_printf("Registry mode is %dx%dx%d@%dhz (ignored)\n", desk.w, desk.h, bits, desk.refresh_rate);
        }
    }
    const int n = SDL_GetNumDisplayModes(0);
    for (int i = 0; i < n; i++) {
        SDL_DisplayMode m;
        if (SDL_GetDisplayMode(0, i, &m) == 0) add_mode(m, "Found mode");
    }
    // The terminator that plix_pick_mode and any other reader of the returned array stop at.
    mode_list.push_back({0, 0, 0});
}

void message_box(const char* title, const char* text) {
    // With no display the box itself fails, and the text goes to stderr instead.
    if (SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_ERROR, title, text, nullptr) != 0)
        fprintf(stderr, "%s: %s\n", title, text);
}

void close_on_fatal() {
    if (open_window) plix_close_window(open_window);
}

void set_gl_attributes(int colour_bits, int alpha, int depth, int stencil, int accum) {
    // Colour depths of 16 bits or fewer get 5 bits per channel; anything larger gets 8.
    const int channel = colour_bits <= 16 ? 5 : 8;
    SDL_GL_SetAttribute(SDL_GL_RED_SIZE, channel);
    SDL_GL_SetAttribute(SDL_GL_GREEN_SIZE, channel);
    SDL_GL_SetAttribute(SDL_GL_BLUE_SIZE, channel);
    SDL_GL_SetAttribute(SDL_GL_ALPHA_SIZE, alpha);
    SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, depth);
    SDL_GL_SetAttribute(SDL_GL_STENCIL_SIZE, stencil);
    SDL_GL_SetAttribute(SDL_GL_ACCUM_RED_SIZE, accum);
    SDL_GL_SetAttribute(SDL_GL_ACCUM_GREEN_SIZE, accum);
    SDL_GL_SetAttribute(SDL_GL_ACCUM_BLUE_SIZE, accum);
    SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
    // These attributes only take effect if they are set before the window and its context are
    // created.
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_COMPATIBILITY);
}

// The full-screen size for a request, from the mode list.
void fullscreen_size(int width, int height, int* w, int* h) {
    plix_pick_mode(plix_video_modes(), width, height, desktop_w, desktop_h, w, h);
}

// Switches the window to full screen at a size (0 x 0: the desktop's own mode).
bool go_fullscreen(PlixWindow* w, int width, int height) {
    int fw, fh;
    fullscreen_size(width, height, &fw, &fh);
    // Recorded even when the switch below fails.
    w->fullscreen_width = fw;
    w->fullscreen_height = fh;
    int r;
    // A desktop-sized or 0 x 0 request takes the desktop's own mode without a mode change; any
    // other size asks SDL for the closest real display mode, and uses the size itself when SDL
    // finds none.
    if ((width == 0 || height == 0) || (fw == desktop_w && fh == desktop_h)) {
        r = SDL_SetWindowFullscreen(w->sdl, SDL_WINDOW_FULLSCREEN_DESKTOP);
    } else {
        SDL_DisplayMode want{}, got{};
        want.w = fw;
        want.h = fh;
        if (!SDL_GetClosestDisplayMode(0, &want, &got)) got = want;
        SDL_SetWindowDisplayMode(w->sdl, &got);
        r = SDL_SetWindowFullscreen(w->sdl, SDL_WINDOW_FULLSCREEN);
    }
    if (r != 0) {
        plix_error("Can't switch to full screen (%s)", SDL_GetError());
        return false;
    }
    w->fullscreen = true;
    return true;
}

// Creates the SDL window (on the thread that will pump its events).
bool create_window(PlixWindow* w, uint32_t flags) {
    log_printf("Creating window\n");
    int width = w->width, height = w->height;
    // A 0 x 0 request opens at the desktop size, or at 640x480 when the desktop mode is unknown.
    if (width == 0 || height == 0) {
        width = desktop_w ? desktop_w : 640;
        height = desktop_h ? desktop_h : 480;
    }
    uint32_t sdl_flags = SDL_WINDOW_OPENGL | SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI;
    w->sdl = SDL_CreateWindow(w->title.c_str(), SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED, width, height,
                              sdl_flags);
    if (!w->sdl) {
        plix_error("Can't create window! (%s)", SDL_GetError());
        return false;
    }
    w->window_id = SDL_GetWindowID(w->sdl);
    // A failed switch is logged by go_fullscreen, and the window stays open in windowed mode.
    if (flags & PLIX_FULLSCREEN) go_fullscreen(w, w->width, w->height);
    SDL_DisableScreenSaver();
    SDL_RaiseWindow(w->sdl);
    log_printf("Foregrounded and locked\n");
    // Devices are opened on the thread that owns the window, and the cursor's buttons are aliased
    // to the mouse's.
    plix_devices_open(w);
    plix_alias("cursor-left", "Mouse Left");
    plix_alias("cursor-middle", "Mouse Middle");
    plix_alias("cursor-right", "Mouse Right");
    return true;
}

void destroy_window(PlixWindow* w) {
    // Devices close before the window is destroyed and before the subsystems they use are quit.
    plix_devices_close(w);
    if (w->sdl) {
        log_printf("Destroying window\n");
        SDL_DestroyWindow(w->sdl);
        w->sdl = nullptr;
    }
    SDL_QuitSubSystem(video_systems);
    log_printf("Window shutdown complete\n");
}

bool init_video() {
    // The platform's own fullscreen behaviour: losing focus leaves the
    // desktop mode and minimises, coming back switches again.
    SDL_SetHint(SDL_HINT_VIDEO_MINIMIZE_ON_FOCUS_LOSS, "1");
    // Pads keep sending events while the window is out of focus.
    SDL_SetHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS, "1");
    if (!choose_video_driver()) {
        plix_error("No display (neither DISPLAY nor WAYLAND_DISPLAY is set)");
        return false;
    }
    if (SDL_InitSubSystem(video_systems) != 0) {
        plix_error("Can't open the display (%s)", SDL_GetError());
        return false;
    }
    // Registered once per process; a later window reuses the same event type.
    if (!plix_display_event) plix_display_event = SDL_RegisterEvents(1);
    return true;
}

struct ThreadStart {
    PlixWindow* window;
    uint32_t flags;
};

int message_thread(void* data) {
    // The start record is heap-allocated by the opener; the thread copies it and frees it.
    const ThreadStart start = *static_cast<ThreadStart*>(data);
    delete static_cast<ThreadStart*>(data);
    PlixWindow* w = start.window;
    const uint32_t flags = start.flags;
    // The window is created on this thread so that the thread pumping its events is the one that
    // owns it.
    bool ok = init_video() && create_window(w, flags);
    {
        std::lock_guard<std::mutex> lock(w->start_mutex);
        // Written under the mutex before the notification, so the opener's wait predicate cannot
        // miss it.
        w->start_state = ok ? 1 : -1;
    }
    w->start_cv.notify_all();
    // On failure the thread cleans up after itself; the opener only joins it.
    if (!ok) {
        if (w->sdl) destroy_window(w);
        else SDL_QuitSubSystem(video_systems);
        return 1;
    }
    SDL_Event e;
    while (!w->closing) {
        // The wait times out after 5 ms, so the closing flag is checked at least that often; the
        // inner loop then drains everything already queued.
        if (SDL_WaitEventTimeout(&e, 5)) {
            plix_handle_sdl_event(w, e);
            while (SDL_PollEvent(&e)) plix_handle_sdl_event(w, e);
        }
    }
    destroy_window(w);
    return 0;
}

}  // namespace

const PlixVideoMode* plix_video_modes() {
    if (!modes_built) {
        // The list is made before the window exists, so the display is opened
        // for it alone.
        const bool had_video = SDL_WasInit(SDL_INIT_VIDEO) != 0;
        // Before any window exists, the video subsystem is opened just for the query and quit
        // again; if it cannot be opened, the list holds only the terminator.
        if (had_video || (choose_video_driver() && SDL_InitSubSystem(SDL_INIT_VIDEO) == 0)) {
            build_modes();
            if (!had_video) SDL_QuitSubSystem(SDL_INIT_VIDEO);
        } else {
            mode_list = {{0, 0, 0}};
        }
    }
    return mode_list.data();
}

// Picks the smallest mode, by width plus height, that is at least as large as the request. For
// 800x600 with modes 640x480, 1024x768 and 1920x1080, the first is too small and 1024x768 (sum
// 1792) beats 1920x1080 (3000). When nothing fits, or the request is 0 x 0, the desktop size is
// returned.
void plix_pick_mode(const PlixVideoMode* modes, int width, int height, int desktop_width, int desktop_height,
                    int* out_width, int* out_height) {
    *out_width = desktop_width;
    *out_height = desktop_height;
    if (width == 0 || height == 0) return;
    int best = -1;
    // A null list is treated as empty.
    for (const PlixVideoMode* m = modes; m && (m->width || m->height); m++) {
        if (m->width < width || m->height < height) continue;
        if (best < 0 || m->width + m->height < best) {
            best = m->width + m->height;
            *out_width = m->width;
            *out_height = m->height;
        }
    }
}

PlixWindow* plix_open_gl_window(const char* title, int width, int height, uint32_t flags, int alpha_bits,
                                int depth_bits, int stencil_bits, int accum_bits) {
    log_printf("Display scaling disabled via SDL_WINDOW_ALLOW_HIGHDPI\n");
    // Fills desktop_w and desktop_h, which create_window and fullscreen_size rely on.
    plix_video_modes();
    PlixWindow* w = new PlixWindow;
    w->title = title ? title : "";
    w->width = width;
    w->height = height;
    w->colour_bits = int(flags & PLIX_COLOUR_BITS_MASK);
    w->threaded = plix_option_bool("threaded", false);
    log_printf("Options:\n");
    log_printf("%10s [%s]\n", "threaded:", w->threaded ? "on" : "off");

    log_printf("Choosing pixel format\n");
    set_gl_attributes(w->colour_bits == 32 ? 24 : w->colour_bits, alpha_bits, depth_bits, stencil_bits, accum_bits);
    bool ok;
    if (w->threaded) {
        log_printf("Starting message processing thread\n");
        w->thread = SDL_CreateThread(message_thread, "plix messages", new ThreadStart{w, flags});
        if (!w->thread) {
            plix_error("Can't create thread!");
            delete w;
            return nullptr;
        }
        std::unique_lock<std::mutex> lock(w->start_mutex);
        // Blocks until the message thread reports that the window was made or failed.
        w->start_cv.wait(lock, [w] { return w->start_state != 0; });
        ok = w->start_state > 0;
        if (!ok) {
            lock.unlock();
            SDL_WaitThread(w->thread, nullptr);
            delete w;
            return nullptr;
        }
    } else {
        ok = init_video() && create_window(w, flags);
        if (!ok) {
            // destroy_window also quits the subsystems; without a window they are quit only if
            // video was brought up.
            if (w->sdl) destroy_window(w);
            else if (SDL_WasInit(SDL_INIT_VIDEO)) SDL_QuitSubSystem(video_systems);
            delete w;
            return nullptr;
        }
    }

    log_printf("Creating OpenGL context\n");
    // The context is created and made current on the calling thread, even when another thread owns
    // the window.
    w->gl = SDL_GL_CreateContext(w->sdl);
    if (!w->gl || SDL_GL_MakeCurrent(w->sdl, w->gl) != 0) {
        plix_error("Couldn't create OpenGL context (%s)", SDL_GetError());
        plix_close_window(w);
        return nullptr;
    }
    SDL_GL_SetSwapInterval(0);
    int dw = 0, dh = 0;
    // The drawable size replaces the size asked for; with SDL_WINDOW_ALLOW_HIGHDPI it can differ
    // from the window size.
    SDL_GL_GetDrawableSize(w->sdl, &dw, &dh);
    w->width = dw;
    w->height = dh;
    open_window = w;
    fatal_box_handler = message_box;
    // fatal_cleanup_add is called once per process; close_on_fatal checks open_window each time.
    static bool cleanup_added = false;
    if (!cleanup_added) {
        fatal_cleanup_add(close_on_fatal);
        cleanup_added = true;
    }
    return w;
}

void plix_close_window(PlixWindow* w) {
    if (!w) return;
    if (open_window == w) open_window = nullptr;
    if (w->gl) {
        log_printf("Deleting OpenGL context\n");
        // The context is released before it is deleted, and both happen before the window is
        // destroyed.
        SDL_GL_MakeCurrent(w->sdl, nullptr);
        SDL_GL_DeleteContext(w->gl);
        w->gl = nullptr;
    }
    if (w->threaded) {
        log_printf("Setting close flag\n");
        // The message thread sees the flag within one 5 ms wait, destroys the window itself, and
        // is then joined.
        w->closing = true;
        if (w->thread) SDL_WaitThread(w->thread, nullptr);
        w->thread = nullptr;
        log_printf("Message processing thread done\n");
    } else {
        w->closing = true;
        destroy_window(w);
    }
    fatal_box_handler = nullptr;
    delete w;
}

const PlixFrameInfo* plix_begin_frame(PlixWindow* w) {
    // On a non-null return frame_lock stays held, so every successful call must be followed by
    // plix_end_frame on the same thread.
    if (!w || !w->gl || w->minimised) return nullptr;
    w->frame_lock.lock();
    if (w->suspended) {
        w->frame_lock.unlock();
        return nullptr;
    }
    int dw = 0, dh = 0;
    SDL_GL_GetDrawableSize(w->sdl, &dw, &dh);
    // A zero drawable size falls back to the last known size.
    if (dw <= 0 || dh <= 0) {
        dw = w->width;
        dh = w->height;
    }
    w->frame = PlixFrameInfo{0, dw, dh};
    return &w->frame;
}

bool plix_end_frame(PlixWindow* w) {
    SDL_GL_SwapWindow(w->sdl);
    w->frame_lock.unlock();
    return true;
}

void plix_set_suspended(PlixWindow* w, bool suspended) {
    // Taking frame_lock makes the caller wait for a frame in progress to end; plix_begin_frame
    // sees the new flag on its next call.
    std::lock_guard<std::mutex> lock(w->frame_lock);
    w->suspended = suspended;
}

void plix_set_display(PlixWindow* w, int width, int height, uint32_t flags) {
    SDL_Event e{};
    e.type = plix_display_event;
    e.user.windowID = w->window_id;
    e.user.code = (flags & PLIX_FULLSCREEN) ? 1 : 0;
    // Width goes in the high 16 bits and height in the low 16: 1280x720 packs to 0x050002D0.
    e.user.data1 = reinterpret_cast<void*>(intptr_t((uint32_t(width) << 16) | (uint32_t(height) & 0xFFFF)));
    // Queued rather than applied, so the switch runs on the thread that pumps the window's events.
    SDL_PushEvent(&e);
}

void plix_apply_display(PlixWindow* w, int width, int height, bool fullscreen) {
    // Drawing stays suspended for the whole switch, so no frame is begun while the mode or size is
    // changing.
    plix_set_suspended(w, true);
    if (fullscreen) {
        go_fullscreen(w, width, height);
    } else {
        SDL_SetWindowFullscreen(w->sdl, 0);
        w->fullscreen = false;
        // Leaving full screen at 0 x 0 sizes the window to the desktop, or to 640x480 when the
        // desktop mode is unknown.
        if (width == 0 || height == 0) {
            width = desktop_w ? desktop_w : 640;
            height = desktop_h ? desktop_h : 480;
        }
        SDL_SetWindowSize(w->sdl, width, height);
    }
    plix_set_suspended(w, false);
}

void* plix_gl_proc(const char* name) { return SDL_GL_GetProcAddress(name); }

}  // namespace gr
