// Uploading a file from the home directory's "outgoing" folder to the race
// server: a request, the server's permission, parts of up to 256 bytes every
// quarter second on the reliable channel, then the file's name.
#include <cctype>
#include <cstring>
#include <string>

#include "data/data.h"
#include "net/net_local.h"

namespace gr {

namespace {

// File bytes per part; each part is the prefix followed by raw file bytes, sent as one command
// message.
const size_t PART = 256;
const char* const part_prefix = "sendpart -";

// Only letters, digits, '_' and '.' are accepted.
bool name_allowed(const char* name) {
    for (const char* p = name; *p; p++)
        if (!isalnum(static_cast<unsigned char>(*p)) && *p != '_' && *p != '.') return false;
    return true;
}

void close_file() {
    if (net.transfer.file) file_close(net.transfer.file);
    net.transfer.file = nullptr;
}

}  // namespace

void net_send_file(const char* text) {
    while (*text == ' ' || *text == '\t') text++;
    const std::string name = text;
    if (!name_allowed(name.c_str())) {
        msg_print("Filename may only contain alphanumeric characters, '_' or '.'");
        return;
    }
    const std::string path = "@outgoing/" + name;
    const std::string command = "namefile " + name;
    if (path.size() >= 1024 || command.size() >= 1024) {
        msg_print("Filename too long");
        return;
    }
    if (net.transfer.file) {
        close_file();
        msg_print("Stopping previous transfer");
    }
    // Permission stays cleared until the server answers "sendready" to this request.
    net.transfer.permitted = false;
    net.transfer.file = file_open(path.c_str(), "rb");
    if (!net.transfer.file) {
        msg_print("Can't open file");
        net.transfer.name_command.clear();
        return;
    }
    net.transfer.name_command = command;
    // The request goes only with a socket open, but the file stays open and "Sending file" is
    // printed either way.
    if (net.socket >= 0) net_send_command("sendfile");
    else msg_print("Not connected to server");
    msg_print("Sending file");
}

void net_transfer_permitted(bool yes) {
    if (yes) {
        net.transfer.permitted = true;
        return;
    }
    msg_print("Send file denied");
    // A denial closes the file and forgets the name command, so neither a part nor the name is
    // sent.
    close_file();
    net.transfer.name_command.clear();
    net.transfer.permitted = false;
}

void net_transfer_step() {
    NetTransfer& t = net.transfer;
    if (!t.permitted || !t.file) return;
    const double now = net_clock();
    // One part per quarter second. Example: a 600-byte file sends 256, 256 and 88 bytes, and the
    // fourth step reads 0 and sends the name command.
    if (now < t.next_part) return;
    t.next_part = now + 0.25;
    uint8_t part[10 + PART];
    const size_t prefix = strlen(part_prefix);
    memcpy(part, part_prefix, prefix);
    const size_t n = file_read(t.file, part + prefix, PART);
    if (n > 0) {
        net_queue_reliable(NET_SUB_COMMAND, part, prefix + n);
        return;
    }
    // A read of zero bytes ends the transfer.
    close_file();
    t.permitted = false;
    if (net.socket < 0) msg_print("Not connected to server");
    else net_send_command(t.name_command.c_str());
    t.name_command.clear();
}

void net_transfer_stop() {
    close_file();
    // Resetting the whole struct also clears the part timer and the permission.
    net.transfer = NetTransfer{};
}

}  // namespace gr
