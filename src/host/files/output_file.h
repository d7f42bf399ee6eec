// Output files that are all or nothing. Each is written under a temporary name in its
// own folder (".quillfern-XXXXXX.NAME", so it keeps its extension) and renamed into place
// only when it is complete; a run that fails removes the temporary file and leaves an
// earlier file of that name as it was. A name that is not a plain file (a device such as
// /dev/null or /dev/full, a FIFO, a socket) is written in place, as it cannot be replaced:
// a FIFO is opened without blocking, waiting for a reader only as long as the stop
// predicate (output_set_wait_stop) allows, a socket is connected to. A link is written
// through: the file is made at its target, a dangling link's too, and the link stays.
// A completed file is flushed to the disk, and so is its folder after the rename, so that
// a power loss just after the run leaves the old file or the whole new one.
//
// Every write is checked: the first failure is kept as "cannot write NAME: REASON" and
// the front end ends the run with OUTPUT_FAILED_STATUS.
#pragma once
#include <cstddef>
#include <cstdio>
#include <string>
#include <sys/types.h>

constexpr int OUTPUT_FAILED_STATUS = 6; // an output could not be written

struct OutputFile {
    std::string path; // the final name
    std::string temp; // where it is written until it is complete; "" when in place
    std::FILE* file = nullptr;
    std::string error; // the first failure, "" while all is well
    // Set before output_commit: the file goes to the disk later, with many others, by one
    // output_sync_folder (the frames of --frames: thousands of flushes of their own would
    // cost more than the run).
    bool sync_later = false;
};

// Creates the temporary file (or opens a device in place); false with f.error.
bool output_open(OutputFile& f, const std::string& path);
// Writes n bytes; false with f.error once any write of this file has failed.
bool output_write(OutputFile& f, const void* data, size_t n);
// After writes through f.file with stdio: false with f.error once the stream has failed.
bool output_check(OutputFile& f);
// Flushes, closes and renames into place; false with f.error (the temporary file is then
// removed). Calling it on a file that already failed removes the temporary file.
bool output_commit(OutputFile& f);
// Flushes to the disk every file written in the file system of the folder (the files of
// sync_later); false with error.
bool output_sync_folder(const std::string& folder, std::string& error);
// Closes and removes the temporary file: nothing appears under the final name.
void output_discard(OutputFile& f);

// A whole file at once: text to path through a temporary name. False with error.
bool output_write_whole(const std::string& path, const std::string& text, std::string& error);

// For a file that another program writes (ffmpeg): reserves a temporary name beside path
// (created empty), or path itself when it is not a plain file. False with error.
bool output_reserve(const std::string& path, std::string& temp, std::string& error);
// Renames a reserved temporary file into place (nothing when it is path itself).
bool output_place(const std::string& temp, const std::string& path, std::string& error);
// Removes a reserved temporary file (nothing when it is path itself).
void output_unreserve(const std::string& temp, const std::string& path);

// Removes every temporary file of this process that is not yet in place, and ends the
// children registered with output_watch_child (SIGKILL); async-signal-safe, for a signal
// that ends the process at once. Files already renamed into place stay.
void output_remove_temps_now();
// A child process that writes an output (ffmpeg): ended by output_remove_temps_now;
// 0 forgets it.
void output_watch_child(int pid);

// While output_open waits for a FIFO's reader it asks signals() (how many signals have
// asked the run to end so far) every few milliseconds and gives up when one more has come
// than when it began to wait: its error then starts with OUTPUT_NO_READER. Without it the
// wait lasts until a reader comes.
void output_set_wait_stop(int (*signals)());
constexpr const char* OUTPUT_NO_READER = "no reader came for the FIFO ";

// Which file a name stands for, so that two names of one file can be told: the device
// and inode of an existing file (through links), else the real path of the file that
// writing it would make (its folder's real path and its name, a dangling link's target).
struct OutputIdentity {
    bool exists = false;
    dev_t dev = 0;
    ino_t ino = 0;
    std::string path; // the real path, also when it exists
};
OutputIdentity output_identity(const std::string& path);
bool output_same_file(const OutputIdentity& a, const OutputIdentity& b);

// Checks before the run that path can be written: it is not a folder, and its folder
// exists and takes a new file (tried by creating and removing one). False with error.
bool output_check_path(const std::string& option, const std::string& path, std::string& error);
// The same for a folder of outputs (--frames), which is created when missing.
bool output_check_folder(const std::string& option, const std::string& dir, std::string& error);
