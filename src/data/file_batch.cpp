// Several files replaced as one: temporary files beside the targets, renamed
// over them only when all were written, with the old files put back when a
// rename fails part way (a hard link keeps each old file until the end).
#include <cerrno>
#include <cstdio>
#include <string>
#include <unistd.h>

#include "data/data.h"

namespace gr {

int (*file_batch_rename)(const char* from, const char* to) = rename;

namespace {

std::string disk_path(const char* name) {
    if (name[0] != '@') return name;
    const char* home = home_dir();
    return home ? std::string(home) + (name + 1) : std::string();
}

// Closes a temporary file; true when everything written reached the disk.
bool close_written(DataFile* f) {
    bool ok = fflush(f->file) == 0 && !ferror(f->file) && fsync(fileno(f->file)) == 0;
    ok = fclose(f->file) == 0 && ok;
    f->file = nullptr;
    file_close(f);
    return ok;
}

std::string temp_of(const std::string& target) { return target + ".tmp"; }
std::string keep_of(const std::string& target) { return target + ".old"; }

// Puts the first `done` targets back as they were.
void roll_back(const FileBatch& b, size_t done, const std::vector<bool>& existed) {
    for (size_t i = 0; i < done; i++) {
        const std::string& t = b.entries[i].target;
        if (existed[i]) rename(keep_of(t).c_str(), t.c_str());
        else remove(t.c_str());
    }
}

}  // namespace

DataFile* file_batch_open(FileBatch* b, const char* name) {
    const std::string target = disk_path(name);
    DataFile* f = target.empty() ? nullptr : file_open(temp_of(target).c_str(), "wb");
    if (!f) {
        if (!b->failed) b->failed_name = name;
        b->failed = true;
        return nullptr;
    }
    b->entries.push_back({f, target, name});
    return f;
}

void file_batch_abort(FileBatch* b) {
    for (FileBatch::Entry& e : b->entries) {
        if (e.file) close_written(e.file);
        remove(temp_of(e.target).c_str());
    }
    b->entries.clear();
}

bool file_batch_commit(FileBatch* b) {
    // Every file must be complete before any target is touched.
    bool ok = !b->failed;
    for (FileBatch::Entry& e : b->entries) {
        if (!close_written(e.file) && ok) {
            ok = false;
            b->failed_name = e.name;
        }
        e.file = nullptr;
    }
    // Keep each old file under a second name until every rename is done.
    std::vector<bool> existed(b->entries.size(), false);
    for (size_t i = 0; ok && i < b->entries.size(); i++) {
        const std::string& t = b->entries[i].target;
        remove(keep_of(t).c_str());
        if (access(t.c_str(), F_OK) != 0) continue;
        if (link(t.c_str(), keep_of(t).c_str()) != 0) {
            ok = false;
            b->failed_name = b->entries[i].name;
            break;
        }
        existed[i] = true;
    }
    size_t done = 0;
    for (; ok && done < b->entries.size(); done++) {
        const std::string& t = b->entries[done].target;
        if (file_batch_rename(temp_of(t).c_str(), t.c_str()) != 0) {
            ok = false;
            b->failed_name = b->entries[done].name;
            break;
        }
    }
    if (!ok) roll_back(*b, done, existed);
    for (size_t i = 0; i < b->entries.size(); i++) {
        const std::string& t = b->entries[i].target;
        remove(temp_of(t).c_str());
        if (existed[i]) remove(keep_of(t).c_str());
    }
    if (!ok) b->failed = true;
    b->entries.clear();
    return ok;
}

}  // namespace gr
