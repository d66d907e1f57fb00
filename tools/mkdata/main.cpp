// gr_mkdata: writes the game's data archives.
//
//   gr_mkdata --out DIR [--preview DIR] [--font FILE]
//
// Everything is generated from code with fixed seeds, so every run writes
// the same bytes. The archives go into DIR; "zzzz.saf" marks the data as the
// game's own. With --preview, top-down renders and notes on each course go
// into that folder (they are not part of the data). --font names the
// TrueType file the game's fonts are rasterised from (DejaVu Sans Bold).
#include <cstdio>
#include <cstring>
#include <string>
#include <sys/stat.h>

#include "mkdata/mkdata.h"
#include "mkdata/parts.h"
#include "mkdata/scenery.h"

int main(int argc, char** argv) {
    std::string out, preview, lines, font = GR_DEFAULT_FONT;
    for (int i = 1; i < argc; i++) {
        if (!strcmp(argv[i], "--out") && i + 1 < argc) out = argv[++i];
        else if (!strcmp(argv[i], "--preview") && i + 1 < argc) preview = argv[++i];
        else if (!strcmp(argv[i], "--font") && i + 1 < argc) font = argv[++i];
        else if (!strcmp(argv[i], "--lines") && i + 1 < argc) lines = argv[++i];
        else {
            fprintf(stderr, "usage: gr_mkdata --out DIR [--preview DIR] [--font FILE] [--lines DIR]\n");
            return 2;
        }
    }
    if (out.empty()) {
        fprintf(stderr, "usage: gr_mkdata --out DIR [--preview DIR] [--font FILE] [--lines DIR]\n");
        return 2;
    }
    mkdir(out.c_str(), 0777);
    if (!preview.empty()) mkdir(preview.c_str(), 0777);

    mkdata::DataTree tree;
    tree.add_text("zzzz.saf", "gravelrun-data.txt", "Gravelrun game data 1\n");
    mkdata::make_shapes(tree);
    mkdata::make_models(tree);
    mkdata::make_textures(tree);
    if (!mkdata::make_fonts_and_hud(tree, mkdata::Preview{preview}, font)) return 1;
    std::string models = "model                        triangles: full   lod1   lod2\n";
    mkdata::make_riders_and_wheels(tree, mkdata::Preview{preview}, &models);
    mkdata::make_bikes(tree, mkdata::Preview{preview}, &models);
    mkdata::preview_write_text(mkdata::Preview{preview}, "models.txt", models);
    mkdata::make_sounds(tree, mkdata::Preview{preview});
    // The default sky, for tracks that name none: fair weather, no sun disc.
    const mkdata::Weather fair{{0.22, 0.45, 0.85}, {0.72, 0.83, 0.95}, {0.5, 0.47, 0.42}, 0.3, {0, 0, 0}, 0, 60};
    mkdata::make_sky(tree, mkdata::Preview{preview}, "gravelrun.saf", "", fair, "sky_default.png");
    std::string scenery = "model                        triangles: full   lod1   lod2\n";
    mkdata::make_scenery(tree, mkdata::Preview{preview}, &scenery);
    mkdata::preview_write_text(mkdata::Preview{preview}, "statues.txt", scenery);
    if (!mkdata::make_tracks(tree, mkdata::Preview{preview}, lines)) return 1;
    if (!mkdata::write_archives(tree, out)) return 1;
    return 0;
}
