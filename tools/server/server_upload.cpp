// gr_server's file uploads: "sendfile" asks, "sendpart -" carries up to 256
// raw bytes, "namefile NAME" ends the file, written under a checked name
// through a temporary file and a rename.
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>

#include "server.h"

namespace grs {

namespace {

// Upload cap of 16 << 20 = 16,777,216 bytes; a part that would push the buffer past it cancels the
// whole upload rather than being truncated.
const size_t UPLOAD_MAX = 16 << 20;

// The reply goes on the client's reliable stream with tag 24; strlen leaves the terminating NUL
// out of the message.
void command(Client& c, const char* text) { queue_reliable(c, 24, text, strlen(text)); }

bool write_upload(int slot, const std::string& name) {
    const Client& c = server.clients[slot];
    const std::string dir = server.options.upload_dir;
    const std::string final_path = dir + "/" + name;
    // The temporary name carries the slot and the process id, so two slots, or two server
    // processes sharing the directory, never write the same temporary file.
    const std::string temp = dir + "/.upload-" + std::to_string(slot) + "-" + std::to_string(getpid()) + ".tmp";
    FILE* f = fopen(temp.c_str(), "wb");
    if (!f) {
        fprintf(stderr, "gr_server: can't write '%s' (%s)\n", temp.c_str(), errno_text(errno));
        return false;
    }
    // An empty upload skips fwrite and still yields an empty file; fflush and fsync run before the
    // rename, so the final name only ever points at fully written content.
    const bool ok = (c.upload.empty() || fwrite(c.upload.data(), 1, c.upload.size(), f) == c.upload.size()) &&
                    fflush(f) == 0 && fsync(fileno(f)) == 0;
    // fclose runs first even when ok is false, so the stream is always closed; on any failure the
    // temporary file is removed and the final path is left untouched.
    if (fclose(f) != 0 || !ok || rename(temp.c_str(), final_path.c_str()) != 0) {
        fprintf(stderr, "gr_server: can't write '%s' (%s)\n", final_path.c_str(), errno_text(errno));
        unlink(temp.c_str());
        return false;
    }
    return true;
}

}  // namespace

bool upload_name_ok(const std::string& name) {
    // Only letters, digits, '_' and '.' are allowed, so a name can hold no '/' and stays inside
    // upload_dir; "map_1.trk" passes, "a/b" and ".." fail.
    if (name.empty() || name.size() > 200 || name == "." || name == "..") return false;
    for (char ch : name)
        if (!isalnum(static_cast<unsigned char>(ch)) && ch != '_' && ch != '.') return false;
    return true;
}

void upload_command(int slot, const uint8_t* text, size_t length) {
    Client& c = server.clients[slot];
    static const char part[] = "sendpart -";
    const size_t part_length = sizeof part - 1;
    if (length == 8 && memcmp(text, "sendfile", 8) == 0) {
        if (server.options.upload_dir.empty()) {
            command(c, "senddenied");
            return;
        }
        // A new "sendfile" discards any upload already in progress.
        c.uploading = true;
        c.upload.clear();
        command(c, "sendready");
    } else if (length >= part_length && memcmp(text, part, part_length) == 0) {
        if (!c.uploading) return;
        // With 100 bytes of room left, a 256-byte part is refused and the buffer is dropped.
        if (c.upload.size() + (length - part_length) > UPLOAD_MAX) {
            c.uploading = false;
            c.upload.clear();
            command(c, "senddenied");
            return;
        }
        c.upload.insert(c.upload.end(), text + part_length, text + length);
    } else if (length > 9 && memcmp(text, "namefile ", 9) == 0) {
        if (!c.uploading) return;
        // strnlen stops at the first NUL, and the size check below then refuses a name with an
        // embedded NUL: "namefile ab\0c" has length 13, giving name "ab" of size 2, not 4.
        const std::string name(reinterpret_cast<const char*>(text + 9), strnlen(reinterpret_cast<const char*>(text + 9), length - 9));
        // The upload ends here whether or not the write succeeds; the client gets no reply, and
        // the outcome is only printed.
        c.uploading = false;
        if (upload_name_ok(name) && name.size() == length - 9 && write_upload(slot, name)) {
            printf("upload slot %d name %s bytes %zu\n", slot, name.c_str(), c.upload.size());
        } else {
            printf("upload slot %d refused\n", slot);
        }
        fflush(stdout);
        c.upload.clear();
    }
}

}  // namespace grs
