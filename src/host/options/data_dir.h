// The data directory that the virtual PC's DOS reads its files from.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "data/texts.h"
#include "pc/front_end.h"

// A reader for files of dir. Only plain files that lie inside dir (after resolving
// links) are read; a name is matched exactly, then in lower and upper case, as DOS
// names know no case.
std::function<bool(const std::string&, std::vector<uint8_t>&)>
data_dir_reader(const std::string& dir);

// The same files opened for reading on demand (MachineConfig::open_file): the length
// from the open file, the bytes read as DOS asks, so a file of any size costs no more
// host memory than a small one.
std::function<bool(const std::string&, HostFile&)> data_dir_opener(const std::string& dir);
// Where the show's files are looked for when no folder is given, in order: the current
// directory ("."), the data/ folder beside the program (where the build puts the default
// set) and ../share/quillfern/data beside it (where an install puts them).
std::vector<std::string> default_data_dirs();
// The first of default_data_dirs() that holds any of quillf.000 to quillf.004 (in either
// case), otherwise the current directory, where the show will say what it misses.
std::string default_data_dir();
// Whether dir holds any of quillf.000 to quillf.004 (in either case).
bool holds_show_files(const std::string& dir);
// One line for standard error before power-on when dir holds none of the show's files
// ("" when it holds any): the folder, and where the program looked for one (given: dir
// came from --data, the only place looked).
std::string no_show_files_note(const std::string& dir, bool given);
// Why dir cannot be the data folder ("" when it can): it does not exist, or is no folder.
std::string data_dir_problem(const std::string& dir);
// The folder's own texts (scroll.txt and dialogue.txt, in the format of the source tree's
// texts/), read and checked with the build's rules: each file that is there goes into out
// (one that is not leaves that text built-in). Returns the lines that break a rule, as
// PATH:LINE: what, or that a file cannot be read; empty when the texts are good.
std::vector<std::string> data_dir_texts(const std::string& dir, ShowTexts& out);
