// Temporary search directories and small file builders for the tests.
#include "support/test_dirs.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <unistd.h>
#include <zlib.h>

#include "data/data.h"

namespace grtest {

TestDirs make_test_dirs() {
    char tmpl[] = "/tmp/gr_test_XXXXXX";
    // mkdtemp fills in the six X's of tmpl in place, so tmpl then names the directory it created.
    if (!mkdtemp(tmpl)) throw std::runtime_error("mkdtemp failed");
    TestDirs d;
    d.root = tmpl;
    std::filesystem::create_directories(d.root + "/xdg");
    std::filesystem::create_directories(d.root + "/program");
    d.home = d.root + "/xdg/Gravelrun/";
    d.program = d.root + "/program/";
    // The overwrite flag of 1 replaces any value already set, so each test points at its own tree.
    setenv("XDG_DATA_HOME", (d.root + "/xdg").c_str(), 1);
    setenv("GR_HOME", (d.root + "/program").c_str(), 1);
    // Called after setenv so the next data lookup reads the new variables.
    gr::data_free();
    return d;
}

void remove_test_dirs(const TestDirs& dirs) {
    gr::data_free();
    std::error_code ec;
    // The error_code overload does not throw, so a failed removal is ignored.
    std::filesystem::remove_all(dirs.root, ec);
    unsetenv("GR_HOME");
}

void write_file(const std::string& path, const std::string& bytes) {
    std::filesystem::path p(path);
    if (p.has_parent_path()) std::filesystem::create_directories(p.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), std::streamsize(bytes.size()));
}

// A file that cannot be opened yields an empty string.
std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

std::string gzip_bytes(const std::string& bytes) {
    z_stream zs{};
    // Window bits of 15 + 16 make zlib write the gzip wrapper instead of the zlib one.
    deflateInit2(&zs, 9, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY);
    // deflateBound plus slack lets the single Z_FINISH call produce all output; the resize below
    // trims it to total_out.
    std::string out(deflateBound(&zs, uLong(bytes.size())) + 64, '\0');
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
    zs.avail_in = uInt(bytes.size());
    zs.next_out = reinterpret_cast<Bytef*>(out.data());
    zs.avail_out = uInt(out.size());
    deflate(&zs, Z_FINISH);
    out.resize(zs.total_out);
    deflateEnd(&zs);
    return out;
}

std::string saf_bytes(const std::initializer_list<std::pair<std::string, std::string>>& members) {
    std::string dir, data;
    for (const auto& [name, bytes] : members) {
        // One "size name" line per member, then "-", then the data in the same order: {"a", "xyz"}
        // gives "3 a\n-\nxyz".
        dir += std::to_string(bytes.size()) + " " + name + "\n";
        data += bytes;
    }
    return dir + "-\n" + data;
}

int free_udp_port() {
    const int s = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The zeroed port asks the system to pick one, which getsockname then reads back.
    bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t n = sizeof a;
    getsockname(s, reinterpret_cast<sockaddr*>(&a), &n);
    close(s);
    return ntohs(a.sin_port);
}

}  // namespace grtest
