// The windowed program from start-up to shutdown, in their fixed order: the
// settings and lists, the window with its GL context, audio, the controls,
// the physics world and the first race, the main loop, then everything
// released in reverse with the configuration written last.
#include <csignal>
#include <cstdio>
#include <cstring>
#include <unistd.h>

#include <GL/gl.h>

#include "app/app.h"
#include "app/game.h"
#include "app/game_local.h"
#include "editor/editor.h"
#include "data/data.h"
#include "gfx/gl.h"
#include "gfx/image.h"
#include "gfx/scene.h"
#include "plix/plix.h"
#include "terrain/terrain.h"

namespace gr {

namespace {

std::vector<std::pair<int, int>> display_sizes() {
    std::vector<std::pair<int, int>> sizes;
    for (const PlixVideoMode* m = plix_video_modes(); m->width || m->height; m++) {
        bool seen = false;
        for (const auto& s : sizes) seen = seen || (s.first == m->width && s.second == m->height);
        if (!seen) sizes.emplace_back(m->width, m->height);
    }
    return sizes;
}

// Step 16: windowed at xres x yres, or full screen at the chosen mode's size
// ("Default Fullscreen" is the desktop's own).
PlixWindow* open_game_window() {
    uint32_t flags = uint32_t(launch.colour_bits) & PLIX_COLOUR_BITS_MASK;
    int width = 0, height = 0;
    if (settings.video_mode.index == 1) {
        width = settings.window_width;
        height = settings.window_height;
    } else {
        flags |= PLIX_FULLSCREEN;
        if (settings.video_mode.index > 1) sscanf(setting_choice_name(settings.video_mode), "%dx%d", &width, &height);
    }
    return plix_open_gl_window("Gravelrun", width, height, flags, 0, launch.depth_bits, 0, 0);
}

// Step 18: the first frame that can be drawn, within about ten seconds.
bool wait_until_drawable(PlixWindow* w) {
    for (int i = 0; i < 162; i++) {
        if (const PlixFrameInfo* f = plix_begin_frame(w)) {
            glViewport(0, 0, f->width, f->height);
            glClearColor(0.196078f, 0.6f, 0.8f, 0.0f);
            glClear(GL_COLOR_BUFFER_BIT);
            plix_end_frame(w);
            return true;
        }
        plix_sleep(0, 62500);
    }
    return false;
}

// Steps 19 and 20: what the GL is, and its start state.
void gl_start() {
    auto text = [](GLenum e) {
        const GLubyte* s = glGetString(e);
        return s ? reinterpret_cast<const char*>(s) : "";
    };
    log_printf("GL_VENDOR: %s\n", text(GL_VENDOR));
    log_printf("GL_RENDERER: %s\n", text(GL_RENDERER));
    log_printf("GL_VERSION: %s\n", text(GL_VERSION));
    log_printf("GL_EXTENSIONS: %s\n", text(GL_EXTENSIONS));
    gl_extensions_load();
    if (settings.debug_level >= 2) gl_debug_output_start();
    // Shaders are decided before the first track loads, so the normal and
    // specular companions of textures load with it.
    std::string why_not;
    gfx_options.shaders = shaders_wanted(settings.use_shader.index == 1, &why_not) && shader_programs_build();
    if (gfx_options.shaders) log_printf("Shader programs in use\n");
    else log_printf("Shader programs not used (%s)\n", why_not.empty() ? "they did not build" : why_not.c_str());
    gl_draw_options.no_vertex_arrays = settings.no_vertex_arrays != 0;
    gl_renderer_install();
    scene_install();
    ground_renderer_install();
    if (settings.editor_enabled) editor_install();
    glClear(GL_COLOR_BUFFER_BIT);
    glClearColor(0.196078f, 0.6f, 0.8f, 0.0f);
    glEnable(GL_CULL_FACE);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    if (settings.flat_shading) glShadeModel(GL_FLAT);
}

void game_shutdown(PlixWindow* w, bool audio) {
    const FrameHistogram& h = game_loop.histogram;
    log_printf("Frame times (frames per bucket, by ticks per second): %s\n", histogram_text(h).c_str());
    log_printf("%d frames, advances from %.4f to %.4f s\n", h.frames, h.shortest, h.longest);
    net_shutdown();
    app_free_race();
    editor_uninstall();
    fonts_free();
    bindings_free();
    if (audio) audio_close();
    scene_remove();
    ground_renderer_remove();
    gl_renderer_remove();
    shader_programs_free();
    gl_extensions_free();
    gfx_options.shaders = false;
    plix_close_window(w);
    game_window = nullptr;
    app_shutdown_finish(true);
}

}  // namespace

int game_main(int argc, const char* const* argv) {
    if (argc == 2 && strcmp(argv[1], "--open-home") == 0) {
        open_home_folder();
        return 0;
    }
    // A reader of the video stream that goes away must not end the game.
    signal(SIGPIPE, SIG_IGN);
    messages_clear();
    if (!check_game_data()) {
        fatal_box("Error", "%s",
                  "Can't find the game data (zzzz.saf). Reinstall Gravelrun or set GR_HOME to "
                  "its data directory.");
        return 1;
    }
    remove_stale_temp_files();
    video_mode_sizes = display_sizes;
    int status = app_startup_settings(argc, argv, stderr);
    if (status >= 0) return status;

    PlixWindow* w = open_game_window();
    if (!w) {
        fprintf(stderr, "Can't open the game window: %s\n", plix_last_error());
        app_shutdown_finish(false);
        return 1;
    }
    game_window = w;
    const int audio_state = audio_open();
    if (audio_state < 0) {
        plix_close_window(w);
        game_window = nullptr;
        app_shutdown_finish(false);
        return 1;
    }
    const bool audio = audio_state > 0;
    if (wait_until_drawable(w)) {
        gl_start();
        fonts_load();
        bindings_resolve(w);
        // A robot rides behind the main menu; "Start" on New Race starts the
        // player's race. Joining a server goes straight to its race.
        app_first_race(false);
        game_loop_reset();
        game_loop.menu_state = settings.connect_host ? -1 : 0;
        main_loop(w);
    }
    game_shutdown(w, audio);
    sleep(1);
    return 0;
}

}  // namespace gr
