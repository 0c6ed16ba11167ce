// wrap-image IMAGE OUT.EXE [--pulse] [--viewer BINARY]
// Wraps a raw document image into a viewer EXE, with the built-in viewer
// binary or the one given.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tools/exe/exe_file.hpp"
#include "tools/exe/viewer_blob.hpp"

namespace {

// An empty file counts as read; write_exe then refuses the empty image or viewer.
bool read_file(const char* path, std::vector<uint8_t>& out)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

int usage()
{
    std::fprintf(stderr, "usage: wrap-image IMAGE OUT.EXE [--pulse] [--viewer BINARY]\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv)
{
    std::vector<const char*> paths;
    const char* viewer_path = nullptr;
    exe::ExeParts parts;
    // Options and paths may come in any order, and the last --viewer wins.
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--pulse") == 0)
            parts.idle_pulse = true;
        else if (std::strcmp(argv[i], "--viewer") == 0 && i + 1 < argc)
            viewer_path = argv[++i];
        else if (argv[i][0] == '-')
            return usage();
        else
            paths.push_back(argv[i]);
    }
    if (paths.size() != 2)
        return usage();

    if (!read_file(paths[0], parts.image)) {
        std::fprintf(stderr, "wrap-image: cannot read %s\n", paths[0]);
        return 1;
    }
    if (viewer_path) {
        if (!read_file(viewer_path, parts.viewer)) {
            std::fprintf(stderr, "wrap-image: cannot read %s\n", viewer_path);
            return 1;
        }
    } else {
        // In a program built without the viewers the size is 0, and write_exe reports the empty
        // viewer.
        parts.viewer.assign(quire_viewer_binary, quire_viewer_binary + quire_viewer_binary_size);
    }

    std::string error;
    std::vector<uint8_t> file = exe::write_exe(parts, &error);
    // Empty can only mean failure, since a written EXE has at least its header.
    if (file.empty()) {
        std::fprintf(stderr, "wrap-image: %s\n", error.c_str());
        return 1;
    }
    std::ofstream out(paths[1], std::ios::binary);
    out.write(reinterpret_cast<const char*>(file.data()), std::streamsize(file.size()));
    // Closing flushes the buffered bytes, so the test below also catches a write that fails this
    // late, such as on a full disk.
    out.close();
    if (!out) {
        std::fprintf(stderr, "wrap-image: cannot write %s\n", paths[1]);
        return 1;
    }
    return 0;
}
