// Editing the show's pictures and fonts in any image editor: reading a PNG of any colour
// type, mapping an edited image back onto the palette and indexes of the file it came
// from, and the show's rules for each data file, reported as findings. Used by the
// encode commands (as warnings) and by `qfasset check`; every failure is an AssetError.
#pragma once

#include "codec.h"

#include <optional>
#include <string>
#include <vector>

namespace qfasset {

// Which of the show's files an image is: the role decides which rules apply and which
// palette entries the mapping prefers.
enum class Role { NONE, SCROLLER, DIALOGUE, SCROLL_FONT, DIALOGUE_FONT };

// "scroller", "dialogue", "scrollfont", "dialoguefont"; throws on any other name.
Role role_from_name(const std::string& name);
// The role of quillf.001 to quillf.004 from a path's file name, else Role::NONE.
Role role_from_path(const std::string& path);
bool is_font_role(Role r);

// ---- reading edited images ------------------------------------------------------------

struct RgbaImage {
    int width = 0;
    int height = 0;
    std::vector<std::array<std::uint8_t, 4>> pixels; // red, green, blue, alpha
};

bool is_png_file(const std::string& path);
bool is_indexed_png(const std::string& path); // false for any other colour type
// Any PNG (palette, grey, RGB, with or without alpha, 1 to 16 bits) as 8-bit RGBA.
RgbaImage read_png_rgba(const std::string& path);

// ---- mapping onto a palette -------------------------------------------------------------

// The file an edit starts from: a picture or font file, or a PNG that decode wrote.
// For a font, the sheet as image_from_font lays it out.
IndexedImage load_like(const std::string& path, bool font);

struct RemapStats {
    int kept = 0;    // unchanged colour at an unchanged position: the old index
    int matched = 0; // a changed pixel given the index of its exact colour
    int nearest = 0; // a changed pixel given the nearest colour (--nearest)
};

// Maps the edited image onto like's palette: a pixel whose colour is the one like shows
// at the same position keeps like's index; any other pixel takes an index of its exact
// colour, preferring the entries the role gives that colour (value 255 for the first
// scene's bar colour, colour 15 for a scroll font's bodies) and entries the show leaves
// alone, then the index like uses most for it. Colours the palette lacks are refused,
// listed, unless `nearest`, which takes the closest of the entries the show leaves alone.
// Colours compare as the DAC shows them (6 bits a component). A fully transparent pixel
// counts as entry 0's colour; a partly transparent one is refused.
IndexedImage remap_onto(const RgbaImage& edited, const IndexedImage& like, Role role, bool nearest,
                        RemapStats& stats);

// ---- the show's rules -------------------------------------------------------------------

// "1 pixel", "3 pixels": a count with its noun, singular for one.
inline std::string counted(long n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

constexpr std::size_t SCROLL_FONT_LIMIT = 18000;  // the block the scroll font's file is read into
constexpr std::size_t PICTURE_FILE_LIMIT = 65534; // read with a 16-bit length plus one byte

// One line each, saying what the show will do and where (the first few pixels).
std::vector<std::string> picture_findings(const Picture& p, Role role);
std::vector<std::string> font_findings(const Font& f, Role role);
// The file as it will be written (its size counts too).
std::vector<std::string> font_file_findings(const Bytes& file, Role role);

// `qfasset check DIR`: every finding of the five files, their formats, the module's limits
// and the memory the show needs with the default free memory, one line each as
// "quillf.00N: ...", then a summary line. Returns the number of findings.
int check_data_dir(const std::string& dir, std::vector<std::string>& lines);
// `qfasset init DIR`: copies the five files of `from` into dir, which it creates; refuses
// to overwrite a data file unless `force`.
void init_data_dir(const std::string& dir, const std::string& from, bool force);
// `qfasset pack DIR OUT`: the page of web (the player: index.html, quillfern.js and its
// module), DIR's five data files and texts and a README.txt as the folder OUT, which a
// static web server serves as it is, or with zip as the zip file OUT. Refuses an OUT that
// exists unless force. Returns the line to print.
std::string pack_intro(const std::string& dir, const std::string& out, const std::string& web,
                       bool zip, bool force);
// `qfasset pack DIR --single-file OUT.html`: the same in one HTML file that carries every
// file inside it, so that it runs when opened straight from the disk (file://) and offline.
std::string pack_single_file(const std::string& dir, const std::string& out, const std::string& web,
                             bool force);

} // namespace qfasset
